// The power service: brings the charger up, then once a second reads its status, faults and
// measurements, filters the battery voltage, derives charge and battery state and publishes
// what changed; serves requests, the charger's interrupt line and the USB PD sink's events,
// all on its own thread.

#include <cinttypes>
#include <cstring>

#include <dsp.h>
#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_event_loop_timer.h>
#include <vesk/core/vesk_kernel.h>
#include <vesk/core/vesk_log.h>
#include <vesk/core/vesk_memmgr.h>
#include <vesk/core/vesk_record.h>
#include <vesk_hal_gpio.h>
#include <vesk_hal_i2c_config.h>
#include <vesk_hal_power.h>
#include <vesk_hal_resources.h>

#include "power_i.h"
#include "power_reboot.h"

#define TAG POWER_TAG

namespace {

// Volts and amperes with three decimals from whole millivolts and milliamperes, without the
// C library's floating-point formatting (the image's small C library has none).
#define MILLI_FORMAT "%lu.%03lu"
// Expands to two printf arguments, the whole part and the three-digit remainder, for MILLI_FORMAT.
// For example, 1500 gives 1 and 500 and prints "1.500", and 9000 prints "9.000". The argument is
// evaluated twice, so it must have no side effects.
#define MILLI(value) static_cast<unsigned long>((value) / 1000), static_cast<unsigned long>((value) % 1000)

// Below this the filter has no history yet (the first reading).
constexpr float kFilterStartMv = 2500.0f;
// Weight passed to dsp_low_pass, together with the new reading and the previous filtered voltage.
constexpr float kFilterAlpha = 0.9f;

// The charger's bus handle, held for one group of accesses.
class ChargerBus {
public:
    // The bus is held from construction to destruction. The brace scopes around each ChargerBus
    // therefore decide how long other bus users wait.
    ChargerBus() { vesk_hal_i2c_acquire(&vesk_hal_i2c_handle_1); }
    ~ChargerBus() { vesk_hal_i2c_release(&vesk_hal_i2c_handle_1); }
    // Copying is deleted so each acquire gets exactly one release.
    ChargerBus(const ChargerBus&) = delete;
    ChargerBus& operator=(const ChargerBus&) = delete;
    VeskHalI2cBusHandle* handle() const { return &vesk_hal_i2c_handle_1; }
};

// Counts five charge states as charging. Termination and every other value count as not charging,
// and termination is reported separately through is_full_charged.
bool charge_stat_is_charging(uint8_t stat) {
    switch(stat) {
    case Bq25798ChargerStatusChargeStatTrickle:
    case Bq25798ChargerStatusChargeStatPreCharge:
    case Bq25798ChargerStatusChargeStatFast:
    case Bq25798ChargerStatusChargeStatTaper:
    case Bq25798ChargerStatusChargeStatTopOff:
        return true;
    default:
        return false;
    }
}

// Past pre-charge: the battery can take what a USB PD contract brings.
bool charge_stat_allows_pd(uint8_t stat) {
    // Unlike charge_stat_is_charging, this also accepts Termination but rejects Trickle and
    // PreCharge.
    return stat == Bq25798ChargerStatusChargeStatFast || stat == Bq25798ChargerStatusChargeStatTaper ||
           stat == Bq25798ChargerStatusChargeStatTopOff || stat == Bq25798ChargerStatusChargeStatTermination;
}

// Identification, register reset and configuration; false when the chip does not answer as
// a BQ25798.
bool power_charger_configure(Power* power, VeskHalI2cBusHandle* handle) {
    // charger_alive records the identification result. power_update_info reads this flag to decide
    // when a charger that answers again needs recovery.
    power->state.charger_alive = bq25798_init(handle);
    if(!power->state.charger_alive) return false;
    VESK_LOG_I(TAG, "Charger is ready");
    bq25798_reset(handle);
    // The reset comes before the configuration, so every limit written afterwards must be set
    // again after any later reset.
    bq25798_set_cfg(handle);
    return true;
}

void power_set_battery_limits(Power* power, VeskHalI2cBusHandle* handle) {
    bq25798_set_charge_current_limit(handle, power->charger_current_limit);
    bq25798_set_charge_voltage_limit(handle, POWER_CHARGE_VOLTAGE_LIMIT_MV);
}

// A charger that answers again may have lost its registers: it gets everything the service
// had set.
bool power_charger_recover(Power* power, VeskHalI2cBusHandle* handle) {
    if(!power_charger_configure(power, handle)) return false;
    // The limits come after power_charger_configure because its register reset would undo them.
    power_set_battery_limits(power, handle);
    bq25798_set_input_current_limit(handle, power->input_current_limit);
    // Only a disabled state is written back; an enabled charger gets no explicit enable.
    if(!power->charger_enabled) bq25798_charge_enable(handle, false);
    return true;
}

void power_update_info(Power* power) {
    Bq25798ChargerStatus status{};
    Bq25798ChargerFault fault{};
    Bq25798AdcValues adc{};
    {
        ChargerBus bus;
        // The reads short-circuit, so the first failed read skips the rest.
        const bool read = bq25798_get_charger_status(bus.handle(), &status) &&
                          bq25798_get_charger_fault(bus.handle(), &fault) && bq25798_get_adc_values(bus.handle(), &adc);
        if(!read) {
            // The service keeps its last readings and tries again on the next tick.
            if(power->state.charger_alive) VESK_LOG_E(TAG, "Charger is not responding");
            power->state.charger_alive = false;
            return;
        }
        // Recovery runs while the bus is still held. If it fails, this tick's readings are dropped
        // and charger_alive stays false for the next attempt.
        if(!power->state.charger_alive && !power_charger_recover(power, bus.handle())) return;
    }
    PowerInfo& info = power->info;
    info.debug.charger_status = status;
    info.debug.charger_fault = fault;

    // Events are published only on edges of vbat_present_stat, so a steady state publishes
    // nothing.
    if(!power->state.battery_ready && status.vbat_present_stat) {
        power->state.battery_ready = true;
        power_publish(power, PowerEventBatteryPresent);
        VESK_LOG_I(TAG, "Battery is ready");
    } else if(power->state.battery_ready && !status.vbat_present_stat) {
        power->state.battery_ready = false;
        power_publish(power, PowerEventBatteryNotPresent);
        VESK_LOG_I(TAG, "Battery is not present");
    }
    power->state.usb_connected = status.vbus_present;

    const float raw_mv = static_cast<float>(adc.bat_v);
    // The 0 that power_run stores, or any filtered value under 2500 mV, makes the raw reading the
    // new filtered value. For example, 0 followed by a reading of 3900 gives 3900 directly.
    info.voltage_battery =
        info.voltage_battery < kFilterStartMv ? raw_mv : dsp_low_pass(raw_mv, info.voltage_battery, kFilterAlpha);

    const bool is_charging = charge_stat_is_charging(status.chg_stat);
    if(is_charging != info.is_charging) {
        info.is_charging = is_charging;
        power_publish(power, PowerEventChargingStateUpdate);
    }

    // The event compares the raw voltage's charge with the stored one, which is the filtered
    // voltage's charge of the previous update.
    const uint8_t raw_charge = power_get_battery_charge(adc.bat_v, adc.bat_i, is_charging);
    if(raw_charge != info.charge) {
        info.charge = raw_charge;
        power_publish(power, PowerEventChargeAmountUpdate);
    }

    info.is_full_charged = status.chg_stat == Bq25798ChargerStatusChargeStatTermination;
    info.current_battery = adc.bat_i;
    info.current_usb = adc.usb_i;
    info.voltage_usb = adc.usb_v;
    info.temperature_charger = adc.temp_charger;
    info.temperature_battery = adc.temp_bat_pct;

    // This overwrites the raw charge stored above without publishing. The next update's event
    // compares against this filtered value.
    info.charge = power_get_battery_charge(static_cast<uint32_t>(info.voltage_battery), adc.bat_i, is_charging);

    info.charge_ilim_usb = power->input_current_limit;
    info.charge_ilim_battery = power->charger_current_limit;
    info.charge_enabled = power->charger_enabled;

    // pd_initialized makes the start happen once. Only power_run clears the flag.
    if(charge_stat_allows_pd(status.chg_stat) && !power->state.pd_initialized) {
        VESK_LOG_I(TAG, "Initializing USB PD");
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }

    // Battery state processing gets the filtered voltage, not the raw reading.
    power_process_battery_state(power, info.voltage_battery, is_charging);
}

// Registered as the event loop's tick in power_alloc, so it runs every POWER_TICK_MS on the
// service thread.
void power_tick_callback(void* context) {
    power_update_info(static_cast<Power*>(context));
}

void power_print_interrupt_flags(uint32_t flags) {
    // Indexed by bit number; null entries are bits that are not logged.
    static constexpr const char* kLines[32] = {
        "\tVbus present",
        "\tAC1 present",
        "\tAC2 present",
        "\tPower good",
        "\tPoor source",
        "\tWatchdog",
        "\tVindpm Votg",
        "\tIindpm Iotg",
        "\tBC1.2 done",
        "\tVbat present",
        "\tThermal regulation",
        nullptr,
        "\tVbus status",
        nullptr,
        "\tICO status",
        "\tCharge status",
        "\tTop off timer",
        "\tPre charge timer",
        "\tTrickle charge timer",
        "\tFast charge timer",
        "\tVsys min regulation",
        "\tADC done",
        "\tDP DM done",
        nullptr,
        "\tThermal shutdown",
        "\tThermal warm",
        "\tThermal cool",
        "\tThermal cold",
        "\tVbat OTG low",
        nullptr,
        nullptr,
        nullptr,
    };
    VESK_LOG_D(TAG, "Charger Interrupt flags: %08" PRIX32, flags);
    // For example, flags 0x201 log bit 0 "Vbus present" and bit 9 "Vbat present".
    for(uint32_t bit = 0; bit < 32; bit++) {
        if((flags & (1u << bit)) && kLines[bit] != nullptr) VESK_LOG_D(TAG, "%s", kLines[bit]);
    }
}

void power_on_interrupt(VeskSemaphore* semaphore, void* context) {
    Power* power = static_cast<Power*>(context);
    // The event loop calls this only when the semaphore is signalled, so a zero-timeout acquire is
    // expected to succeed.
    vesk_check(vesk_semaphore_acquire(semaphore, 0) == VeskStatusOk);
    ChargerBus bus;
    uint32_t flags = 0;
    bq25798_get_charger_irq_flags(bus.handle(), &flags);
    power_print_interrupt_flags(flags);
    Bq25798ChargerStatus status{};
    bq25798_get_charger_status(bus.handle(), &status);
    if(flags & Bq25798ChargerFlagVbusPresent) {
        const bool vbus = status.vbus_present;
        // Every VBUS interrupt with VBUS present rewrites the stored input current limit to the
        // charger.
        if(vbus) bq25798_set_input_current_limit(bus.handle(), power->input_current_limit);
        // The event is published only when the state differs from what the tick or an earlier
        // interrupt recorded.
        if(vbus != power->state.usb_connected) power_publish(power, PowerEventUsbConnectionStateUpdate);
        power->state.usb_connected = vbus;
    }
    // The ADC is enabled at the end of every interrupt, whatever the flags were.
    bq25798_adc_enable(bus.handle(), true);
}

// Runs from the GPIO interrupt and only signals the semaphore. All bus work happens in
// power_on_interrupt on the service's event loop.
void power_gpio_callback(void* context) {
    vesk_check(context);
    vesk_semaphore_release(static_cast<Power*>(context)->gpio_semaphore);
}

void power_handle_shutdown(bool shutdown) {
    ChargerBus bus;
    // true selects shutdown and false selects power-off. The Off message passes false.
    bq25798_power_switch(bus.handle(), shutdown ? Bq25798PowerShutdown : Bq25798PowerOff);
}

void power_dump_pd_capabilities(const PowerUsbPdCapability& caps) {
    VESK_LOG_I(TAG, "PD Capabilities: %u (default " MILLI_FORMAT "A)", static_cast<unsigned>(caps.cap_number),
               MILLI(caps.passive_mode_current));
    // Fixed entries print only their maximum voltage, while PPS entries print the range.
    for(size_t i = 0; i < caps.cap_number; i++) {
        const PowerPdCapability& cap = caps.cap[i];
        if(cap.is_fixed) {
            VESK_LOG_I(TAG, "[%u] fixed " MILLI_FORMAT "V " MILLI_FORMAT "A", cap.pdo_id, MILLI(cap.voltage_max),
                       MILLI(cap.current_max));
        } else {
            VESK_LOG_I(TAG, "[%u] PPS " MILLI_FORMAT "-" MILLI_FORMAT "V " MILLI_FORMAT "A", cap.pdo_id,
                       MILLI(cap.voltage_min), MILLI(cap.voltage_max), MILLI(cap.current_max));
        }
    }
}

void power_handle_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    VESK_LOG_I(TAG, "USB PD Mode: " MILLI_FORMAT "V " MILLI_FORMAT "A", MILLI(voltage_mv), MILLI(current_ma));
    PowerUsbPdCapability caps;
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    power_dump_pd_capabilities(caps);

    PowerPdInfo& pd = power->pd_info;
    pd.voltage_set = voltage_mv;
    pd.current_max = current_ma;
    pd.cc_line = caps.cc_line;
    pd.cap_id = caps.cap_id_current;
    pd.passive_mode_current = caps.passive_mode_current;
    pd.cap_number = static_cast<uint8_t>(caps.cap_number);
    // Copies cap_number entries of caps.cap into the stored PD info.
    std::memcpy(pd.cap, caps.cap, sizeof(PowerPdCapability) * caps.cap_number);

    // A 5 V contract with more than one offered capability, once PD has been started, triggers a
    // request for 9000 mV.
    if(voltage_mv == 5000 && caps.cap_number > 1 && power->state.pd_initialized) {
        power_usb_pd_request_power(power->usb_pd, 9000, 0);
    }
    // The contract's current becomes the stored input limit. The interrupt handler and recovery
    // later rewrite this same value, so a 2000 mA contract keeps the charger at 2000 mA.
    power->input_current_limit = current_ma;
    ChargerBus bus;
    bq25798_set_input_current_limit(bus.handle(), current_ma);
}

void power_message_callback(VeskMessageQueue* queue, void* context) {
    Power* power = static_cast<Power*>(context);
    PowerMessage msg;
    // Each call takes exactly one message, since the event loop calls it once per queued item.
    vesk_check(vesk_message_queue_get(queue, &msg, 0) == VeskStatusOk);
    switch(msg.type) {
    case PowerMessageTypeOff:
        power_handle_shutdown(false);
        break;
    case PowerMessageTypeReboot:
        power_handle_reboot(msg.reboot_mode);
        break;
    case PowerMessageTypeGetInfo:
        // Replies are written through pointers the sender supplies in the message.
        vesk_check(msg.power_info);
        *msg.power_info = power->info;
        break;
    case PowerMessageTypeIsUsbConnected:
        vesk_check(msg.param_bool);
        *msg.param_bool = power->state.usb_connected;
        break;
    case PowerMessageTypeIsBatteryReady:
        vesk_check(msg.param_bool);
        *msg.param_bool = power->state.battery_ready;
        break;
    case PowerMessageTypeChargeEnable: {
        vesk_check(msg.param_bool);
        // Stored before writing so recovery can restore a disabled charger.
        power->charger_enabled = *msg.param_bool;
        ChargerBus bus;
        bq25798_charge_enable(bus.handle(), power->charger_enabled);
        break;
    }
    case PowerMessageTypeSetChargeCurrent: {
        vesk_check(msg.param_int);
        // Stored so power_set_battery_limits and recovery reapply the same value.
        power->charger_current_limit = static_cast<uint32_t>(*msg.param_int);
        ChargerBus bus;
        bq25798_set_charge_current_limit(bus.handle(), power->charger_current_limit);
        break;
    }
    case PowerMessageTypePdGetInfo:
        vesk_check(msg.pd_info);
        *msg.pd_info = power->pd_info;
        break;
    case PowerMessageTypePdRequest:
        vesk_check(msg.param_int);
        // A request without a ready battery or a started PD is dropped silently. The sender is
        // still released below.
        if(power->state.battery_ready && power->state.pd_initialized) {
            power_usb_pd_request_power(power->usb_pd, static_cast<uint32_t>(*msg.param_int), 0);
        }
        break;
    case PowerMessageTypeUsbPdUpdate:
        power_handle_pd_update(power, msg.pd_mode.voltage, msg.pd_mode.current);
        break;
    default:
        vesk_crash("Unknown power message");
    }
    // Set after every handled type, so a sender waiting on bit 1 resumes once the reply fields are
    // filled.
    if(msg.lock != nullptr) vesk_event_flag_set(msg.lock, 1);
}

} // namespace

extern "C" {

// Only allocates and subscribes. No subscribed callback or tick runs until power_run starts the
// loop.
Power* power_alloc(void) {
    auto* power = static_cast<Power*>(malloc(sizeof(Power)));
    power->event_loop = vesk_event_loop_alloc();
    power->gpio_semaphore = vesk_semaphore_alloc(1, 0);
    power->message_queue = vesk_message_queue_alloc(POWER_QUEUE_LENGTH, sizeof(PowerMessage));
    power->input_current_limit = POWER_INPUT_CURRENT_LIMIT_START_MA;
    power->charger_current_limit = POWER_CHARGE_CURRENT_LIMIT_START_MA;
    power->charger_enabled = true;
    power->state.battery_ready = false;
    power->info.is_charging = false;
    power->info.charge = 0;
    vesk_event_loop_subscribe_message_queue(power->event_loop, power->message_queue, VeskEventLoopEventIn,
                                            power_message_callback, power);
    VeskMessageQueue* pd_queue = nullptr;
    // The PD module returns its own queue through the out parameter. Its messages are handled on
    // this same loop.
    power->usb_pd = power_usb_pd_alloc(&pd_queue);
    vesk_event_loop_subscribe_message_queue(power->event_loop, pd_queue, VeskEventLoopEventIn, power_usb_pd_msg_handler,
                                            power->usb_pd);
    vesk_event_loop_tick_set(power->event_loop, POWER_TICK_MS, power_tick_callback, power);
    power->event_pubsub = vesk_pubsub_alloc();
    return power;
}

void power_run(Power* power) {
    VESK_LOG_I(TAG, "Configuring interrupt source");
    // The semaphore subscription comes before the GPIO interrupt is enabled, so an early interrupt
    // is not lost.
    vesk_event_loop_subscribe_semaphore(power->event_loop, power->gpio_semaphore, VeskEventLoopEventIn,
                                        power_on_interrupt, power);
    vesk_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
    vesk_hal_gpio_add_int_callback(&gpio_bq25798_irq, power_gpio_callback, power);

    VESK_LOG_I(TAG, "Initializing charger");
    {
        ChargerBus bus;
        // An absent charger is only logged. charger_alive stays false, and each tick keeps trying
        // its reads.
        if(!power_charger_configure(power, bus.handle())) VESK_LOG_E(TAG, "Charger is absent");

        Bq25798ChargerStatus status{};
        bq25798_get_charger_status(bus.handle(), &status);
        power->state.usb_connected = status.vbus_present;
        // Sets the initial battery state and publishes it once. Afterwards power_update_info
        // publishes only changes.
        power->state.battery_ready = status.vbat_present_stat;
        if(status.vbat_present_stat) {
            power_publish(power, PowerEventBatteryPresent);
            VESK_LOG_I(TAG, "Battery is present");
        } else {
            power_publish(power, PowerEventBatteryNotPresent);
            VESK_LOG_I(TAG, "Battery is not present");
        }
        power->state.pd_initialized = false;
        // Zero forces the first tick to take the raw battery reading instead of filtering.
        power->info.voltage_battery = 0;
        power_set_battery_limits(power, bus.handle());
    }

    // The record appears only after the charger setup, and the call to run the loop does not
    // return while the service runs.
    vesk_record_create(RECORD_POWER, power);
    VESK_LOG_I(TAG, "Running event loop");
    vesk_event_loop_run(power->event_loop);
}

// The context is unused, and 0 is returned only after the event loop returns.
int32_t power_srv_app(void* context) {
    (void)context;
    Power* power = power_alloc();
    power_run(power);
    return 0;
}

VeskPubSub* power_get_pubsub(Power* power) {
    vesk_check(power);
    return power->event_pubsub;
}

} // extern "C"
