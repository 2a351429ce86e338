/*
 * Tests of the flash driver against the controller model: geometry taken from the size word, page
 * programming split into bursts and quad-words, bank selection on erase, the option bit cleared at
 * init, and contents kept across a reset and in an image file. Each test builds a FlashWorld, may
 * set the model's contents or settings before boot or between runs, runs the driver calls in a
 * task, then checks the model's pages, counters and control register from outside. In the
 * table-driven tests one board runs every case in turn, so each case first resets the page it
 * uses.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "flash_world.hpp"

using namespace vesk::test;

namespace {

// 0xFF is the erased value of a flash byte, which both the tail padding and the erase checks
// expect.
bool all_erased(const uint8_t* from, size_t length) {
    return std::all_of(from, from + length, [](uint8_t b) { return b == 0xFF; });
}

} // namespace

TEST(FlashGeometry, FollowsTheSizeWord) {
    struct Case {
        uint16_t size_word;
        uint32_t free_end;
    };
    // The size word counts kilobytes: 2048 gives 0x200000 bytes above the base and 1024 gives
    // 0x100000, while 4096, 0 and the unset 0xFFFF all give the full 4 MB.
    const Case cases[] = {
        {0xFFFF, 0x08400000u}, {0, 0x08400000u}, {4096, 0x08400000u}, {2048, 0x08200000u}, {1024, 0x08100000u},
    };
    FlashWorld board;
    for(const Case& c : cases) {
        // The size word changes between runs on one running board, so each case's results show
        // that the driver reads the word after boot.
        vesk_sim_flash_set_size_word(c.size_word);
        uint32_t base = 0, page_size = 0, free_end = 0;
        int16_t below = 0, at_base = 0, second = 0, last = 0, at_end = 0;
        ASSERT_TRUE(board.run([&] {
            base = vesk_hal_flash_get_base();
            page_size = vesk_hal_flash_get_page_size();
            free_end = vesk_hal_flash_get_free_end_address();
            // One byte under the base and the first address past free_end both map to -1; 16383 is
            // the last byte of page 1 with 8192-byte pages.
            below = vesk_hal_flash_get_page_number(kFlashBase - 1);
            at_base = vesk_hal_flash_get_page_number(kFlashBase);
            second = vesk_hal_flash_get_page_number(kFlashBase + 16383);
            last = vesk_hal_flash_get_page_number(free_end - 1);
            at_end = vesk_hal_flash_get_page_number(free_end);
        }));
        SCOPED_TRACE(c.size_word);
        EXPECT_EQ(base, kFlashBase);
        EXPECT_EQ(page_size, kFlashPage);
        EXPECT_EQ(free_end, c.free_end);
        EXPECT_EQ(below, -1);
        EXPECT_EQ(at_base, 0);
        EXPECT_EQ(second, 1);
        // For size word 1024: (0x08100000 - 0x08000000) / 8192 - 1 = 127.
        EXPECT_EQ(last, static_cast<int16_t>((c.free_end - kFlashBase) / kFlashPage - 1));
        EXPECT_EQ(at_end, -1);
    }
}

// Whole 128-byte blocks go in bursts, the tail in quad-words padded with the erased value;
// the rest of the page is erased whatever it held before.
TEST(FlashProgram, BurstsThenQuadWords) {
    struct Case {
        uint16_t length;
        uint32_t bursts;
        uint32_t quad_words;
    };
    // 1000 bytes are 7 bursts of 128 (896 bytes) plus 104 bytes, which round up to 7 quad-words;
    // 8191 are 63 bursts (8064) plus 127 bytes, which take 8 quad-words; a single byte still takes
    // a whole quad-word.
    const Case cases[] = {{16, 0, 1}, {128, 1, 0}, {1000, 7, 7}, {8192, 64, 0}, {1, 0, 1}, {8191, 63, 8}};
    FlashWorld board;
    for(const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // Zeroing page 3 first means an erased tail can only have come from the driver's own
        // erase.
        memset(FlashWorld::page(3), 0x00, kFlashPage);
        // Seeding with the length gives each case different data.
        const std::vector<uint8_t> data = pattern(c.length, static_cast<uint8_t>(c.length));
        const VeskSimFlashStats before = FlashWorld::stats();
        ASSERT_TRUE(board.run([&] { vesk_hal_flash_program_page(3, data.data(), c.length); }));
        const VeskSimFlashStats stats = FlashWorld::stats();
        EXPECT_EQ(stats.erases - before.erases, 1u);
        EXPECT_EQ(stats.bursts - before.bursts, c.bursts);
        EXPECT_EQ(stats.quad_words - before.quad_words, c.quad_words);
        EXPECT_EQ(memcmp(FlashWorld::page(3), data.data(), c.length), 0);
        EXPECT_TRUE(all_erased(FlashWorld::page(3) + c.length, kFlashPage - c.length));
        // The driver must leave the controller locked and must never have written a wrong key.
        EXPECT_TRUE(FlashWorld::control() & VESK_FLASH_NSCR_LOCK);
        EXPECT_EQ(stats.key_failures, 0u);
    }
}

TEST(FlashProgram, NeighbouringPagesStayUntouched) {
    FlashWorld board;
    // Distinct fill values on both neighbours show whether any of their bytes were erased or
    // programmed.
    memset(FlashWorld::page(4), 0x5A, kFlashPage);
    memset(FlashWorld::page(6), 0xA5, kFlashPage);
    const std::vector<uint8_t> data = pattern(kFlashPage, 3);
    ASSERT_TRUE(board.run([&] { vesk_hal_flash_program_page(5, data.data(), kFlashPage); }));
    EXPECT_EQ(memcmp(FlashWorld::page(5), data.data(), kFlashPage), 0);
    EXPECT_EQ(FlashWorld::page(4)[kFlashPage - 1], 0x5A);
    EXPECT_EQ(FlashWorld::page(6)[0], 0xA5);
}

TEST(FlashErase, SecondBankPagesCountWithinTheirBank) {
    // A 2048 KB flash has 256 pages in two banks of 128, so page 130 is page 2 of bank 2, while
    // page 127 is still the last page of bank 1.
    FlashWorld board([] { vesk_sim_flash_set_size_word(2048); });
    memset(FlashWorld::page(130), 0x00, kFlashPage);
    ASSERT_TRUE(board.run([] { vesk_hal_flash_erase(130); }));
    VeskSimFlashStats stats = FlashWorld::stats();
    EXPECT_EQ(stats.last_erase_bank, 2u);
    EXPECT_EQ(stats.last_erase_page, 2u);
    EXPECT_TRUE(all_erased(FlashWorld::page(130), kFlashPage));

    ASSERT_TRUE(board.run([] { vesk_hal_flash_erase(127); }));
    stats = FlashWorld::stats();
    EXPECT_EQ(stats.last_erase_bank, 1u);
    EXPECT_EQ(stats.last_erase_page, 127u);
}

TEST(FlashErase, UnsetSizeWordKeepsEveryPageInTheFirstBank) {
    // With the size word unset, page 255 stays page 255 of bank 1 and is not split at 128.
    FlashWorld board([] { vesk_sim_flash_set_size_word(0xFFFF); });
    memset(FlashWorld::page(255), 0x00, kFlashPage);
    ASSERT_TRUE(board.run([] { vesk_hal_flash_erase(255); }));
    const VeskSimFlashStats stats = FlashWorld::stats();
    EXPECT_EQ(stats.last_erase_bank, 1u);
    EXPECT_EQ(stats.last_erase_page, 255u);
    EXPECT_TRUE(all_erased(FlashWorld::page(255), kFlashPage));
}

// An error flag left over from before is not this operation's failure.
TEST(FlashProgram, StaleErrorFlagsAreClearedFirst) {
    FlashWorld board;
    const std::vector<uint8_t> data = pattern(1000, 9);
    ASSERT_TRUE(board.run([&] {
        // Stale error and EOP flags are set in the model just before the call; the page must still
        // be programmed, with no crash.
        vesk_sim_flash_set_status(VESK_FLASH_NSSR_OPERR | VESK_FLASH_NSSR_WRPERR | VESK_FLASH_NSSR_PGSERR |
                                  VESK_FLASH_NSSR_PROGERR | VESK_FLASH_NSSR_EOP);
        vesk_hal_flash_program_page(0, data.data(), 1000);
    }));
    EXPECT_FALSE(board.world.halted());
    EXPECT_EQ(memcmp(FlashWorld::page(0), data.data(), 1000), 0);
}

TEST(FlashInit, ClearsThePullUpBitOnceThroughAReset) {
    FlashWorld board([] { vesk_sim_flash_set_option_bits(VESK_FLASH_OPTR_PA15_PUPEN | 0x1234u); });
    // Clearing the pull-up bit ends in a reset, so the task never returns; the other option bits
    // (0x1234) must stay, and exactly one option programming must happen.
    EXPECT_FALSE(board.run([] { vesk_hal_flash_init(); }));
    EXPECT_EQ(board.world.last_stop(), VeskSimStopReset);
    EXPECT_EQ(vesk_sim_flash_option_bits(), 0x1234u);
    EXPECT_EQ(FlashWorld::stats().option_programs, 1u);
}

// The start after that finds the bit clear and leaves the option bytes alone.
TEST(FlashInit, ClearBitNeedsNothing) {
    FlashWorld board([] { vesk_sim_flash_set_option_bits(0x1234u); });
    ASSERT_TRUE(board.run([] { vesk_hal_flash_init(); }));
    EXPECT_EQ(FlashWorld::stats().option_programs, 0u);
    EXPECT_EQ(board.world.resets(), 0u);
    EXPECT_TRUE(FlashWorld::control() & VESK_FLASH_NSCR_LOCK);
}

// Declared here so the test can leave the controller unlocked on purpose before the reset.
extern "C" void vesk_hal_flash_unlock(void);

// A reset locks the controller again and keeps what was programmed.
TEST(FlashImage, ContentsSurviveAResetLocksDoNot) {
    FlashWorld board;
    const std::vector<uint8_t> data = pattern(300, 77);
    // The requested reset stops the task, so this run returns false.
    EXPECT_FALSE(board.run([&] {
        vesk_hal_flash_program_page(2, data.data(), 300);
        vesk_hal_flash_unlock();
        vesk_sim_request_reset();
    }));
    // Until the next boot the control register still shows the unlock the task left behind.
    EXPECT_FALSE(FlashWorld::control() & VESK_FLASH_NSCR_LOCK);
    // Booting again with an empty start routine carries out the reset; afterwards the controller
    // must be locked and page 2 unchanged.
    board.world.boot([] {});
    EXPECT_EQ(board.world.resets(), 1u);
    EXPECT_TRUE(FlashWorld::control() & VESK_FLASH_NSCR_LOCK);
    EXPECT_EQ(memcmp(FlashWorld::page(2), data.data(), 300), 0);
}

// Contents live in the image file.
TEST(FlashImage, ContentsPersistInTheImageFile) {
    // The process's own file: other runs of the suite may be at this test at the same time.
    const std::string path = testing::TempDir() + "flash_image_" + std::to_string(getpid()) + ".bin";
    // Removes any file left by an earlier run with the same process id, so the image starts fresh.
    std::remove(path.c_str());
    const std::vector<uint8_t> data = pattern(300, 77);
    {
        // The image file is attached in the configure step, before the image runs; the file is
        // read only after this board has gone out of scope.
        FlashWorld board([&] { ASSERT_TRUE(vesk_sim_flash_use_image_file(path.c_str())); });
        ASSERT_TRUE(board.run([&] { vesk_hal_flash_program_page(2, data.data(), 300); }));
    }
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The file holds the whole 4 MB array, not just the pages written.
    ASSERT_EQ(image.size(), 4u * 1024 * 1024);
    EXPECT_EQ(memcmp(image.data() + 2 * kFlashPage, data.data(), 300), 0);
    EXPECT_TRUE(all_erased(image.data() + 2 * kFlashPage + 300, kFlashPage - 300));
    // Pages 0 and 1 were never written and must read erased in the file.
    EXPECT_TRUE(all_erased(image.data(), 2 * kFlashPage));
    std::remove(path.c_str());
}
