// The battery: its charge from voltage and current on four measured curves, and its state
// (Normal, Low, Critical) with hysteresis between the thresholds.

#include <array>
#include <cmath>
#include <cstdint>

#include <vesk/core/vesk_log.h>

#include "power_i.h"

namespace {

// Battery voltage (mV) at 0 %, 5 %, ... 100 %: discharging at low and at high current, and
// charging at low and at high current.
using Curve = std::array<uint16_t, 21>;
constexpr Curve vbat_load_low = {2600, 2973, 3117, 3213, 3309, 3394, 3462, 3528, 3575, 3644, 3707,
                                 3757, 3799, 3835, 3872, 3929, 3989, 4036, 4061, 4086, 4200};
constexpr Curve vbat_load_high = {2600, 2852, 3003, 3104, 3199, 3282, 3347, 3405, 3459, 3511, 3563,
                                  3614, 3662, 3706, 3749, 3798, 3853, 3899, 3933, 3969, 4200};
constexpr Curve vbat_charge_low = {3000, 3335, 3418, 3475, 3513, 3560, 3609, 3657, 3697, 3736, 3777,
                                   3820, 3868, 3911, 3947, 3990, 4043, 4086, 4110, 4146, 4240};
constexpr Curve vbat_charge_high = {3000, 3465, 3533, 3578, 3621, 3666, 3714, 3759, 3799, 3845, 3892,
                                    3937, 3980, 4020, 4063, 4116, 4175, 4200, 4300, 4300, 4300};

// The low curve holds at this current, the high one at this current plus the span; between
// and beyond them the percentage is weighted linearly.
constexpr float kLowCurrentMa = 300.0f;
// Example: at 300 mA the result is the low curve's percentage, at 2500 mA the high curve's, and at
// 1400 mA halfway between. Below 300 mA the weight turns negative and moves the result past the
// low curve.
constexpr float kCurrentSpanMa = 2200.0f;

// Returns the 5 % step below the voltage plus a linear share of the next step. Example on
// vbat_load_low at 3400 mV: the first entry above is 3462 at k + 1 = 6, so 25 + 5 × (3400 − 3394)
// / (3462 − 3394) ≈ 25.4. The previous entry was not above the voltage, so the divisor stays
// positive even where a curve repeats a value, as vbat_charge_high does at 4300.
float get_percent(const Curve& curve, uint32_t voltage_mv) {
    const float v = static_cast<float>(voltage_mv);
    if(voltage_mv <= curve[0]) return 0.0f;
    for(size_t k = 0; k + 1 < curve.size(); k++) {
        if(curve[k + 1] > voltage_mv) {
            return 5.0f * static_cast<float>(k) +
                   5.0f * (v - static_cast<float>(curve[k])) / static_cast<float>(curve[k + 1] - curve[k]);
        }
    }
    // Reached when no entry exceeds the voltage, that is at or above the curve's last value.
    return 100.0f;
}

// Thresholds of the state machine, mV.
constexpr float kCriticalBelowMv = 3100.0f;
constexpr float kLowBelowMv = 3300.0f;
// Low starts below 3300 mV but ends only above 3500 mV, so a voltage wobbling around one threshold
// does not switch the state on every update.
constexpr float kNormalAboveMv = 3500.0f;

const char* state_name(PowerBatteryState state) {
    switch(state) {
    case PowerBatteryStateNormal:
        return "Normal";
    case PowerBatteryStateLow:
        return "Low";
    case PowerBatteryStateCritical:
        return "Critical";
    }
    return "Unknown";
}

struct StateEvents {
    PowerEventType start;
    PowerEventType stop;
};

constexpr StateEvents kStateEvents[] = {
    {PowerEventBatteryNormalStart, PowerEventBatteryNormalStop},
    {PowerEventBatteryLowStart, PowerEventBatteryLowStop},
    {PowerEventBatteryCriticalStart, PowerEventBatteryCriticalStop},
};

// While charging the state is always Normal. Otherwise, examples from Critical: 3400 mV gives Low,
// 3600 mV gives Normal and 3200 mV stays Critical. From Normal, 3000 mV goes straight to Critical.
PowerBatteryState next_state(PowerBatteryState state, float v, bool is_charging) {
    if(is_charging) return PowerBatteryStateNormal;
    switch(state) {
    case PowerBatteryStateNormal:
        if(v < kCriticalBelowMv) return PowerBatteryStateCritical;
        if(v < kLowBelowMv) return PowerBatteryStateLow;
        break;
    case PowerBatteryStateLow:
        if(v > kNormalAboveMv) return PowerBatteryStateNormal;
        if(v < kCriticalBelowMv) return PowerBatteryStateCritical;
        break;
    case PowerBatteryStateCritical:
        if(v > kNormalAboveMv) return PowerBatteryStateNormal;
        if(v > kLowBelowMv) return PowerBatteryStateLow;
        break;
    }
    return state;
}

// Publishes the old state's stop event before the new state's start event. kStateEvents is indexed
// by the enum value, so its rows must stay in Normal, Low, Critical order. No event is sent when
// the state is unchanged.
void power_battery_state_transition(Power* power, PowerBatteryState state) {
    if(state == power->battery_state) return;
    VESK_LOG_D(POWER_TAG, "Battery state transition: %s -> %s", state_name(power->battery_state), state_name(state));
    power_publish(power, kStateEvents[power->battery_state].stop);
    power->battery_state = state;
    power_publish(power, kStateEvents[state].start);
}

} // namespace

extern "C" {

// The charge curves are used only while charging with a positive current. Example discharging at
// −300 mA and 3400 mV: low ≈ 25.4, high ≈ 34.6 and the weight is 0, so 25 %. At 0 mA the weight is
// −300/2200 and the result drops to 24 %.
uint8_t power_get_battery_charge(uint32_t voltage_mv, int32_t current_ma, bool is_charging) {
    const bool charge_curves = is_charging && current_ma > 0;
    const float low = get_percent(charge_curves ? vbat_charge_low : vbat_load_low, voltage_mv);
    const float high = get_percent(charge_curves ? vbat_charge_high : vbat_load_high, voltage_mv);
    const float current = std::fabs(static_cast<float>(current_ma));
    float percent = low + (high - low) * (current - kLowCurrentMa) / kCurrentSpanMa;
    if(percent > 100.0f) percent = 100.0f;
    if(percent < 0.0f) percent = 0.0f;
    // Truncates, so 25.9 is reported as 25.
    return static_cast<uint8_t>(static_cast<uint32_t>(percent));
}

void power_process_battery_state(Power* power, float voltage_mv, bool is_charging) {
    power_battery_state_transition(power, next_state(power->battery_state, voltage_mv, is_charging));
}

void power_publish(Power* power, PowerEventType type) {
    const PowerEvent event = {type};
    vesk_pubsub_publish(power->event_pubsub, &event);
}

} // extern "C"
