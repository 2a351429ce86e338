// The kernel's hooks in the layer: its start-up line and the tick entry that leaves a kernel
// alone until its scheduler runs.

#include <gtest/gtest.h>

#include <FreeRTOS.h>
#include <task.h>

#include <vesk_hal_os.h>

#include "hal_board.hpp"

namespace {

using vesk::test::HalBoard;
using vesk::test::info_line;

TEST(KernelHooks, InitLogs) {
    HalBoard board;
    ASSERT_TRUE(board.run([] { vesk_hal_os_init(); }));
    EXPECT_NE(board.log().find(info_line("VeskHalOs", "Init OK")), std::string::npos) << board.log();
}

TEST(KernelHooks, TicksBeforeTheSchedulerLeaveTheKernelAloneAndCountOnceItRuns) {
    TickType_t before = 0, after_early_ticks = 0, in_task = 0, later = 0;
    HalBoard board([&] {
        before = xTaskGetTickCount();
        for(int i = 0; i < 5; i++) vesk_hal_os_tick();
        after_early_ticks = xTaskGetTickCount();
    });
    ASSERT_TRUE(board.run([&] {
        in_task = xTaskGetTickCount();
        vTaskDelay(10);
        later = xTaskGetTickCount();
    }));
    EXPECT_EQ(after_early_ticks, before);
    EXPECT_GE(later - in_task, 10u) << "the routed SysTick reaches the running kernel";
}

} // namespace
