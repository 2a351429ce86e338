// A simulated reset boots a fresh copy of the image (statics start again) while the board's
// models keep their state.
#include <gtest/gtest.h>

#include <vector>

#include "vesk_sim.h"
#include "vesk_sim_board.h"
#include "vesk_sim_run.h"

namespace {

TEST(Reset, FreshImageStaticsWhileModelsKeepTheirState) {
    vesk_sim_world_create();
    std::vector<uint32_t> reported;
    // Maps a 4-byte bus region at 0x50000000 whose writes go into `reported`, a host vector
    // outside the image, so values written by every boot collect there.
    vesk_sim_bus_map(
        "nvram", 0x50000000u, 4, nullptr,
        [](void* c, uint32_t, uint32_t value, unsigned) { static_cast<std::vector<uint32_t>*>(c)->push_back(value); },
        &reported);
    VeskSimImage* image = vesk_sim_image_load(VESK_RESET_TEST_IMAGE);
    ASSERT_NE(image, nullptr);
    for(int boot = 0; boot < 3; ++boot) {
        ASSERT_TRUE(vesk_sim_image_boot(image));
        // Each boot must end by requesting a reset, within a million cycles of the current time,
        // rather than halting.
        EXPECT_EQ(vesk_sim_run(vesk_sim_now_cycles() + 1000000, false, nullptr, nullptr), VeskSimStopReset);
        // A freshly loaded copy has its statics at their initial values again for the next boot.
        VeskSimImage* next = vesk_sim_image_load(VESK_RESET_TEST_IMAGE);
        ASSERT_NE(next, nullptr);
        vesk_sim_image_unload(image);
        image = next;
    }
    EXPECT_EQ(reported, (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(vesk_sim_reset_count(), 2u);
    vesk_sim_image_unload(image);
}

} // namespace
