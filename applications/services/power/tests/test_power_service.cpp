// The power service on the simulated board: its start, the periodic reading, the charger's
// interrupt line, requests, power-off and reboots, and a charger that is absent or stops
// answering.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <power_i.h>

#include "power_world.hpp"
#include "vesk_sim_gpio.h"

namespace {

using vesk::test::crash_head;
using vesk::test::level_line;
using vesk::test::PowerWorld;
using vesk::test::PrintTo;
using vesk::test::RowName;

// Reads a two-byte charger register from the simulated chip, with reg as the high byte and reg + 1
// as the low byte; for example, bytes 0x01 and 0x2C give 0x012C, which is 300.
uint16_t register16(uint8_t reg) {
    return static_cast<uint16_t>(vesk_sim_bq25798_register(reg) << 8 | vesk_sim_bq25798_register(reg + 1));
}

// Copies the board's event types and searches them linearly, so it reports whether the type
// occurred at least once among them.
bool has_event(const PowerWorld& board, PowerEventType type) {
    const std::vector<PowerEventType> types = board.event_types();
    return std::find(types.begin(), types.end(), type) != types.end();
}

// The order of some texts in the log.
bool in_order(const std::string& log, std::initializer_list<std::string> texts) {
    // Each search starts just past the end of the previous match, so the texts must appear in the
    // given order without overlapping; a repeated text needs a second occurrence, and an empty
    // list gives true.
    size_t at = 0;
    for(const std::string& text : texts) {
        at = log.find(text, at);
        if(at == std::string::npos) return false;
        at += text.size();
    }
    return true;
}

TEST(PowerService, StartBringsTheChargerUpAndPublishesTheRecord) {
    PowerWorld board;
    board.boot();
    EXPECT_TRUE(in_order(
        board.log(),
        {level_line("I", "Power", "Configuring interrupt source"), level_line("I", "Power", "Initializing charger"),
         level_line("I", "bq25798", "ret: 1 pn: 3 rev: 1"), level_line("I", "Power", "Charger is ready"),
         level_line("I", "Power", "Battery is present"), level_line("I", "Power", "Running event loop")}))
        << board.log();
    // The current limits are in 10 mA units: 150 is 1500 mA, which the update test reads back as
    // charge_ilim_battery, and the input limit of 50 below is 500 mA.
    EXPECT_EQ(register16(BQ25798_REG03_CHARGE_CURRENT_LIMIT), 150);
    EXPECT_EQ(register16(BQ25798_REG01_CHARGE_VOLTAGE_LIMIT), 420);
    EXPECT_EQ(register16(BQ25798_REG06_INPUT_CURRENT_LIMIT), 50);
    EXPECT_EQ(vesk_sim_bq25798_register(BQ25798_REG28_CHARGER_MASK), 0xFE);
    bool ready = false;
    // power_is_battery_ready is called inside board.run, and the assertion stops the test if that
    // run does not complete.
    ASSERT_TRUE(board.run([&] { ready = power_is_battery_ready(board.power()); }));
    EXPECT_TRUE(ready);
}

// Every battery field is set before boot, so the periodic reading within the 1500 ms run must
// carry each of them into PowerInfo.
TEST(PowerService, UpdateMirrorsTheCharger) {
    PowerWorld board;
    VeskSimBq25798Battery battery;
    vesk_sim_bq25798_default_battery(&battery);
    battery.charge_stat = Bq25798ChargerStatusChargeStatTopOff;
    battery.battery_mv = 4150;
    battery.battery_ma = 120;
    battery.ts_percent = 61.5f;
    battery.die_celsius = -3.5f;
    battery.thermal_shutdown = true;
    vesk_sim_bq25798_set_battery(&battery);
    vesk_sim_usb_pd_source_detach(); // no contract to change the input
    vesk_sim_bq25798_set_vbus(5000);
    board.boot();
    board.run_ms(1500);
    const PowerInfo info = board.info();
    EXPECT_TRUE(info.is_charging);
    EXPECT_FALSE(info.is_full_charged);
    EXPECT_TRUE(info.charge_enabled);
    EXPECT_EQ(info.voltage_battery, 4150.0f);
    EXPECT_EQ(info.current_battery, 120);
    EXPECT_EQ(info.voltage_usb, 5000.0f);
    EXPECT_EQ(info.current_usb, battery.vbus_ma);
    // This is the only comparison with a tolerance: the thermistor value may be off by 0.1, while
    // the other readings must match exactly.
    EXPECT_NEAR(info.temperature_battery, 61.5f, 0.1f);
    EXPECT_EQ(info.temperature_charger, -3.5f);
    EXPECT_EQ(info.charge_ilim_battery, 1500u);
    // The charge estimate is compared with power_get_battery_charge on the same voltage, current
    // and charging flag, so a change to that function moves both sides.
    EXPECT_EQ(info.charge, power_get_battery_charge(4150, 120, true));
    EXPECT_EQ(info.debug.charger_status.chg_stat, Bq25798ChargerStatusChargeStatTopOff);
    EXPECT_TRUE(info.debug.charger_fault.therm_shut);
    EXPECT_TRUE(has_event(board, PowerEventChargingStateUpdate));

    // Only the charge state changes here; after the next reading, termination must show as full
    // and not charging.
    battery.charge_stat = Bq25798ChargerStatusChargeStatTermination;
    vesk_sim_bq25798_set_battery(&battery);
    board.run_ms(1000);
    EXPECT_TRUE(board.info().is_full_charged);
    EXPECT_FALSE(board.info().is_charging);
}

// A charger that does not answer at start is reported and the service runs on; once it
// answers it is configured like at start.
TEST(PowerService, AbsentChargerIsReportedAndTakenWhenItAnswers) {
    PowerWorld board;
    // The charger is silenced before boot, so start-up finds no chip; the service must log it,
    // keep running and report the battery as not ready.
    vesk_sim_bq25798_set_responding(false);
    board.boot();
    board.run_ms(3000);
    EXPECT_TRUE(board.logged(level_line("E", "Power", "Charger is absent")));
    EXPECT_TRUE(board.logged(level_line("I", "Power", "Battery is not present")));
    EXPECT_FALSE(board.world.halted());
    bool ready = true;
    ASSERT_TRUE(board.run([&] { ready = power_is_battery_ready(board.power()); }));
    EXPECT_FALSE(ready);

    // Once the chip answers, a run of 1100 ms must configure it exactly once, with the same mask
    // and charge current as a normal start.
    vesk_sim_bq25798_set_responding(true);
    board.run_ms(1100);
    EXPECT_EQ(board.count_in_log(level_line("I", "Power", "Charger is ready")), 1u);
    EXPECT_TRUE(board.logged(level_line("I", "Power", "Battery is ready")));
    EXPECT_TRUE(has_event(board, PowerEventBatteryPresent));
    EXPECT_EQ(vesk_sim_bq25798_register(BQ25798_REG28_CHARGER_MASK), 0xFE);
    EXPECT_EQ(register16(BQ25798_REG03_CHARGE_CURRENT_LIMIT), 150);
}

// A charger that stops answering is reported once; the service keeps serving with the last
// readings, and a charger that comes back without its settings gets them again.
TEST(PowerService, ChargerThatStopsAnsweringIsReportedAndReconfigured) {
    PowerWorld board;
    board.boot();
    board.run_ms(2500);
    const PowerInfo before = board.info();
    // The input limit comes from the PD contract on the default board; the assertion pins it at
    // 2000 mA, so the later register check, 2000 / 10 = 200, is meaningful.
    const uint32_t input_limit = board.pd_info().current_max;
    ASSERT_EQ(input_limit, 2000u);

    vesk_sim_bq25798_set_responding(false);
    board.run_ms(5000);
    // Five seconds of silence span several readings, yet the error must be logged only once.
    EXPECT_EQ(board.count_in_log(level_line("E", "Power", "Charger is not responding")), 1u);
    EXPECT_FALSE(board.world.halted());
    const PowerInfo during = board.info();
    // These values come from the last good reading and must not be cleared while the chip is
    // silent.
    EXPECT_EQ(during.voltage_battery, before.voltage_battery);
    EXPECT_EQ(during.charge, before.charge);

    // Back after a brown-out: its registers at their defaults.
    vesk_sim_bq25798_poke(BQ25798_REG06_INPUT_CURRENT_LIMIT, 0x01);
    vesk_sim_bq25798_poke(BQ25798_REG06_INPUT_CURRENT_LIMIT + 1, 0x2C);
    vesk_sim_bq25798_poke(BQ25798_REG28_CHARGER_MASK, 0x00);
    vesk_sim_bq25798_set_responding(true);
    board.run_ms(1100);
    // The two lines are one from boot and one from the reconfiguration.
    EXPECT_EQ(board.count_in_log(level_line("I", "Power", "Charger is ready")), 2u);
    EXPECT_EQ(register16(BQ25798_REG06_INPUT_CURRENT_LIMIT), input_limit / 10);
    EXPECT_EQ(vesk_sim_bq25798_register(BQ25798_REG28_CHARGER_MASK), 0xFE);
    EXPECT_EQ(board.count_in_log(level_line("E", "Power", "Charger is not responding")), 1u);
}

// The input unplugged and plugged in again: the interrupt tells the service at once; on
// plug-in the charger gets the input current limit again.
TEST(PowerService, InterruptOnVbusChanges) {
    PowerWorld board;
    board.boot();
    board.run_ms(2500);
    const uint32_t limit = board.pd_info().current_max;
    // Taking VBUS away must reach the service through the charger's interrupt, since the checks
    // follow after only 50 ms.
    vesk_sim_bq25798_set_vbus(0);
    board.run_ms(50); // the log port takes its time
    EXPECT_TRUE(board.logged(level_line("D", "Power", "Charger Interrupt flags: 00009009")));
    EXPECT_TRUE(in_order(board.log(),
                         {level_line("D", "Power", "\tVbus present"), level_line("D", "Power", "\tPower good"),
                          level_line("D", "Power", "\tVbus status"), level_line("D", "Power", "\tCharge status")}));
    EXPECT_TRUE(has_event(board, PowerEventUsbConnectionStateUpdate));
    bool connected = true;
    // The same message is reused for both queries; param_bool points at a local that the service
    // writes through.
    PowerMessage msg{};
    msg.type = PowerMessageTypeIsUsbConnected;
    msg.param_bool = &connected;
    ASSERT_TRUE(board.request(msg));
    EXPECT_FALSE(connected);

    board.events.clear();
    // The low byte of 2000 / 10 = 200 is 0xC8, so with 0x2C in its place the register reads limit
    // / 10 only if the service rewrites it on plug-in.
    vesk_sim_bq25798_poke(BQ25798_REG06_INPUT_CURRENT_LIMIT + 1, 0x2C); // the chip's own choice meanwhile
    vesk_sim_bq25798_set_vbus(5000);
    board.run_ms(50); // the log port takes its time
    // After the clear, plug-in must produce exactly one event and nothing else within these 50 ms.
    EXPECT_EQ(board.event_types(), std::vector<PowerEventType>{PowerEventUsbConnectionStateUpdate});
    EXPECT_EQ(register16(BQ25798_REG06_INPUT_CURRENT_LIMIT), limit / 10);
    ASSERT_TRUE(board.request(msg));
    EXPECT_TRUE(connected);
}

// Removing the battery raises an interrupt without the VBUS flag; the service must rewrite ADC
// control at once but publish the presence change only at the next periodic reading.
TEST(PowerService, InterruptWithoutVbusFlagOnlyRestartsTheAdc) {
    PowerWorld board;
    board.boot();
    board.run_ms(1500);
    board.events.clear();
    vesk_sim_bq25798_poke(BQ25798_REG28_CHARGER_MASK + 1, 0xFD); // battery presence unmasked
    vesk_sim_bq25798_poke(BQ25798_REG2E_ADC_CONTROL, 0x00);
    VeskSimBq25798Battery battery;
    vesk_sim_bq25798_get_battery(&battery);
    battery.present = false;
    vesk_sim_bq25798_set_battery(&battery);
    board.run_ms(50); // the log port takes its time
    EXPECT_TRUE(board.logged(level_line("D", "Power", "Charger Interrupt flags: 00008200")));
    EXPECT_TRUE(board.logged(level_line("D", "Power", "\tVbat present")));
    EXPECT_FALSE(board.logged(level_line("D", "Power", "\tVbus present")));
    EXPECT_EQ(vesk_sim_bq25798_register(BQ25798_REG2E_ADC_CONTROL), 0x80);
    // No event yet: the interrupt itself only touched the ADC.
    EXPECT_TRUE(board.events.empty());
    board.run_ms(1000);
    EXPECT_TRUE(has_event(board, PowerEventBatteryNotPresent));
    EXPECT_FALSE(has_event(board, PowerEventUsbConnectionStateUpdate));
}

// Both requests act on the charger's registers at once; PowerInfo reflects them only after the
// reading within the following second.
TEST(PowerService, ChargingAndChargeCurrentRequests) {
    PowerWorld board;
    board.boot();
    board.run_ms(1500);
    board.events.clear();
    bool enable = false;
    PowerMessage msg{};
    msg.type = PowerMessageTypeChargeEnable;
    msg.param_bool = &enable;
    ASSERT_TRUE(board.request(msg));
    EXPECT_FALSE(vesk_sim_bq25798_register(BQ25798_REG0F_CHARGER_CONTROL_0) & 0x20u); // EN_CHG
    int32_t current = 2000;
    msg.type = PowerMessageTypeSetChargeCurrent;
    msg.param_int = &current;
    ASSERT_TRUE(board.request(msg));
    // The request takes milliamps and the register holds 10 mA units, so 2000 becomes 200.
    EXPECT_EQ(register16(BQ25798_REG03_CHARGE_CURRENT_LIMIT), 200);
    board.run_ms(1000);
    const PowerInfo info = board.info();
    EXPECT_FALSE(info.charge_enabled);
    EXPECT_FALSE(info.is_charging);
    EXPECT_EQ(info.charge_ilim_battery, 2000u);
    EXPECT_TRUE(has_event(board, PowerEventChargingStateUpdate));
}

// Power-off must leave the charger in ship mode without a charger power reset.
TEST(PowerService, OffPutsTheChargerInShipMode) {
    PowerWorld board;
    board.boot();
    board.run_ms(1500);
    PowerMessage msg{};
    msg.type = PowerMessageTypeOff;
    EXPECT_FALSE(board.request(msg)); // the supply is gone before the answer
    // The run ends with a reset stop rather than a halt.
    EXPECT_EQ(board.world.last_stop(), VeskSimStopReset);
    EXPECT_FALSE(board.world.halted());
    EXPECT_EQ(vesk_sim_bq25798_supply(), VeskSimBq25798SupplyShipMode);
    EXPECT_EQ(vesk_sim_bq25798_power_resets(), 0u);
}

// The Si917's reset (PA4) and boot strap (PC7) as the board's pins see them.
struct PinTrace {
    // Each flag becomes true on the first low drive of its pin and is not cleared again during a
    // case.
    bool reset_low = false;
    bool strap_low = false;
};

// Each row gives, for one reboot mode, whether the request returns, how the run otherwise stops,
// how many charger power resets occur, which Si917 pins go low, and the crash text if the service
// halts.
struct RebootCase {
    const char* name;
    PowerRebootMode mode;
    bool responding;
    bool answered;         // the request returns (the processor keeps running)
    VeskSimStop stop;      // otherwise how the run ended
    uint32_t power_resets; // through the charger
    bool si917_reset;
    bool si917_boot_loader;
    // Null unless the service must halt; only the hardware reboot without a responding charger
    // sets it.
    const char* crash;
};

// The rows whose request returns are Normal917, Dfu917 and DfuU5; their stop value goes unchecked,
// because the stop is compared only when the request does not return.
const RebootCase kReboots[] = {
    {"HardwareThroughTheCharger", PowerRebootHardware, true, false, VeskSimStopReset, 1, false, false, nullptr},
    {"HardwareWithoutCharger", PowerRebootHardware, false, false, VeskSimStopHalted, 0, false, false,
     "Should never happen"},
    {"Normal", PowerRebootNormal, true, false, VeskSimStopReset, 0, true, false, nullptr},
    {"NormalU5", PowerRebootNormalU5, true, false, VeskSimStopReset, 0, false, false, nullptr},
    {"Normal917", PowerRebootNormal917, true, true, VeskSimStopDeadline, 0, true, false, nullptr},
    {"Dfu917", PowerRebootDfu917, true, true, VeskSimStopDeadline, 0, true, true, nullptr},
    // Refused until the hardware layer can leave the image.
    {"DfuU5", PowerRebootDfuU5, true, true, VeskSimStopDeadline, 0, false, false, nullptr},
};

class PowerReboot : public testing::TestWithParam<RebootCase> {};

TEST_P(PowerReboot, Carried) {
    const RebootCase& c = GetParam();
    PowerWorld board;
    // It is static because the callback is a lambda without captures, passed with a null context,
    // so it can reach the flags only through a static; it is reset for each case because a static
    // outlives a single run.
    static PinTrace pins;
    pins = PinTrace{};
    vesk_sim_gpio_subscribe(
        [](void*, const VeskSimGpioChange* change) {
            if(change->port == 0 && change->pin == 4 && change->drive == VeskSimGpioDriveLow) pins.reset_low = true;
            if(change->port == 2 && change->pin == 7 && change->drive == VeskSimGpioDriveLow) pins.strap_low = true;
        },
        nullptr);
    board.boot();
    board.run_ms(1500);
    // Responsiveness changes only after boot and the first readings, so start-up is the same for
    // every row.
    vesk_sim_bq25798_set_responding(c.responding);
    PowerMessage msg{};
    msg.type = PowerMessageTypeReboot;
    msg.reboot_mode = c.mode;
    EXPECT_EQ(board.request(msg), c.answered);
    if(!c.answered) {
        EXPECT_EQ(board.world.last_stop(), c.stop);
    }
    // Checked for every row, answered or not; the last check shows that no reboot leaves the
    // supply in ship mode the way power-off does.
    EXPECT_EQ(vesk_sim_bq25798_power_resets(), c.power_resets);
    EXPECT_EQ(pins.reset_low, c.si917_reset);
    EXPECT_EQ(pins.strap_low, c.si917_boot_loader);
    EXPECT_EQ(board.world.halted(), c.crash != nullptr);
    if(c.crash != nullptr) {
        EXPECT_TRUE(board.logged(crash_head("[PowerSrv] ", c.crash))) << board.log();
    }
    EXPECT_EQ(vesk_sim_bq25798_supply(), VeskSimBq25798SupplyOn);
}

INSTANTIATE_TEST_SUITE_P(Cases, PowerReboot, testing::ValuesIn(kReboots), RowName());

// Each row sends a zeroed message of the given type, with every pointer null, and the service must
// halt with the given crash text.
struct MisuseCase {
    const char* name;
    PowerMessageType type;
    const char* crash;
};

const MisuseCase kMisuses[] = {
    {"InfoWithoutDestination", PowerMessageTypeGetInfo, "vesk_check failed"},
    {"PdInfoWithoutDestination", PowerMessageTypePdGetInfo, "vesk_check failed"},
    {"UnknownType", static_cast<PowerMessageType>(42), "Unknown power message"},
};

class PowerMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(PowerMisuse, Crashes) {
    PowerWorld board;
    board.boot();
    PowerMessage msg{};
    msg.type = GetParam().type;
    // The request returns false because the service halts before it answers; the crash text must
    // appear under the service's tag.
    EXPECT_FALSE(board.request(msg));
    EXPECT_TRUE(board.world.halted());
    EXPECT_TRUE(board.logged(crash_head("[PowerSrv] ", GetParam().crash))) << board.log();
}

INSTANTIATE_TEST_SUITE_P(Cases, PowerMisuse, testing::ValuesIn(kMisuses), RowName());

} // namespace
