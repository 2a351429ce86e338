// The ways the system ends a run other than a crash: a clock failure that resets it (or,
// for a 32 kHz crystal that still runs, does not), and the jump into another image that the
// simulator records as the end of the boot.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <vesk_core_regs.h>
#include <vesk_hal_cortex.h>
#include <vesk_hal_interrupt.h>
#include <vesk_mmio.h>

#include "clock/vesk_hal_pwr_regs.h"
#include "clock/vesk_hal_rcc_regs.h"
#include "fault_vectors.hpp"
#include "hal_board.hpp"
#include "vesk_sim_flash.h"
#include "vesk_sim_rcc.h"

namespace {

using vesk::test::crash_head;
using vesk::test::HalBoard;
using vesk::test::PrintTo;

// Builds the expected error line of the interrupt layer's log, with the colour reset placed before
// the message.
std::string error_line(const std::string& message) {
    return "[E][VeskHalInterrupt] \033[0m" + message + "\r\n";
}

constexpr uint32_t kRccCr = VESK_RCC_BASE + VESK_RCC_CR;
constexpr uint32_t kBdcr = VESK_RCC_BASE + VESK_RCC_BDCR;

// HSE is started with clock security on and waited for. The failure is injected only after the run
// body has ended, and the world then runs on so the handler can reset.
TEST(ClockSecurity, AFailedHseResetsTheSystem) {
    HalBoard board;
    vesk::test::route_fault_vectors();
    ASSERT_TRUE(board.run([] {
        vesk_mmio_modify32(kRccCr, 0, VESK_RCC_CR_HSEON | VESK_RCC_CR_CSSON);
        while(!(vesk_mmio_read32(kRccCr) & VESK_RCC_CR_HSERDY)) {}
    }));
    vesk_sim_rcc_fail_hse();
    board.world.run_for(10);
    EXPECT_EQ(board.world.last_stop(), VeskSimStopReset);
    EXPECT_FALSE(board.world.halted());
    EXPECT_NE(board.log().find(error_line("HSE CSS fired: resetting system")), std::string::npos) << board.log();
}

// An NMI alone, with no HSE failure flag set, must return: the next run succeeds, nothing resets
// and no CSS line is logged.
TEST(ClockSecurity, AnNmiWithoutTheHseFlagReturns) {
    HalBoard board;
    vesk::test::route_fault_vectors();
    ASSERT_TRUE(board.run([] {}));
    vesk_sim_exception_raise(VESK_EXCEPTION_NMI);
    EXPECT_TRUE(board.run([] {}));
    EXPECT_EQ(board.world.resets(), 0u);
    EXPECT_EQ(board.log().find("CSS"), std::string::npos);
}

// stops tells the simulator whether the failed crystal has stopped; line and resets are what the
// handler must log and do.
struct LseCase {
    const char* name;
    bool stops;
    const char* line;
    bool resets;
};

class LseFailure : public testing::TestWithParam<LseCase> {};

TEST_P(LseFailure, ResetsUnlessTheCrystalStillRuns) {
    const LseCase& c = GetParam();
    HalBoard board;
    vesk::test::route_fault_vectors();
    ASSERT_TRUE(board.run([] {
        vesk_hal_interrupt_init(); // the TAMP interrupt on, most urgent
        vesk_mmio_modify32(kBdcr, 0, VESK_RCC_BDCR_LSECSSON);
    }));
    vesk_sim_rcc_fail_lse(c.stops);
    board.world.run_for(10);
    EXPECT_NE(board.log().find(error_line(c.line)), std::string::npos) << board.log();
    EXPECT_EQ(board.world.last_stop() == VeskSimStopReset, c.resets);
    // When the crystal still runs, the handler must re-arm clock security, clear the detection
    // flag and leave the TAMP interrupt not pending, so it does not fire again.
    if(!c.resets) {
        EXPECT_TRUE(vesk_sim_rcc_register(VESK_RCC_BDCR) & VESK_RCC_BDCR_LSECSSON) << "clock security on again";
        EXPECT_FALSE(vesk_sim_rcc_register(VESK_RCC_BDCR) & VESK_RCC_BDCR_LSECSSD);
        EXPECT_FALSE(vesk_sim_irq_is_pending(vesk_hal_fault_tamp_irqn));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LseFailure,
                         testing::Values(LseCase{"Stopped", true, "LSE CSS fired: resetting system", true},
                                         LseCase{"Glitch", false, "LSE CSS fired: but LSE is alive", false}),
                         vesk::test::RowName());

struct JumpCase {
    const char* name;
    VeskHalCortexJumpType type;
    uint32_t base;
};

class Jump : public testing::TestWithParam<JumpCase> {};

TEST_P(Jump, TearsDownThenEntersTheTargetsVectorTable) {
    const JumpCase& c = GetParam();
    HalBoard board;
    // The firmware in flash: its initial stack pointer and reset entry.
    size_t flash_size = 0;
    // The flash jump reads its stack pointer and entry from the first two words of the image, so
    // they are placed at the start of the simulated flash.
    uint8_t* flash = vesk_sim_flash_contents(&flash_size);
    const uint32_t words[2] = {0x200A0000u, 0x080001C1u};
    std::memcpy(flash, words, sizeof(words));

    EXPECT_FALSE(board.run([&] {
        // Sets up state the jump must undo: an enabled IRQ, IRQ 140 pending in the fifth 32-bit
        // bank (140 / 32 = 4), and the UCPDR DBDIS bit set.
        NVIC_EnableIRQ(61);
        NVIC_SetPendingIRQ(140);
        vesk_mmio_modify32(VESK_PWR_BASE + VESK_PWR_UCPDR, 0, VESK_PWR_UCPDR_DBDIS);
        // The jump does not come back, so the run reports false, yet the log must show no crash.
        vesk_hal_cortex_jump(c.type);
    }));
    const VeskSimJump jump = vesk_sim_cpu_jump();
    EXPECT_TRUE(jump.jumped);
    EXPECT_EQ(jump.vtor, c.base);
    // Only the flash target is checked for stack and entry, since only flash holds known words.
    if(c.type == VeskHalCortexJumpFlash) {
        EXPECT_EQ(jump.stack_top, words[0]);
        EXPECT_EQ(jump.entry, words[1]);
    }
    EXPECT_FALSE(vesk_sim_irq_is_enabled(61));
    EXPECT_FALSE(vesk_sim_irq_is_pending(140)) << "the fifth bank too";
    EXPECT_EQ(vesk_mmio_read32(VESK_SYSTICK_CTRL) & VESK_SYSTICK_CTRL_ENABLE, 0u);
    EXPECT_EQ(vesk_mmio_read32(VESK_PWR_BASE + VESK_PWR_UCPDR) & VESK_PWR_UCPDR_DBDIS, 0u) << "pull-downs back on";
    EXPECT_EQ(board.log().find("[CRASH]"), std::string::npos) << board.log();
}

INSTANTIATE_TEST_SUITE_P(Targets, Jump,
                         testing::Values(JumpCase{"Dfu", VeskHalCortexJumpDFU, 0x0BF90000u},
                                         JumpCase{"Sram", VeskHalCortexJumpSRAM, 0x20000000u},
                                         JumpCase{"Flash", VeskHalCortexJumpFlash, 0x08000000u}),
                         vesk::test::RowName());

// Casts a value the test expects to match none of the targets; the crash must come before any jump
// is recorded.
TEST(Jump, AnUnknownTargetCrashes) {
    vesk::test::expect_crash(
        {"UnknownTarget", "Invalid parameter", [] { vesk_hal_cortex_jump(static_cast<VeskHalCortexJumpType>(3)); }});
    EXPECT_FALSE(vesk_sim_cpu_jump().jumped);
}

} // namespace
