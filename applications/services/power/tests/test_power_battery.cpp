// The battery: charge from the four curves, and the state machine with its hysteresis and
// the order of its events, alone and behind the voltage filter of the running service.

#include <gtest/gtest.h>

#include <vector>

#include <power_i.h>

#include "power_world.hpp"

namespace {

using vesk::test::PowerWorld;
using vesk::test::PrintTo;
using vesk::test::RowName;

struct ChargeCase {
    const char* name;
    uint32_t voltage_mv;
    int32_t current_ma;
    bool charging;
    uint8_t percent;
};

const ChargeCase kCharges[] = {
    {"LoadLowCurveAt300mA", 3709, 300, false, 50}, // 50.2
    {"LoadHighCurveAt2500mA", 3563, 2500, false, 50},
    {"DischargeCountsByMagnitude", 3563, -2500, false, 50},
    {"BelowFirstPoint", 2599, 300, false, 0},
    {"AtFirstPoint", 2600, 300, false, 0},
    {"AboveLastPoint", 4300, 300, false, 100},
    {"ChargingUsesChargeCurves", 3709, 300, true, 41}, // 41.5 on vbat_charge_low
    {"ChargingWithoutCurrentUsesLoadCurves", 3709, 0, true, 48},
    {"ChargingFlagWithDischargeUsesLoadCurves", 3709, -300, true, 50},
    {"WeightExtrapolatedAbove2500mA", 3563, 4700, false, 61},
    {"ExtrapolationAbove100IsCapped", 4240, 1, true, 100},
    {"ExtrapolationBelowZeroIsZero", 3100, 20000, true, 0},
};

class BatteryCharge : public testing::TestWithParam<ChargeCase> {};

TEST_P(BatteryCharge, FromTheCurves) {
    const ChargeCase& c = GetParam();
    vesk::sim::World world;
    uint8_t percent = 0xEE;
    ASSERT_TRUE(
        world.run_in_task(10, [&] { percent = power_get_battery_charge(c.voltage_mv, c.current_ma, c.charging); }));
    EXPECT_EQ(percent, c.percent);
}

INSTANTIATE_TEST_SUITE_P(Cases, BatteryCharge, testing::ValuesIn(kCharges), RowName());

struct Reading {
    float voltage_mv;
    bool charging;
};

struct StateCase {
    const char* name;
    std::vector<Reading> readings; // from Normal
    PowerBatteryState state;
    std::vector<PowerEventType> events;
};

constexpr PowerEventType kNormalStart = PowerEventBatteryNormalStart, kNormalStop = PowerEventBatteryNormalStop,
                         kLowStart = PowerEventBatteryLowStart, kLowStop = PowerEventBatteryLowStop,
                         kCriticalStart = PowerEventBatteryCriticalStart, kCriticalStop = PowerEventBatteryCriticalStop;

const StateCase kStates[] = {
    {"NormalStaysAt3300", {{3300, false}}, PowerBatteryStateNormal, {}},
    {"NormalToLowBelow3300", {{3299, false}}, PowerBatteryStateLow, {kNormalStop, kLowStart}},
    {"NormalToCriticalBelow3100", {{3099, false}}, PowerBatteryStateCritical, {kNormalStop, kCriticalStart}},
    {"LowStaysUpTo3500", {{3250, false}, {3450, false}, {3500, false}}, PowerBatteryStateLow, {kNormalStop, kLowStart}},
    {"LowToNormalAbove3500",
     {{3250, false}, {3501, false}},
     PowerBatteryStateNormal,
     {kNormalStop, kLowStart, kLowStop, kNormalStart}},
    {"LowStaysAt3100", {{3250, false}, {3100, false}}, PowerBatteryStateLow, {kNormalStop, kLowStart}},
    {"LowToCriticalBelow3100",
     {{3250, false}, {3099, false}},
     PowerBatteryStateCritical,
     {kNormalStop, kLowStart, kLowStop, kCriticalStart}},
    {"CriticalStaysAt3300", {{3000, false}, {3300, false}}, PowerBatteryStateCritical, {kNormalStop, kCriticalStart}},
    {"CriticalToLowAbove3300",
     {{3000, false}, {3301, false}},
     PowerBatteryStateLow,
     {kNormalStop, kCriticalStart, kCriticalStop, kLowStart}},
    {"CriticalToNormalAbove3500",
     {{3000, false}, {3501, false}},
     PowerBatteryStateNormal,
     {kNormalStop, kCriticalStart, kCriticalStop, kNormalStart}},
    {"ChargingIsNormalAtAnyVoltage",
     {{3000, false}, {2900, true}},
     PowerBatteryStateNormal,
     {kNormalStop, kCriticalStart, kCriticalStop, kNormalStart}},
    {"RepeatedReadingsPublishNothingNew",
     {{3250, false}, {3250, false}, {3200, false}},
     PowerBatteryStateLow,
     {kNormalStop, kLowStart}},
};

class BatteryState : public testing::TestWithParam<StateCase> {};

TEST_P(BatteryState, TransitionsWithStopBeforeStart) {
    const StateCase& c = GetParam();
    vesk::sim::World world;
    static std::vector<PowerEventType> events;
    events.clear();
    PowerBatteryState state = PowerBatteryStateNormal;
    ASSERT_TRUE(world.run_in_task(10, [&] {
        Power power{};
        power.event_pubsub = vesk_pubsub_alloc();
        vesk_pubsub_subscribe(
            power.event_pubsub,
            [](const void* message, void*) { events.push_back(static_cast<const PowerEvent*>(message)->type); },
            nullptr);
        for(const Reading& r : c.readings) power_process_battery_state(&power, r.voltage_mv, r.charging);
        state = power.battery_state;
    }));
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(events, c.events);
}

INSTANTIATE_TEST_SUITE_P(Cases, BatteryState, testing::ValuesIn(kStates), RowName());

// A discharging battery whose voltage the test sets; no input, so no USB PD either.
VeskSimBq25798Battery discharging_at(uint16_t mv) {
    VeskSimBq25798Battery battery;
    vesk_sim_bq25798_default_battery(&battery);
    battery.battery_mv = mv;
    battery.battery_ma = -300;
    battery.vbus_mv = 0;
    battery.charge_stat = Bq25798ChargerStatusChargeStatNotCharging;
    return battery;
}

std::vector<PowerEventType> of_kinds(const std::vector<vesk::test::RecordedEvent>& events,
                                     std::initializer_list<PowerEventType> kinds, double from_ms = 0,
                                     double to_ms = 1e12) {
    std::vector<PowerEventType> out;
    for(const auto& e : events) {
        if(e.at_ms < from_ms || e.at_ms >= to_ms) continue;
        for(PowerEventType k : kinds) {
            if(e.type == k) out.push_back(e.type);
        }
    }
    return out;
}

// The state follows the filtered voltage (0.9 of the previous value, 0.1 of the new one): a
// step from 3400 to 3250 mV needs eleven readings to fall below 3300; 3450 never lifts Low;
// 3501 does, slowly.
TEST(BatteryFiltered, StateFollowsTheFilteredVoltage) {
    PowerWorld board;
    const VeskSimBq25798Step steps[] = {
        {0, discharging_at(3400)},
        {3500, discharging_at(3250)},
        {30500, discharging_at(3450)},
        {50500, discharging_at(3501)},
    };
    vesk_sim_bq25798_script(steps, 4);
    board.boot();
    board.run_ms(100000);
    const auto states = {kNormalStart, kNormalStop, kLowStart, kLowStop, kCriticalStart, kCriticalStop};
    EXPECT_EQ(of_kinds(board.events, states),
              (std::vector<PowerEventType>{kNormalStop, kLowStart, kLowStop, kNormalStart}));
    double low_at = 0, normal_at = 0;
    for(const auto& e : board.events) {
        if(e.type == kLowStart) low_at = e.at_ms;
        if(e.type == kNormalStart) normal_at = e.at_ms;
    }
    // The eleventh reading after the step at 3.5 s, and dozens of readings after 50.5 s.
    EXPECT_GT(low_at, 14000);
    EXPECT_LT(low_at, 15600);
    EXPECT_GT(normal_at, 80000);
    EXPECT_LT(normal_at, 95000);
    EXPECT_TRUE(board.logged(vesk::test::level_line("D", "Power", "Battery state transition: Normal -> Low")));
    EXPECT_TRUE(board.logged(vesk::test::level_line("D", "Power", "Battery state transition: Low -> Normal")));
}

// The event compares the raw voltage's charge with the stored one, which the same update
// overwrites with the filtered voltage's charge: after a step, every update publishes until
// the filtered charge has caught up.
TEST(BatteryFiltered, ChargeEventsFromRawVoltageStoredChargeFromFiltered) {
    PowerWorld board;
    const VeskSimBq25798Step steps[] = {
        {0, discharging_at(3709)},     // 50 %
        {10500, discharging_at(3575)}, // 40 %
    };
    vesk_sim_bq25798_script(steps, 2);
    board.boot();
    board.run_ms(10200);
    const auto charge = {PowerEventChargeAmountUpdate};
    // The first reading is taken unfiltered: one event, then quiet at a steady voltage.
    EXPECT_EQ(of_kinds(board.events, charge).size(), 1u);
    EXPECT_EQ(board.info().charge, 50);

    board.run_ms(1000); // the first update after the step
    // 0.9 · 3709 + 0.1 · 3575 = 3695.6 mV: 49 %, although the reading itself is at 40 %.
    EXPECT_EQ(board.info().charge, 49);
    board.run_ms(50000);
    const auto after_step = of_kinds(board.events, charge, 10500);
    EXPECT_GE(after_step.size(), 15u);
    EXPECT_TRUE(of_kinds(board.events, charge, 45000).empty());
    EXPECT_EQ(board.info().charge, 40);
}

} // namespace
