// Random numbers from the simulated generator: the numbers the driver hands out are the
// generator's valid words, the library generator is seeded from one, and clock and seed
// errors are waited out.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <vesk/core/vesk_kernel.h>
#include <vesk_hal_random.h>
#include <vesk_mmio.h>

#include "hal_board.hpp"
#include "vesk_hal_rcc_regs.h"
#include "vesk_hal_rng_regs.h"
#include "vesk_sim_rcc.h"
#include "vesk_sim_rng.h"

namespace {

using vesk::test::HalBoard;

// Asks the simulated generator for its count with a null buffer, then fills a vector of that size,
// so the result holds every word read so far, in read order.
std::vector<VeskSimRngRead> reads() {
    std::vector<VeskSimRngRead> out(vesk_sim_rng_reads(nullptr, 0));
    vesk_sim_rng_reads(out.data(), out.size());
    return out;
}

// Init reads one word to seed the C library generator and each of the three calls reads one more,
// so exactly four words are expected. words[0] is the seed, and reseeding with it must repeat the
// first rand() value taken after init. words[1..3] must be the three returned numbers.
TEST(Random, NumbersAreTheGeneratorsValidWordsAndSeedTheLibraryGenerator) {
    HalBoard board;
    std::vector<uint32_t> got;
    int library_after_init = 0;
    uint32_t cr_after = 0;
    ASSERT_TRUE(board.run([&] {
        vesk_hal_random_init();
        library_after_init = rand();
        for(int i = 0; i < 3; i++) got.push_back(vesk_hal_random_get());
        cr_after = vesk_mmio_read32(VESK_RNG_BASE + VESK_RNG_CR);
    }));
    const auto words = reads();
    ASSERT_EQ(words.size(), 4u);
    for(const auto& w : words) EXPECT_TRUE(w.valid);
    EXPECT_EQ(got, (std::vector<uint32_t>{words[1].value, words[2].value, words[3].value}));
    EXPECT_NE(got[0], got[1]);
    srand(words[0].value);
    EXPECT_EQ(library_after_init, rand());
    // The generator rests between numbers; its kernel clock (HSI48) runs.
    EXPECT_FALSE(cr_after & VESK_RNG_CR_RNGEN);
    EXPECT_TRUE(vesk_sim_rcc_register(VESK_RCC_CR) & VESK_RCC_CR_HSI48RDY);
}

// The spawned lambda captures nothing, so its results live in statics that the test body reads.
TEST(Random, AClockErrorIsClearedAndWaitedOut) {
    HalBoard board;
    static uint32_t number = 0;
    static bool done = false;
    static uint32_t sr_after = 0;
    ASSERT_TRUE(board.run([] { vesk_hal_random_init(); }));
    vesk_sim_rng_set_clock_error(true);
    board.world.spawn(10, [] {
        number = vesk_hal_random_get();
        sr_after = vesk_mmio_read32(VESK_RNG_BASE + VESK_RNG_SR);
        done = true;
    });
    // While the clock error stands, read_word keeps clearing CEIS and looping, so the thread
    // cannot return within these 5 units. Clearing the error below lets it finish within 100.
    board.world.run_for(5);
    EXPECT_FALSE(done);
    vesk_sim_rng_set_clock_error(false);
    board.world.run_until([] { return done; }, 100);
    ASSERT_TRUE(done);
    EXPECT_EQ(number, reads().back().value);
    EXPECT_TRUE(reads().back().valid);
    EXPECT_FALSE(sr_after & VESK_RNG_SR_CEIS);
}

// reads_before is taken after init, so the seeding word is not counted. The seed error then costs
// 12 discarded reads, which the simulator marks invalid, plus the one valid word returned:
// reads_before + 13 in all.
TEST(Random, ASeedErrorDropsTwelveWordsAndTheNextValidWordComes) {
    HalBoard board;
    uint32_t number = 0;
    size_t reads_before = 0;
    ASSERT_TRUE(board.run([&] {
        vesk_hal_random_init();
        reads_before = vesk_sim_rng_reads(nullptr, 0);
        vesk_sim_rng_seed_error();
        number = vesk_hal_random_get();
    }));
    const auto words = reads();
    ASSERT_EQ(words.size(), reads_before + 13);
    for(size_t i = reads_before; i < reads_before + 12; i++) EXPECT_FALSE(words[i].valid) << i;
    EXPECT_TRUE(words.back().valid);
    EXPECT_EQ(number, words.back().value);
}

// Without init the mutex pointer is still null, so the first vesk_check in vesk_hal_random_get
// fails.
TEST(Random, ANumberBeforeTheInitCrashes) {
    vesk::test::expect_crash({"BeforeTheInit", "vesk_check failed", [] { vesk_hal_random_get(); }});
}

} // namespace
