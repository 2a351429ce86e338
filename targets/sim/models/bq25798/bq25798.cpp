// The BQ25798 charger as its I2C registers show it: configuration registers with their
// defaults, status and fault registers derived from a battery and an input set by tests
// (or scripted on virtual time), flags that every status change sets and reading clears, an
// interrupt pulse for each unmasked flag, the ADC's registers following the measurements
// while the ADC runs, the register reset, and the ship-FET control acting on the system
// supply. The chip is outside the microcontroller: its state survives the CPU's resets.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../../../../lib/drivers/bq25798/bq25798_regs.h"
#include "vesk_sim.h"
#include "vesk_sim_bq25798.h"
#include "vesk_sim_gpio.h"
#include "vesk_sim_i2c.h"

namespace {

// The interrupt line is port index 2, pin 0; the model only drives it low for a pulse and
// otherwise hands it back to the board's pull-up.
constexpr uint8_t kIntPort = 2; // PC0
constexpr uint8_t kIntPin = 0;
// Each pulse holds the line low for 256 µs; a shutdown or ship-mode request acts after 10 s,
// unless bit 0 of the control value asks for no delay (see write_register).
constexpr uint64_t kIntPulseNs = 256000;
constexpr uint64_t kShipFetDelayNs = 10000000000ull; // without SDRV_DLY
// status_of and update_adc both compare vbus_mv against this, so 3499 mV reports no input, IBUS 0
// and charge status 0, while 3500 mV reports an input.
constexpr uint16_t kVbusPresentMv = 3500;

// Register values after power-on and after REG_RST (the status, flag and ADC registers are
// the chip's own and are not reset).
constexpr std::array<std::pair<uint8_t, uint8_t>, 22> kDefaults = {{
    {0x00, 0x0C}, {0x01, 0x01}, {0x02, 0xA4}, {0x03, 0x00}, {0x04, 0x64}, {0x05, 0x24}, {0x06, 0x01}, {0x07, 0x2C},
    {0x08, 0xC3}, {0x09, 0x05}, {0x0A, 0x23}, {0x0E, 0x3D}, {0x0F, 0xA2}, {0x10, 0x85}, {0x11, 0x00}, {0x13, 0x3D},
    {0x14, 0x16}, {0x17, 0x7A}, {0x18, 0x54}, {0x2E, 0x30}, {0x47, 0x00}, {0x48, 0x19},
}};

// Writes to these registers are dropped by write_register: the status, fault and flag block from
// REG1B to 0x27, the ADC results from REG31 to 0x46, and the part information.
// vesk_sim_bq25798_poke still reaches them.
bool read_only(uint8_t reg) {
    return (reg >= BQ25798_REG1B_CHARGER_STATUS && reg <= 0x27) || (reg >= BQ25798_REG31_IBUS_ADC && reg <= 0x46) ||
           reg == BQ25798_REG48_PART_INFORMATION;
}

struct Model {
    // The chip's register file, indexed by the 8-bit register address, so every pointer value
    // names an entry.
    std::array<uint8_t, 256> regs{};
    VeskSimBq25798Battery battery{};
    // Register for the next data byte; it advances by one per byte and, being 8-bit, wraps from
    // 0xFF to 0x00.
    uint8_t pointer = 0;
    // Set by a write transfer's start so its first byte loads the pointer instead of writing a
    // register.
    bool pointer_next = false;
    bool responding = true;
    VeskSimBq25798Supply supply = VeskSimBq25798SupplyOn;
    // power_resets counts mode-3 switches; interrupts counts pulses, not flags, since one pulse
    // can cover several flags.
    uint32_t power_resets = 0;
    uint32_t interrupts = 0;
    bool int_low = false;
    std::vector<VeskSimBq25798Step> script;
    // next_step indexes the first step not yet applied; each step's at_ms counts from
    // script_start_ns.
    size_t next_step = 0;
    uint64_t script_start_ns = 0;
    // Ids of the pending script step and ship-FET switch, 0 when none is pending, so a newer
    // request can cancel the older one.
    VeskSimActionId script_action = 0;
    VeskSimActionId switch_action = 0;
};

// attach replaces the whole model for a new world; a CPU reset goes through on_reset and keeps
// registers, battery and script.
Model model;

// Big-endian pair, as the ADC registers hold it: 3900 (0x0F3C) puts 0x0F at reg and 0x3C at reg +
// 1.
void put16(uint8_t reg, uint16_t value) {
    model.regs[reg] = static_cast<uint8_t>(value >> 8);
    model.regs[reg + 1] = static_cast<uint8_t>(value);
}

// Little-endian over four registers, regs[reg] in bits 0-7; this matches update, which puts byte i
// of the raised flags at REG22 + i, so flag and mask bits line up.
uint32_t le32(uint8_t reg) {
    uint32_t value = 0;
    for(int i = 3; i >= 0; i--) value = value << 8 | model.regs[reg + i];
    return value;
}

bool charging_enabled() {
    // Bit 5 of REG0F is the charge enable; status_of reports charge status 0 while it is clear.
    return (model.regs[BQ25798_REG0F_CHARGER_CONTROL_0] & (1u << 5)) != 0;
}

bool adc_running() {
    // Bit 7 of REG2E; while clear, update leaves the ADC registers at their last values.
    return (model.regs[BQ25798_REG2E_ADC_CONTROL] & 0x80u) != 0;
}

// One input test decides vbus_present, power_good and vbus_stat together; chg_stat takes the low
// three bits of the battery's charge_stat only with input, battery and charge enable all present.
// At most one TS bit is set, none for Normal.
Bq25798ChargerStatus status_of(const VeskSimBq25798Battery& b) {
    Bq25798ChargerStatus s{};
    const bool input = b.vbus_mv >= kVbusPresentMv;
    s.vbus_present = input;
    s.power_good = input;
    s.vbus_stat = input ? Bq25798ChargerStatusVbusStatUnknownAdapter : Bq25798ChargerStatusVbusStatNoInput;
    s.chg_stat = input && b.present && charging_enabled() ? b.charge_stat & 7u : 0;
    s.vbat_present_stat = b.present;
    s.ts_cold_stat = b.ts == VeskSimBq25798TsCold;
    s.ts_cool_stat = b.ts == VeskSimBq25798TsCool;
    s.ts_warm_stat = b.ts == VeskSimBq25798TsWarm;
    s.ts_hot_stat = b.ts == VeskSimBq25798TsHot;
    return s;
}

// The status struct read as raw bits, the same image update copies to REG1B, so old and new status
// compare with one XOR.
uint64_t bits_of(const Bq25798ChargerStatus& s) {
    uint64_t value = 0;
    std::memcpy(&value, &s, sizeof(s));
    return value;
}

// The flags a change of the status bits sets.
uint32_t flags_for(uint64_t changed) {
    struct Rule {
        uint64_t status;
        uint32_t flag;
    };
    // Each rule maps a mask of status bits to one flag: a change in any bit of a multi-bit field,
    // such as any of the four bits in 0xF << 9, raises that field's single flag.
    static constexpr Rule kRules[] = {
        {1ull << 0, Bq25798ChargerFlagVbusPresent},  {1ull << 3, Bq25798ChargerFlagPowerGood},
        {0xFull << 9, Bq25798ChargerFlagVbusStatus}, {7ull << 13, Bq25798ChargerFlagChargeStatus},
        {1ull << 16, Bq25798ChargerFlagVbatPresent}, {1ull << 32, Bq25798ChargerFlagTsHot},
        {1ull << 33, Bq25798ChargerFlagTsWarm},      {1ull << 34, Bq25798ChargerFlagTsCool},
        {1ull << 35, Bq25798ChargerFlagTsCold},
    };
    uint32_t flags = 0;
    for(const Rule& rule : kRules) {
        if(changed & rule.status) flags |= rule.flag;
    }
    return flags;
}

void release_int(void*) {
    // Also called from on_reset, because the scheduled release does not outlive the reset.
    model.int_low = false;
    vesk_sim_gpio_set_external(kIntPort, kIntPin, VeskSimGpioExternalPullUp);
}

void pulse_int() {
    if(model.int_low) return; // one pulse covers what comes during it
    model.int_low = true;
    // Counted per pulse: flags raised while the line is already low add no pulse and no count.
    model.interrupts++;
    vesk_sim_gpio_set_external(kIntPort, kIntPin, VeskSimGpioExternalLow);
    vesk_sim_schedule_ns(kIntPulseNs, release_int, nullptr);
}

// IBUS reads 0 without input and VBAT 0 without a battery; a negative battery_ma is stored as its
// 16-bit two's complement; TS rounds to the nearest LSB, while TDIE truncates toward zero before
// the signed cast.
void update_adc() {
    const VeskSimBq25798Battery& b = model.battery;
    const bool input = b.vbus_mv >= kVbusPresentMv;
    put16(BQ25798_REG31_IBUS_ADC, input ? b.vbus_ma : 0);
    put16(0x33, static_cast<uint16_t>(b.battery_ma));
    put16(0x35, b.vbus_mv);
    put16(BQ25798_REG3B_VBAT_ADC, b.present ? b.battery_mv : 0);
    put16(0x3D, b.sys_mv);
    put16(0x3F, static_cast<uint16_t>(b.ts_percent / BQ25798_TS_PERCENT_PER_LSB + 0.5f));
    put16(0x41, static_cast<uint16_t>(static_cast<int16_t>(b.die_celsius / BQ25798_TDIE_CELSIUS_PER_LSB)));
}

// Status, faults and measurements from the battery and the settings; flags for what changed.
void update(bool set_flags) {
    const Bq25798ChargerStatus status = status_of(model.battery);
    uint64_t old_bits = 0;
    // The old bits come from the registers, not from the battery, so a poke to the status
    // registers changes what counts as a change.
    std::memcpy(&old_bits, &model.regs[BQ25798_REG1B_CHARGER_STATUS], sizeof(status));
    std::memcpy(&model.regs[BQ25798_REG1B_CHARGER_STATUS], &status, sizeof(status));
    Bq25798ChargerFault fault{};
    // The fault register is rewritten whole each time: every fault bit but thermal shutdown reads
    // 0.
    fault.therm_shut = model.battery.thermal_shutdown;
    std::memcpy(&model.regs[BQ25798_REG20_FAULT_STATUS], &fault, sizeof(fault));
    if(adc_running()) update_adc();
    // attach passes false so the power-on status raises no flags.
    if(!set_flags) return;

    const uint32_t raised = flags_for(old_bits ^ bits_of(status));
    // Flags OR in and stay until a read clears them, so several changes before a read leave all
    // their flags set.
    for(int i = 0; i < 4; i++) model.regs[BQ25798_REG22_CHARGER_FLAG + i] |= static_cast<uint8_t>(raised >> (8 * i));
    // A set mask bit silences its flag. Example: VBUS going from 5000 mV to 0 flips vbus_present,
    // power_good, vbus_stat and chg_stat, raising four flags but one pulse.
    if(raised & ~le32(BQ25798_REG28_CHARGER_MASK)) pulse_int();
}

void reset_registers() {
    // Clears the configuration (0x00-0x1A) and mask/ADC-control (0x28-0x30) ranges before the
    // defaults, so a register without a default reads 0; status, flag and ADC results are
    // untouched.
    for(uint8_t reg = 0; reg < 0x1B; reg++) model.regs[reg] = 0;
    for(uint8_t reg = BQ25798_REG28_CHARGER_MASK; reg < 0x31; reg++) model.regs[reg] = 0;
    for(const auto& [reg, value] : kDefaults) model.regs[reg] = value;
}

void apply_switch(void*) {
    model.switch_action = 0;
    // Acts on the mode field (bits 1-2) as it stands when the delay ends: if it was cleared
    // meanwhile, nothing happens.
    const uint8_t control = model.regs[BQ25798_REG11_CHARGER_CONTROL_2];
    const uint8_t mode = (control >> 1) & 3u;
    if(mode == 0) return;
    model.regs[BQ25798_REG11_CHARGER_CONTROL_2] = control & ~0x06u; // back to idle
    // Mode 3 is counted as a power reset, mode 1 becomes shutdown, mode 2 ship mode; every nonzero
    // mode ends in a CPU reset request.
    if(mode == 3) {
        model.power_resets++;
    } else {
        model.supply = mode == 1 ? VeskSimBq25798SupplyShutdown : VeskSimBq25798SupplyShipMode;
    }
    vesk_sim_request_reset();
}

void write_register(uint8_t reg, uint8_t value) {
    if(read_only(reg)) return;
    switch(reg) {
    case BQ25798_REG09_TERMINATION_CONTROL:
        // Bit 6 resets the registers: the written value itself is not stored, REG09 takes its
        // default, and update(true) makes any status change the defaults cause show as flags.
        if(value & 0x40u) {
            reset_registers();
            update(true);
            return;
        }
        break;
    case BQ25798_REG10_CHARGER_CONTROL_1:
        value &= ~0x08u; // WD_RST reads back 0
        break;
    default:
        break;
    }
    model.regs[reg] = value;
    // A write with a nonzero mode field restarts the wait, cancelling a pending switch; bit 0 set
    // makes the delay 0.
    if(reg == BQ25798_REG11_CHARGER_CONTROL_2 && (value & 0x06u)) {
        if(model.switch_action) vesk_sim_cancel(model.switch_action);
        model.switch_action = vesk_sim_schedule_ns((value & 1u) ? 0 : kShipFetDelayNs, apply_switch, nullptr);
    }
    // Charge enable and ADC enable change what the status and ADC registers show, so they are
    // re-derived at once.
    if(reg == BQ25798_REG0F_CHARGER_CONTROL_0 || reg == BQ25798_REG2E_ADC_CONTROL) update(true);
}

uint8_t read_register(uint8_t reg) {
    const uint8_t value = model.regs[reg];
    // Reading a flag register clears it: the first read returns the flags, a second returns 0
    // unless a new change set them.
    if(reg >= BQ25798_REG22_CHARGER_FLAG && reg <= 0x27) model.regs[reg] = 0;
    return value;
}

// Not responding means no acknowledge. A write transfer's first byte is the register pointer; a
// read transfer continues from the current pointer.
bool on_start(void*, bool read) {
    if(!model.responding) return false;
    model.pointer_next = !read;
    return true;
}

bool on_write(void*, uint8_t byte) {
    if(!model.responding) return false;
    if(model.pointer_next) {
        model.pointer = byte;
        model.pointer_next = false;
    } else {
        write_register(model.pointer++, byte);
    }
    return true;
}

uint8_t on_read(void*) {
    // A silent chip returns 0xFF and leaves the pointer where it was.
    return model.responding ? read_register(model.pointer++) : 0xFF;
}

void on_stop(void*) {
    // A stop before any data byte leaves the pointer unchanged, and the next transfer starts
    // clean.
    model.pointer_next = false;
}

// script_due and schedule_script call each other.
void schedule_script();

// Applies every step already due, in order, each with its own update(true), so two steps due
// together both flag their changes; then schedules the next.
void script_due(void*) {
    model.script_action = 0;
    const uint64_t now = vesk_sim_now_ns();
    while(model.next_step < model.script.size() &&
          model.script_start_ns + uint64_t{model.script[model.next_step].at_ms} * 1000000u <= now) {
        model.battery = model.script[model.next_step++].battery;
        update(true);
    }
    schedule_script();
}

void schedule_script() {
    if(model.next_step >= model.script.size()) return;
    // Due time is absolute: start + at_ms × 1 000 000 ns. A step already past, as after a reset,
    // gets delay 0; once every step is applied nothing is scheduled.
    const uint64_t due = model.script_start_ns + uint64_t{model.script[model.next_step].at_ms} * 1000000u;
    const uint64_t now = vesk_sim_now_ns();
    model.script_action = vesk_sim_schedule_ns(due > now ? due - now : 0, script_due, nullptr);
}

// The CPU's reset drops every scheduled action: the line and the script go on from here.
void on_reset(void*) {
    // Zeroed because the actions these ids named are gone with the reset; cancelling them later
    // would name actions that no longer exist.
    model.switch_action = 0;
    model.script_action = 0;
    // A pending ship-FET switch is not rescheduled, so after a reset it does not take place.
    if(model.int_low) release_int(nullptr);
    schedule_script();
}

// Order matters: the default battery must be in place before update derives status, and
// update(false) keeps the power-on status from raising flags. The bus address is BQ25798_ADDRESS
// shifted right by one.
void attach() {
    model = Model{};
    vesk_sim_bq25798_default_battery(&model.battery);
    reset_registers();
    update(false);
    vesk_sim_gpio_set_external(kIntPort, kIntPin, VeskSimGpioExternalPullUp);
    const VeskSimI2cDevice device = {"bq25798", BQ25798_ADDRESS >> 1, nullptr, on_start, on_write, on_read, on_stop};
    vesk_sim_i2c_attach(VeskSimI2c1, &device);
    vesk_sim_on_reset(on_reset, nullptr);
}

} // namespace

extern "C" {

void vesk_sim_bq25798_default_battery(VeskSimBq25798Battery* out) {
    *out = VeskSimBq25798Battery{};
    // Mirrors the default board described in the header: battery present, fast charge, 5 V input.
    out->present = true;
    out->battery_mv = 3900;
    out->battery_ma = 1000;
    out->charge_stat = Bq25798ChargerStatusChargeStatFast;
    out->vbus_mv = 5000;
    out->vbus_ma = 870;
    out->sys_mv = 3950;
    out->die_celsius = 32.0f;
    out->ts_percent = 50.0f;
    out->ts = VeskSimBq25798TsNormal;
}

void vesk_sim_bq25798_set_battery(const VeskSimBq25798Battery* battery) {
    // Replaces the whole state; each reported status that differs from the registers raises its
    // flag.
    model.battery = *battery;
    update(true);
}

void vesk_sim_bq25798_get_battery(VeskSimBq25798Battery* out) {
    *out = model.battery;
}

void vesk_sim_bq25798_set_vbus(uint16_t vbus_mv) {
    // Only the input changes. Example: from 5000 mV to 0 reports no input and charge status 0,
    // flagging both.
    model.battery.vbus_mv = vbus_mv;
    update(true);
}

void vesk_sim_bq25798_script(const VeskSimBq25798Step* steps, size_t count) {
    // Cancels the old pending step first so it cannot fire on the new script; count 0 leaves an
    // empty script and nothing scheduled.
    if(model.script_action) vesk_sim_cancel(model.script_action);
    model.script_action = 0;
    model.script.assign(steps, steps + count);
    model.next_step = 0;
    model.script_start_ns = vesk_sim_now_ns();
    schedule_script();
}

void vesk_sim_bq25798_set_responding(bool responding) {
    // State and registers stay as they are while silent; only bus traffic stops.
    model.responding = responding;
}

uint8_t vesk_sim_bq25798_register(uint8_t reg) {
    // Raw view: unlike a bus read it does not clear flag registers.
    return model.regs[reg];
}

void vesk_sim_bq25798_poke(uint8_t reg, uint8_t value) {
    // Bypasses read_only and update: no status re-derivation, no flags, no pulse.
    model.regs[reg] = value;
}

VeskSimBq25798Supply vesk_sim_bq25798_supply(void) {
    return model.supply;
}

uint32_t vesk_sim_bq25798_power_resets(void) {
    return model.power_resets;
}

uint32_t vesk_sim_bq25798_interrupts(void) {
    return model.interrupts;
}

} // extern "C"

// After the pins and the bus it sits on.
VESK_SIM_MODEL(power_charger, attach)
