// The clock tree: the early tick, the set-up's register sequence as the clock controller saw
// it, the state it leaves, and the kernel clock queries.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <vesk/core/vesk_kernel.h>
#include <vesk_core_regs.h>
#include <vesk_hal_bus.h>
#include <vesk_hal_clock.h>
#include <vesk_mmio.h>

#include "flash/vesk_hal_flash_regs.h"
#include "hal_board.hpp"
#include "interrupt/vesk_hal_syscfg_regs.h"
#include "vesk_hal_pwr_regs.h"
#include "vesk_hal_rcc_regs.h"
#include "vesk_sim_flash.h"
#include "vesk_sim_pwr.h"
#include "vesk_sim_rcc.h"

namespace {

using vesk::test::HalBoard;
using vesk::test::info_line;
using vesk::test::PrintTo;
using vesk::test::RowName;

// Reads the simulator's copy of a clock controller register by offset, bypassing register access.
uint32_t rcc(uint32_t offset) {
    return vesk_sim_rcc_register(offset);
}

// Index of the first write to `offset` whose value satisfies `seen`; -1 if none.
int first_write(const std::vector<VeskSimRccWrite>& writes, uint32_t offset,
                const std::function<bool(uint32_t)>& seen) {
    // Scans in recording order, so the first match wins. The returned index is used both for
    // ordering and to look up the write's time stamp.
    for(size_t i = 0; i < writes.size(); i++) {
        if(writes[i].offset == offset && seen(writes[i].value)) return static_cast<int>(i);
    }
    return -1;
}

TEST(Clock, EarlyBringUpCountsTheTickFromTheResetClockWithoutItsInterrupt) {
    // Static, so the hook, which captures nothing, can store into them.
    static uint32_t load = 0, ctrl = 0;
    HalBoard board([] {
        load = vesk_mmio_read32(VESK_SYSTICK_LOAD);
        ctrl = vesk_mmio_read32(VESK_SYSTICK_CTRL);
    });
    ASSERT_TRUE(board.run([] {}));
    // 4000000 / 1000 - 1 = 3999: the counter reloads every 4000 cycles of the 4 MHz reset clock,
    // which is one millisecond.
    EXPECT_EQ(load, 4000000u / 1000 - 1);
    EXPECT_TRUE(ctrl & VESK_SYSTICK_CTRL_ENABLE);
    EXPECT_FALSE(ctrl & VESK_SYSTICK_CTRL_TICKINT);
}

TEST(Clock, SetUpRunsInTheChipsOrderAndLeavesPll1At160MHzWithEveryClockItStarted) {
    HalBoard board;
    // Cleared before the run, so the record holds only writes made from this point on.
    vesk_sim_rcc_clear_writes();
    uint32_t tick_before = 0, tick_after = 0, load = 0, ctrl = 0;
    ASSERT_TRUE(board.run([&] {
        vesk_hal_clock_init();
        load = vesk_mmio_read32(VESK_SYSTICK_LOAD);
        ctrl = vesk_mmio_read32(VESK_SYSTICK_CTRL);
        tick_before = vesk_get_tick();
        vesk_delay_ms(10);
        tick_after = vesk_get_tick();
    }));
    // On failure, prints the simulator's description of the last rule it saw broken.
    EXPECT_EQ(vesk_sim_rcc_violations(), 0u) << vesk_sim_rcc_last_violation();

    // First a size query, then a second call to fill a buffer of exactly that size.
    std::vector<VeskSimRccWrite> writes(vesk_sim_rcc_writes(nullptr, 0));
    vesk_sim_rcc_writes(writes.data(), writes.size());
    // has(bits) builds a predicate that is true only when every one of the given bits is set in
    // the written value.
    const auto has = [](uint32_t bits) { return [bits](uint32_t v) { return (v & bits) == bits; }; };
    const int hse = first_write(writes, VESK_RCC_CR, has(VESK_RCC_CR_HSEON));
    const int lse = first_write(writes, VESK_RCC_BDCR, has(VESK_RCC_BDCR_LSEON | VESK_RCC_BDCR_LSESYSEN));
    const int pll_config = first_write(writes, VESK_RCC_PLL1CFGR, [](uint32_t) { return true; });
    const int pll_on = first_write(writes, VESK_RCC_CR, has(VESK_RCC_CR_PLL1ON));
    // The low two bits of CFGR1 at 3 are the request to run the system from PLL1; test 887 then
    // reads the status field in bits 2 and 3.
    const int switched = first_write(writes, VESK_RCC_CFGR1, [](uint32_t v) { return (v & 3u) == 3u; });
    const int prescalers = first_write(writes, VESK_RCC_CFGR2, [](uint32_t) { return true; });
    const int hsi = first_write(writes, VESK_RCC_CR, has(VESK_RCC_CR_HSION));
    // Matches the first write whose field in bits 24 to 27 reaches 15.
    const int msik = first_write(writes, VESK_RCC_ICSCR1, [](uint32_t v) { return (v >> 24 & 0xFu) == 15; });
    // The required order: HSE on, LSE on, PLL1 configured, PLL1 on, switch, prescalers, HSI, then
    // MSIK. Each step must exist and come strictly after the one before it.
    const std::vector<int> order = {hse, lse, pll_config, pll_on, switched, prescalers, hsi, msik};
    for(size_t i = 0; i < order.size(); i++) {
        // ASSERT stops the test here, so the indices used below are never -1.
        ASSERT_GE(order[i], 0) << "step " << i;
        if(i > 0) {
            EXPECT_GT(order[i], order[i - 1]) << "step " << i;
        }
    }
    // Each oscillator was ready before the next step used it.
    EXPECT_GE(writes[static_cast<size_t>(lse)].time_ns - writes[static_cast<size_t>(hse)].time_ns, 2000000u);
    // time_ns is simulated time: 2000000 ns is 2 ms from HSE on to LSE on, and 40000 ns is 40 µs
    // from PLL1 on to the switch.
    EXPECT_GE(writes[static_cast<size_t>(switched)].time_ns - writes[static_cast<size_t>(pll_on)].time_ns, 40000u);

    EXPECT_EQ(vesk_sim_rcc_sysclk_hz(), 160000000u);
    EXPECT_EQ((rcc(VESK_RCC_CFGR1) >> 2) & 3u, VESK_RCC_SYSCLK_PLL1);
    EXPECT_EQ(rcc(VESK_RCC_PLL1CFGR) & 0x70F0Fu, 0x50007u);       // HSE, 8-16 MHz, M 1, P and R on
    // The fields hold each divider minus one, so 9 gives N 10 and zeros give P 1 and R 1.
    EXPECT_EQ(rcc(VESK_RCC_PLL1DIVR) & 0x7F00FFFFu, 0x00000009u); // N 10, P 1, R 1
    EXPECT_EQ(rcc(VESK_RCC_CFGR2) & 0x7FFu, 0u);
    EXPECT_EQ(rcc(VESK_RCC_CFGR3) & VESK_RCC_CFGR3_PPRE3, 0u);
    const uint32_t ready = VESK_RCC_CR_HSERDY | VESK_RCC_CR_PLL1RDY | VESK_RCC_CR_HSIRDY | VESK_RCC_CR_MSIKRDY;
    // Every oscillator the set-up started must report ready.
    EXPECT_EQ(rcc(VESK_RCC_CR) & ready, ready);
    // LSERDY must be set and every bit of the LSEDRV field clear.
    EXPECT_EQ(rcc(VESK_RCC_BDCR) & (VESK_RCC_BDCR_LSERDY | VESK_RCC_BDCR_LSEDRV), VESK_RCC_BDCR_LSERDY);
    EXPECT_TRUE(rcc(VESK_RCC_ICSCR1) & VESK_RCC_ICSCR1_MSIRGSEL);
    EXPECT_EQ(rcc(VESK_RCC_ICSCR2) & VESK_RCC_ICSCR2_MSITRIM0, 16u);
    // Four flash wait states and voltage range 1. The next test shows the model counts a violation
    // when the switch to 160 MHz is made without them.
    EXPECT_EQ(vesk_sim_flash_register(VESK_FLASH_ACR) & VESK_FLASH_ACR_LATENCY, 4u);
    EXPECT_EQ(vesk_sim_pwr_voltage_range(), 1u);
    EXPECT_TRUE(vesk_sim_pwr_register(VESK_PWR_SVMCR) & VESK_PWR_SVMCR_IO2SV);
    // SYSCFG is bit 1 of the APB3 registers, the same place kSyscfg uses in the bus tests.
    EXPECT_TRUE(vesk_sim_rcc_peripheral_running(VESK_RCC_APB3ENR, VESK_RCC_APB3RSTR, 1)); // SYSCFG

    // The tick runs on from the new clock, with its interrupt.
    EXPECT_EQ(load, 160000000u / 1000 - 1);
    EXPECT_TRUE(ctrl & VESK_SYSTICK_CTRL_TICKINT);
    // At least 10 ticks across a 10 ms delay, so the tick still counts milliseconds after the
    // switch.
    EXPECT_GE(tick_after - tick_before, 10u);
    EXPECT_NE(board.log().find(info_line("VeskHalClock", "Init OK")), std::string::npos);
}

// The same PLL and switch as the set-up, but the model must report exactly one violation, and its
// text must name voltage range 4.
TEST(Clock, TheModelCountsASwitchTo160MHzWithoutTheWaitStates) {
    HalBoard board;
    ASSERT_TRUE(board.run([] {
        // The set-up's PLL, but the flash left at 0 wait states and the voltage at range 4.
        vesk_mmio_modify32(VESK_RCC_BASE + VESK_RCC_CR, 0, VESK_RCC_CR_HSEON);
        // The model sets the ready flags itself, so these busy-waits end.
        while(!(vesk_mmio_read32(VESK_RCC_BASE + VESK_RCC_CR) & VESK_RCC_CR_HSERDY)) {}
        vesk_mmio_write32(VESK_RCC_BASE + VESK_RCC_PLL1CFGR, 0x50007u);
        vesk_mmio_write32(VESK_RCC_BASE + VESK_RCC_PLL1DIVR, 0x00010009u);
        vesk_mmio_modify32(VESK_RCC_BASE + VESK_RCC_CR, 0, VESK_RCC_CR_PLL1ON);
        while(!(vesk_mmio_read32(VESK_RCC_BASE + VESK_RCC_CR) & VESK_RCC_CR_PLL1RDY)) {}
        // Clears and then sets bits 0 and 1 of CFGR1 to 3, requesting PLL1 as the system clock.
        vesk_mmio_modify32(VESK_RCC_BASE + VESK_RCC_CFGR1, 3u, 3u);
        vesk_delay_ms(1);
    }));
    EXPECT_EQ(vesk_sim_rcc_violations(), 1u);
    EXPECT_NE(std::string(vesk_sim_rcc_last_violation()).find("voltage range 4"), std::string::npos);
}

// SAI1SEL is cleared first, so the field ends up holding exactly the PLL1P selection. SDMMCSEL is
// set in the same write.
void select_kernel_clocks() {
    vesk_mmio_modify32(VESK_RCC_BASE + VESK_RCC_CCIPR2, VESK_RCC_CCIPR2_SAI1SEL,
                       VESK_RCC_CCIPR2_SDMMCSEL | VESK_RCC_CCIPR2_SAI1SEL_PLL1P);
}

// Once the tree is set up, both kernel clocks are taken from PLL1P, so each reads as the system's
// 160 MHz.
TEST(Clock, KernelClocksFromPll1PAre160MHzOnceTheTreeIsSetUp) {
    HalBoard board;
    uint32_t sdmmc = 0, sai = 0;
    ASSERT_TRUE(board.run([&] {
        vesk_hal_clock_init();
        select_kernel_clocks();
        sdmmc = vesk_hal_clock_get_freq(VeskHalClockHwSdMmc12);
        sai = vesk_hal_clock_get_freq(VeskHalClockHwSAI1);
    }));
    EXPECT_EQ(sdmmc, 160000000u);
    EXPECT_EQ(sai, 160000000u);
}

// Each row asks for a kernel clock that is not in the state the set-up leaves: before the set-up,
// on SAI1's reset source, with the system back on the reset clock, and for an identifier the query
// does not know.
const vesk::test::CrashCase kBadQueries[] = {
    {"BeforeTheSetUp", "vesk_check failed",
     [] {
         select_kernel_clocks();
         vesk_hal_clock_get_freq(VeskHalClockHwSdMmc12);
     }},
    {"SaiOnItsResetSource", "vesk_check failed",
     [] {
         vesk_hal_clock_init();
         vesk_hal_clock_get_freq(VeskHalClockHwSAI1);
     }},
    {"SystemBackOnTheResetClock", "vesk_check failed",
     [] {
         vesk_hal_clock_init();
         select_kernel_clocks();
         // Writing 0 to bits 0 and 1 of CFGR1 asks for the reset clock again.
         vesk_mmio_modify32(VESK_RCC_BASE + VESK_RCC_CFGR1, 3u, 0);
         vesk_delay_ms(1);
         vesk_hal_clock_get_freq(VeskHalClockHwSdMmc12);
     }},
    {"UnknownPeripheral", "vesk_check failed",
     [] {
         vesk_hal_clock_init();
         // The value 2 is cast in as an identifier the query must reject.
         vesk_hal_clock_get_freq(static_cast<VeskHalClockHW>(2));
     }},
};

class ClockQuery : public testing::TestWithParam<vesk::test::CrashCase> {};

// expect_crash runs the row's call and checks that it ends with the row's message.
TEST_P(ClockQuery, CrashesWhenTheKernelClockIsNotAsSetUp) {
    vesk::test::expect_crash(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ClockQuery, testing::ValuesIn(kBadQueries), RowName());

} // namespace
