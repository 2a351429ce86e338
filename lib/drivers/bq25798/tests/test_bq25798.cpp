// The charger driver over the I2C bus against the simulated charger: the bytes each
// operation puts on the wire, the limits that crash, the configuration sequence, reading
// status, faults, flags and measurements, and a chip that does not answer.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <bq25798.h>
#include <vesk_hal_i2c_config.h>

#include "hal_board.hpp"
#include "image_object.hpp"
#include "vesk_sim_bq25798.h"
#include "vesk_sim_i2c.h"

namespace {

using vesk::test::HalBoard;
using vesk::test::image_object;
using vesk::test::PrintTo;
using vesk::test::RowName;

// One transfer at the chip's address: its direction and the data bytes after the address.
struct Transfer {
    // Taken from bit 0 of the 8-bit address byte: set means a read.
    bool read;
    // Data bytes only; the address byte is not included.
    std::vector<uint8_t> bytes;
    bool operator==(const Transfer&) const = default;
};

// Two passes over the simulator's wire log: the first, with no buffer, yields the event count; the
// second copies that many events. Each address event opens a new transfer, and later write or read
// bytes attach to the latest one. Bytes seen before any address are dropped, and all other event
// kinds are ignored.
std::vector<Transfer> transfers() {
    std::vector<VeskSimI2cEvent> events(vesk_sim_i2c_wire(VeskSimI2c1, nullptr, 0));
    vesk_sim_i2c_wire(VeskSimI2c1, events.data(), events.size());
    std::vector<Transfer> out;
    for(const VeskSimI2cEvent& e : events) {
        if(e.kind == VeskSimI2cEventAddress) out.push_back({(e.byte & 1u) != 0, {}});
        if((e.kind == VeskSimI2cEventWrite || e.kind == VeskSimI2cEventRead) && !out.empty()) {
            out.back().bytes.push_back(e.byte);
        }
    }
    return out;
}

// The register writes among the transfers: register, then the bytes written.
std::vector<std::vector<uint8_t>> register_writes() {
    std::vector<std::vector<uint8_t>> out;
    for(const Transfer& t : transfers()) {
        // Two bytes or more keeps real writes and drops the one-byte register-pointer write that
        // precedes each read.
        if(!t.read && t.bytes.size() >= 2) out.push_back(t.bytes);
    }
    return out;
}

class Charger : public testing::Test {
protected:
    // Runs `body` on the board with the charger's bus handle held; false on a crash.
    bool with_charger(const std::function<void(VeskHalI2cBusHandle*)>& body) {
        // The lambda runs inside the board's simulated image, so a `vesk_check` failure in `body`
        // ends the run rather than the test process.
        return board.run([&] {
            // The bus handle is looked up by its symbol name in the loaded image.
            VeskHalI2cBusHandle* handle = image_object<VeskHalI2cBusHandle>("vesk_hal_i2c_handle_1");
            vesk_hal_i2c_acquire(handle);
            // Cleared after acquiring, so `transfers()` sees only the traffic of `body`.
            vesk_sim_i2c_clear_wire(VeskSimI2c1);
            body(handle);
            vesk_hal_i2c_release(handle);
        });
    }

    // Each test gets a fresh board, so simulator state and the wire log do not carry over between
    // cases.
    HalBoard board;
};

struct PartCase {
    const char* name;
    uint8_t part_information;
    bool responding;
    bool identified;
    const char* line;
};

// 0x19 decodes as PN 3 revision 1, and 0x21 as PN 4 revision 1. In the silent case the expected
// line shows zeros because the driver's buffer is never filled.
const PartCase kParts[] = {
    {"Bq25798Revision1", 0x19, true, true, "ret: 1 pn: 3 rev: 1"},
    {"OtherPartNumber", 0x21, true, false, "ret: 1 pn: 4 rev: 1"},
    {"NoAnswer", 0x19, false, false, "ret: 0 pn: 0 rev: 0"},
};

class ChargerPart : public Charger, public testing::WithParamInterface<PartCase> {};

TEST_P(ChargerPart, IdentifiesByPartNumber) {
    const PartCase& c = GetParam();
    vesk_sim_bq25798_poke(BQ25798_REG48_PART_INFORMATION, c.part_information);
    vesk_sim_bq25798_set_responding(c.responding);
    // Starts at the opposite of the expected outcome, so the check only passes if `bq25798_init`
    // actually assigned it.
    bool identified = !c.identified;
    ASSERT_TRUE(with_charger([&](VeskHalI2cBusHandle* h) { identified = bq25798_init(h); }));
    EXPECT_EQ(identified, c.identified);
    EXPECT_NE(board.log().find(vesk::test::info_line("bq25798", c.line)), std::string::npos) << board.log();
}

INSTANTIATE_TEST_SUITE_P(Cases, ChargerPart, testing::ValuesIn(kParts), RowName());

struct WriteCase {
    const char* name;
    uint8_t reg;
    uint8_t before; // the register's value before a read-modify-write
    std::function<void(VeskHalI2cBusHandle*)> call;
    std::vector<uint8_t> written; // register, then its bytes
};

// Each `written` follows the driver's arithmetic: 3000 mA / 10 = 300 = 0x012C, high byte first.
// Power switch idle from 0xF6 keeps 0xF0 and adds the delay bit, giving 0xF1.
const WriteCase kWrites[] = {
    {"ChargeVoltage4200",
     BQ25798_REG01_CHARGE_VOLTAGE_LIMIT,
     0,
     [](VeskHalI2cBusHandle* h) { bq25798_set_charge_voltage_limit(h, 4200); },
     {0x01, 0x01, 0xA4}},
    {"InputCurrent3000",
     BQ25798_REG06_INPUT_CURRENT_LIMIT,
     0,
     [](VeskHalI2cBusHandle* h) { bq25798_set_input_current_limit(h, 3000); },
     {0x06, 0x01, 0x2C}},
    {"ChargeCurrent1500",
     BQ25798_REG03_CHARGE_CURRENT_LIMIT,
     0,
     [](VeskHalI2cBusHandle* h) { bq25798_set_charge_current_limit(h, 1500); },
     {0x03, 0x00, 0x96}},
    {"ChargeCurrentMaximum",
     BQ25798_REG03_CHARGE_CURRENT_LIMIT,
     0,
     [](VeskHalI2cBusHandle* h) { bq25798_set_charge_current_limit(h, 5000); },
     {0x03, 0x01, 0xF4}},
    {"PowerSwitchIdle",
     BQ25798_REG11_CHARGER_CONTROL_2,
     0xF6,
     [](VeskHalI2cBusHandle* h) { bq25798_power_switch(h, Bq25798PowerIdle); },
     {0x11, 0xF1}},
    {"ChargeDisable",
     BQ25798_REG0F_CHARGER_CONTROL_0,
     0xA2,
     [](VeskHalI2cBusHandle* h) { bq25798_charge_enable(h, false); },
     {0x0F, 0x82}},
    {"ChargeEnable",
     BQ25798_REG0F_CHARGER_CONTROL_0,
     0x82,
     [](VeskHalI2cBusHandle* h) { bq25798_charge_enable(h, true); },
     {0x0F, 0xA2}},
    {"AdcOff",
     BQ25798_REG2E_ADC_CONTROL,
     0xFF,
     [](VeskHalI2cBusHandle* h) { bq25798_adc_enable(h, false); },
     {0x2E, 0x00}},
    {"RegisterReset",
     BQ25798_REG09_TERMINATION_CONTROL,
     0,
     [](VeskHalI2cBusHandle* h) { bq25798_reset(h); },
     {0x09, 0x40}},
};

class ChargerWrite : public Charger, public testing::WithParamInterface<WriteCase> {};

TEST_P(ChargerWrite, PutsTheEncodedValueOnTheWire) {
    const WriteCase& c = GetParam();
    // The preset value matters only for the read-modify-write cases; the whole-register writes
    // ignore it.
    vesk_sim_bq25798_poke(c.reg, c.before);
    ASSERT_TRUE(with_charger(c.call));
    // Exactly one register write is expected; the read in a read-modify-write does not count,
    // since reads leave only a one-byte pointer write.
    EXPECT_EQ(register_writes(), std::vector<std::vector<uint8_t>>{c.written});
}

INSTANTIATE_TEST_SUITE_P(Cases, ChargerWrite, testing::ValuesIn(kWrites), RowName());

struct SwitchCase {
    const char* name;
    uint8_t before;
    Bq25798PowerSwitch mode;
    uint8_t written;
    VeskSimBq25798Supply supply;
    uint32_t power_resets;
};

// From 0x2E, ship mode clears bits 1 to 2 (0x28), puts 2 there (0x2C) and adds the delay bit,
// giving 0x2D. Only the reset case counts a power reset.
const SwitchCase kSwitches[] = {
    {"ResetKeepsUpperBits", 0xF0, Bq25798PowerReset, 0xF7, VeskSimBq25798SupplyOn, 1},
    {"ShipModeReplacesTheMode", 0x2E, Bq25798PowerOff, 0x2D, VeskSimBq25798SupplyShipMode, 0},
    {"Shutdown", 0x00, Bq25798PowerShutdown, 0x03, VeskSimBq25798SupplyShutdown, 0},
};

class ChargerSwitch : public Charger, public testing::WithParamInterface<SwitchCase> {};

// The chip acts at once: the system supply goes and the CPU stops where it was.
TEST_P(ChargerSwitch, CutsTheSupplyWithoutTheDelay) {
    const SwitchCase& c = GetParam();
    vesk_sim_bq25798_poke(BQ25798_REG11_CHARGER_CONTROL_2, c.before);
    // False because the run ends when the simulated supply is cut, not by `body` returning.
    EXPECT_FALSE(with_charger([&](VeskHalI2cBusHandle* h) { bq25798_power_switch(h, c.mode); }));
    EXPECT_EQ(board.world.last_stop(), VeskSimStopReset);
    EXPECT_FALSE(board.world.halted());
    const std::vector<std::vector<uint8_t>> expected = {{0x11, c.written}};
    EXPECT_EQ(register_writes(), expected);
    EXPECT_EQ(vesk_sim_bq25798_supply(), c.supply);
    EXPECT_EQ(vesk_sim_bq25798_power_resets(), c.power_resets);
    // Mask 0x06 covers SDRV_CTRL; after acting, the simulated chip sets it back to idle.
    EXPECT_EQ(vesk_sim_bq25798_register(BQ25798_REG11_CHARGER_CONTROL_2) & 0x06u, 0u); // back to idle
}

INSTANTIATE_TEST_SUITE_P(Cases, ChargerSwitch, testing::ValuesIn(kSwitches), RowName());

struct RangeCase {
    const char* name;
    std::function<void(VeskHalI2cBusHandle*)> call;
};

// Each case is one step past a limit (10 mV or 10 mA, or mode 4 just above reset) or a null
// pointer.
const RangeCase kRanges[] = {
    {"ChargeVoltage4210", [](VeskHalI2cBusHandle* h) { bq25798_set_charge_voltage_limit(h, 4210); }},
    {"InputCurrent3310", [](VeskHalI2cBusHandle* h) { bq25798_set_input_current_limit(h, 3310); }},
    {"ChargeCurrent5010", [](VeskHalI2cBusHandle* h) { bq25798_set_charge_current_limit(h, 5010); }},
    {"PowerSwitchMode4", [](VeskHalI2cBusHandle* h) { bq25798_power_switch(h, static_cast<Bq25798PowerSwitch>(4)); }},
    {"NoHandle", [](VeskHalI2cBusHandle*) { bq25798_adc_enable(nullptr, true); }},
    {"NoStatusDestination", [](VeskHalI2cBusHandle* h) { bq25798_get_charger_status(h, nullptr); }},
    {"NoMeasurementDestination", [](VeskHalI2cBusHandle* h) { bq25798_get_adc_values(h, nullptr); }},
};

class ChargerRange : public Charger, public testing::WithParamInterface<RangeCase> {};

TEST_P(ChargerRange, CrashesBeforeTouchingTheBus) {
    EXPECT_FALSE(with_charger(GetParam().call));
    EXPECT_TRUE(board.crashed_with("[test] ", "vesk_check failed")) << board.log();
    // Empty because every `vesk_check` runs before the first bus call.
    EXPECT_TRUE(transfers().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ChargerRange, testing::ValuesIn(kRanges), RowName());

TEST_F(Charger, ConfigurationWritesItsSequenceInOrder) {
    bool ok = false;
    ASSERT_TRUE(with_charger([&](VeskHalI2cBusHandle* h) {
        bq25798_reset(h);
        // Cleared after the reset, so only the configuration remains and its read-modify-writes
        // start from the simulator's default values.
        vesk_sim_i2c_clear_wire(VeskSimI2c1);
        ok = bq25798_set_cfg(h);
    }));
    EXPECT_TRUE(ok);
    // After the reset: control 1 is 0x85, control 3 0x00, control 5 0x16.
    const std::vector<std::vector<uint8_t>> expected = {
        {0x10, 0x88}, {0x28, 0xFE}, {0x29, 0xFF}, {0x2A, 0xFF}, {0x2B, 0xFF}, {0x2E, 0x80},
        {0x11, 0x00}, {0x12, 0x10}, {0x14, 0xB4}, {0x17, 0x72}, {0x18, 0x34}, {0x06, 0x00, 0x32},
    };
    EXPECT_EQ(register_writes(), expected);
    // The simulator kept the byte written, with the ADC enabled.
    EXPECT_EQ(vesk_sim_bq25798_register(BQ25798_REG2E_ADC_CONTROL), 0x80);
}

TEST_F(Charger, StatusAndFaultsReadTheirRegistersInOneTransfer) {
    VeskSimBq25798Battery battery;
    vesk_sim_bq25798_default_battery(&battery);
    battery.charge_stat = Bq25798ChargerStatusChargeStatTopOff;
    battery.ts = VeskSimBq25798TsWarm;
    battery.thermal_shutdown = true;
    vesk_sim_bq25798_set_battery(&battery);
    Bq25798ChargerStatus status{};
    Bq25798ChargerFault fault{};
    bool ok = false;
    ASSERT_TRUE(with_charger([&](VeskHalI2cBusHandle* h) {
        ok = bq25798_get_charger_status(h, &status) && bq25798_get_charger_fault(h, &fault);
    }));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(status.vbus_present);
    EXPECT_TRUE(status.power_good);
    EXPECT_EQ(status.chg_stat, Bq25798ChargerStatusChargeStatTopOff);
    EXPECT_TRUE(status.vbat_present_stat);
    EXPECT_TRUE(status.ts_warm_stat);
    EXPECT_FALSE(status.ts_hot_stat);
    EXPECT_TRUE(fault.therm_shut);
    EXPECT_FALSE(fault.vbus_ovp);
    // Each read is a one-byte register-pointer write followed by one read transfer. The read
    // contents come from the simulator, so only their lengths are compared.
    const std::vector<Transfer> expected = {{false, {0x1B}}, {true, {}}, {false, {0x20}}, {true, {}}};
    std::vector<Transfer> seen = transfers();
    ASSERT_EQ(seen.size(), expected.size());
    EXPECT_EQ(seen[0], expected[0]);
    EXPECT_EQ(seen[1].bytes.size(), 5u);
    EXPECT_EQ(seen[2], expected[2]);
    EXPECT_EQ(seen[3].bytes.size(), 2u);
}

TEST_F(Charger, FlagsComeFirstRegisterLowestAndReadingClearsThem) {
    VeskSimBq25798Battery battery;
    vesk_sim_bq25798_default_battery(&battery);
    battery.vbus_mv = 0; // unplugged: input gone, charging stops
    vesk_sim_bq25798_set_battery(&battery);
    // `second` starts non-zero, so reading 0 shows the second call really wrote it and that the
    // first read cleared the flags.
    uint32_t first = 0, second = 1;
    ASSERT_TRUE(with_charger([&](VeskHalI2cBusHandle* h) {
        bq25798_get_charger_irq_flags(h, &first);
        bq25798_get_charger_irq_flags(h, &second);
    }));
    // Unplugging changes VBUS present, power good, input source and charge status, so exactly
    // these four flags are raised.
    EXPECT_EQ(first, static_cast<uint32_t>(Bq25798ChargerFlagVbusPresent | Bq25798ChargerFlagPowerGood |
                                           Bq25798ChargerFlagVbusStatus | Bq25798ChargerFlagChargeStatus));
    EXPECT_EQ(second, 0u);
}

struct AdcCase {
    const char* name;
    uint16_t ts_raw;
    uint16_t tdie_raw;
    float ts_percent;
    float die_celsius;
};

// 1024 × 0.0976563 ≈ 100 %. 0xFFFE is −2, giving −1 °C; 0x0050 is 80, giving 40 °C; 0xFF60 is
// −160, giving −80 °C.
const AdcCase kAdc[] = {
    {"FullScaleThermistorAndJustBelowZero", 1024, 0xFFFE, 100.0f, -1.0f},
    {"MidThermistorAndWarmDie", 512, 0x0050, 50.0f, 40.0f},
    {"ColdestDie", 0, 0xFF60, 0.0f, -80.0f},
};

class ChargerAdc : public Charger, public testing::WithParamInterface<AdcCase> {};

// With the ADC off the registers keep what was put there, so raw values can be placed.
TEST_P(ChargerAdc, TemperaturesDecodeFromTheirRawValues) {
    const AdcCase& c = GetParam();
    // The first four bytes set VBAT to 0x0C1C = 3100 mV and VSYS to 0x0FA0 = 4000 mV, ahead of the
    // TS and TDIE values under test.
    const uint8_t raw[] = {0x0C,
                           0x1C,
                           0x0F,
                           0xA0,
                           static_cast<uint8_t>(c.ts_raw >> 8),
                           static_cast<uint8_t>(c.ts_raw),
                           static_cast<uint8_t>(c.tdie_raw >> 8),
                           static_cast<uint8_t>(c.tdie_raw)};
    // One byte per register from 0x3B upwards, high byte first for each value.
    for(uint8_t i = 0; i < sizeof(raw); i++) vesk_sim_bq25798_poke(BQ25798_REG3B_VBAT_ADC + i, raw[i]);
    Bq25798AdcValues values{};
    bool ok = false;
    ASSERT_TRUE(with_charger([&](VeskHalI2cBusHandle* h) { ok = bq25798_get_adc_values(h, &values); }));
    EXPECT_TRUE(ok);
    EXPECT_EQ(values.bat_v, 3100);
    EXPECT_EQ(values.sys_v, 4000);
    EXPECT_NEAR(values.temp_bat_pct, c.ts_percent, 0.01f);
    EXPECT_FLOAT_EQ(values.temp_charger, c.die_celsius);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChargerAdc, testing::ValuesIn(kAdc), RowName());

TEST_F(Charger, MeasurementsFollowTheBatteryWhileTheAdcRuns) {
    VeskSimBq25798Battery battery;
    vesk_sim_bq25798_default_battery(&battery);
    battery.battery_mv = 3650;
    battery.battery_ma = -420; // discharging
    battery.vbus_mv = 9000;
    battery.vbus_ma = 1234;
    vesk_sim_bq25798_set_battery(&battery);
    Bq25798AdcValues values{};
    bool ok = false;
    ASSERT_TRUE(with_charger([&](VeskHalI2cBusHandle* h) {
        bq25798_adc_enable(h, true);
        // Cleared after enabling the ADC, so the transfer count below covers only the two block
        // reads.
        vesk_sim_i2c_clear_wire(VeskSimI2c1);
        ok = bq25798_get_adc_values(h, &values);
    }));
    EXPECT_TRUE(ok);
    EXPECT_EQ(values.bat_v, 3650);
    EXPECT_EQ(values.bat_i, -420);
    EXPECT_EQ(values.usb_v, 9000);
    EXPECT_EQ(values.usb_i, 1234);
    EXPECT_EQ(values.sys_v, battery.sys_mv);
    EXPECT_NEAR(values.temp_bat_pct, 50.0f, 0.1f);
    EXPECT_FLOAT_EQ(values.temp_charger, 32.0f);
    // Input current, battery current and input voltage, then the battery block.
    const std::vector<Transfer> seen = transfers();
    // One pointer write and one read for each of the two blocks.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].bytes, std::vector<uint8_t>{0x31});
    EXPECT_EQ(seen[1].bytes.size(), 6u);
    EXPECT_EQ(seen[2].bytes, std::vector<uint8_t>{0x3B});
    EXPECT_EQ(seen[3].bytes.size(), 8u);
}

TEST_F(Charger, ChipThatDoesNotAnswerFailsReadsAndIsNotWrittenBlindly) {
    vesk_sim_bq25798_set_responding(false);
    Bq25798ChargerStatus status{};
    Bq25798AdcValues values{};
    // Each flag starts at the opposite of the expected result, so every call must have assigned
    // it.
    bool status_ok = true, adc_ok = true, enable_ok = true, limit_ok = false;
    ASSERT_TRUE(with_charger([&](VeskHalI2cBusHandle* h) {
        status_ok = bq25798_get_charger_status(h, &status);
        adc_ok = bq25798_get_adc_values(h, &values);
        enable_ok = bq25798_charge_enable(h, false);
        // The chip is silent, yet this still attempts its write and reports success.
        limit_ok = bq25798_set_input_current_limit(h, 1000);
    }));
    EXPECT_FALSE(status_ok);
    EXPECT_FALSE(adc_ok);
    EXPECT_FALSE(enable_ok);
    EXPECT_TRUE(limit_ok); // reported as set whatever the bus did
    // One attempt each: the measurement stops after its first block, the read-modify-write
    // does not write after its failed read.
    EXPECT_EQ(transfers().size(), 4u);
}

} // namespace
