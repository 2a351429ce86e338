// Peripheral bus clocks and resets as the clock controller sees them, and the misuse checks
// of the APB peripherals.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <vesk_hal_bus.h>

#include "hal_board.hpp"
#include "vesk_hal_rcc_regs.h"
#include "vesk_sim_rcc.h"

namespace {

using vesk::test::HalBoard;
using vesk::test::PrintTo;
using vesk::test::RowName;

// Where the clock controller keeps one peripheral's bits.
struct Place {
    uint32_t enable;
    uint32_t reset;
    // The same bit position in both the enable and the reset register. The offsets are relative to
    // the clock controller, as vesk_sim_rcc_register takes them.
    uint32_t bit;
};

// Reads the simulator's copy of the register; true when the peripheral's bit is 1.
bool clock_on(const Place& p) {
    return (vesk_sim_rcc_register(p.enable) >> p.bit) & 1u;
}
bool in_reset(const Place& p) {
    return (vesk_sim_rcc_register(p.reset) >> p.bit) & 1u;
}

constexpr Place kSpi2 = {VESK_RCC_APB1ENR1, VESK_RCC_APB1RSTR1, 14};
constexpr Place kSpi1 = {VESK_RCC_APB2ENR, VESK_RCC_APB2RSTR, 12};
constexpr Place kI2c1 = {VESK_RCC_APB1ENR1, VESK_RCC_APB1RSTR1, 21};
constexpr Place kUcpd1 = {VESK_RCC_APB1ENR2, VESK_RCC_APB1RSTR2, 23};
constexpr Place kSyscfg = {VESK_RCC_APB3ENR, VESK_RCC_APB3RSTR, 1};
constexpr Place kGpdma1 = {VESK_RCC_AHB1ENR, VESK_RCC_AHB1RSTR, 0};
constexpr Place kLpdma1 = {VESK_RCC_AHB3ENR, VESK_RCC_AHB3RSTR, 9};
constexpr Place kSdmmc1 = {VESK_RCC_AHB2ENR1, VESK_RCC_AHB2RSTR1, 27};
constexpr Place kOctospi1 = {VESK_RCC_AHB2ENR2, VESK_RCC_AHB2RSTR2, 4};

// One table row: the label used for the instance name, the bus value passed to the driver, and
// where the simulator should show its effect.
struct BitCase {
    const char* name;
    VeskHalBus bus;
    Place place;
};

// A value from every group lands on its chip bit.
const BitCase kBits[] = {
    {"GPDMA1", VeskHalBusGPDMA1, kGpdma1}, {"SDMMC1", VeskHalBusSDMMC1, kSdmmc1},
    {"LPDMA1", VeskHalBusLPDMA1, kLpdma1}, {"OCTOSPI1", VeskHalBusOCTOSPI1, kOctospi1},
    {"SPI2", VeskHalBusSPI2, kSpi2},       {"I2C1", VeskHalBusI2C1, kI2c1},
    {"UCPD1", VeskHalBusUCPD1, kUcpd1},    {"SPI1", VeskHalBusSPI1, kSpi1},
    {"SYSCFG", VeskHalBusSYSCFG, kSyscfg},
};

class BusBit : public testing::TestWithParam<BitCase> {};

// The expected cycle: enable leaves the clock on and the peripheral out of reset; reset pulses
// once and ends in the same state; disable turns the clock off and holds the peripheral in reset.
TEST_P(BusBit, EnableResetDisableSwitchTheChipBits) {
    HalBoard board;
    const BitCase& c = GetParam();
    uint32_t resets_before = 0;
    ASSERT_TRUE(board.run([&] {
        vesk_hal_bus_enable(c.bus);
        EXPECT_TRUE(clock_on(c.place));
        EXPECT_FALSE(in_reset(c.place));
        // Read after the enable, so the later comparison counts only the pulse from
        // vesk_hal_bus_reset, whatever the enable did itself.
        resets_before = vesk_sim_rcc_reset_count(c.place.reset, c.place.bit);
        vesk_hal_bus_reset(c.bus);
        EXPECT_TRUE(clock_on(c.place));
        EXPECT_FALSE(in_reset(c.place));
        EXPECT_EQ(vesk_sim_rcc_reset_count(c.place.reset, c.place.bit), resets_before + 1);
        vesk_hal_bus_disable(c.bus);
        EXPECT_FALSE(clock_on(c.place));
        EXPECT_TRUE(in_reset(c.place));
        // Off and in reset again, so an APB peripheral can be enabled once more.
        vesk_hal_bus_enable(c.bus);
        EXPECT_TRUE(clock_on(c.place));
    }));
}

INSTANTIATE_TEST_SUITE_P(Groups, BusBit, testing::ValuesIn(kBits), RowName());

// After the board's start, every masked APB bit except USART6 is in reset with its clock off.
// vesk_hal_bus_deinit_early then clears every reset bit and sets every enable bit.
TEST(Bus, EarlyBringUpHoldsEveryApbPeripheralInResetWithItsClockOffAndTearDownReleasesThem) {
    HalBoard board;
    struct Group {
        uint32_t enable, reset, mask;
    };
    // The APB groups' bits of every peripheral the table names.
    constexpr Group kGroups[] = {
        {VESK_RCC_APB1ENR1, VESK_RCC_APB1RSTR1, 0x037E483Fu},
        {VESK_RCC_APB1ENR2, VESK_RCC_APB1RSTR2, 0x03800222u},
        {VESK_RCC_APB2ENR, VESK_RCC_APB2RSTR, 0x00677800u},
        {VESK_RCC_APB3ENR, VESK_RCC_APB3RSTR, 0x0030F8E2u},
    };
    // The log port is the one APB peripheral the runtime's start switched on again.
    constexpr uint32_t kUsart6 = 1u << 25;
    // The body is empty: what is checked is the state the board's start leaves.
    ASSERT_TRUE(board.run([] {}));
    for(const Group& g : kGroups) {
        // Only APB1ENR1 holds the running log port, at bit 25. In the other groups running is 0,
        // so the whole mask must be in reset and off.
        const uint32_t running = g.enable == VESK_RCC_APB1ENR1 ? kUsart6 : 0;
        // For APB1 the reset bits must read 0x037E483F & ~0x02000000 = 0x017E483F.
        EXPECT_EQ(vesk_sim_rcc_register(g.reset) & g.mask, g.mask & ~running) << std::hex << g.reset;
        EXPECT_EQ(vesk_sim_rcc_register(g.enable) & g.mask, running) << std::hex << g.enable;
    }
    ASSERT_TRUE(board.run([] { vesk_hal_bus_deinit_early(); }));
    for(const Group& g : kGroups) {
        EXPECT_EQ(vesk_sim_rcc_register(g.reset) & g.mask, 0u) << std::hex << g.reset;
        EXPECT_EQ(vesk_sim_rcc_register(g.enable) & g.mask, g.mask) << std::hex << g.enable;
    }
}

// AHB peripherals accept repeated enable and disable calls without a crash (run returns true), and
// the three group values leave the clock controller untouched.
TEST(Bus, AhbPeripheralsTakeRepeatedCallsAndGroupValuesDoNothing) {
    HalBoard board;
    uint32_t writes_before = 0, writes_after = 0;
    ASSERT_TRUE(board.run([&] {
        vesk_hal_bus_enable(VeskHalBusGPDMA1);
        vesk_hal_bus_enable(VeskHalBusGPDMA1);
        vesk_hal_bus_disable(VeskHalBusGPDMA1);
        vesk_hal_bus_disable(VeskHalBusGPDMA1);
        vesk_hal_bus_reset(VeskHalBusGPDMA1);
        // With no buffer, this only returns how many register writes the simulator has recorded so
        // far.
        writes_before = vesk_sim_rcc_writes(nullptr, 0);
        vesk_hal_bus_enable(VeskHalBusAPB1_GRP1);
        vesk_hal_bus_disable(VeskHalBusAHB2_GRP2);
        vesk_hal_bus_reset(VeskHalBusAPB3_GRP1);
        writes_after = vesk_sim_rcc_writes(nullptr, 0);
    }));
    // Equal counts mean none of the three group calls wrote a register.
    EXPECT_EQ(writes_after, writes_before);
}

struct MisuseCase {
    const char* name;
    std::function<void()> call;
};

// Each row misuses an APB peripheral or the bus value in a way that must fail a vesk_check, unlike
// the repeated AHB calls above, which are accepted.
const MisuseCase kMisuse[] = {
    {"EnableTwice",
     [] {
         vesk_hal_bus_enable(VeskHalBusSPI2);
         vesk_hal_bus_enable(VeskHalBusSPI2);
     }},
    {"DisableWhileOff", [] { vesk_hal_bus_disable(VeskHalBusTIM8); }},
    {"ResetWhileOff", [] { vesk_hal_bus_reset(VeskHalBusUCPD1); }},
    {"DisableTwice",
     [] {
         vesk_hal_bus_enable(VeskHalBusI2C1);
         vesk_hal_bus_disable(VeskHalBusI2C1);
         vesk_hal_bus_disable(VeskHalBusI2C1);
     }},
    {"EnableWithoutTheEarlyReset",
     [] {
         // After this, the peripherals are out of reset with their clocks on (see the test above),
         // which is not the state enable requires.
         vesk_hal_bus_deinit_early();
         vesk_hal_bus_enable(VeskHalBusSPI1);
     }},
    {"ValueOutOfRange", [] { vesk_hal_bus_enable(VeskHalBusMAX); }},
};

class BusMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(BusMisuse, Crashes) {
    HalBoard board;
    // run returns false when the body ended in the crash path. The log is printed only when the
    // message check fails.
    EXPECT_FALSE(board.run(GetParam().call));
    EXPECT_TRUE(board.crashed_with("[test] ", "vesk_check failed")) << board.log();
}

INSTANTIATE_TEST_SUITE_P(Cases, BusMisuse, testing::ValuesIn(kMisuse), RowName());

} // namespace
