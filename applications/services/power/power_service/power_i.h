#pragma once
// Inside the power service: its record and the parts shared between its files.

#include <vesk/core/vesk_event_loop.h>
#include <vesk/core/vesk_message_queue.h>
#include <vesk/core/vesk_pubsub.h>
#include <vesk/core/vesk_semaphore.h>

#include "power.h"
#include "power_usb_pd.h"

#ifdef __cplusplus
extern "C" {
#endif

#define POWER_TAG "Power"
#define POWER_QUEUE_LENGTH 4
#define POWER_TICK_MS 1000
#define POWER_INPUT_CURRENT_LIMIT_START_MA 500
#define POWER_CHARGE_CURRENT_LIMIT_START_MA 1500
#define POWER_CHARGE_VOLTAGE_LIMIT_MV 4200

struct Power {
    VeskEventLoop* event_loop;
    VeskMessageQueue* message_queue;
    VeskSemaphore* gpio_semaphore;
    PowerUsbPd* usb_pd;
    VeskPubSub* event_pubsub;
    struct {
        bool charger_alive;
        bool battery_ready;
        bool usb_connected;
        bool pd_initialized;
    } state;
    PowerInfo info;
    PowerPdInfo pd_info;
    uint32_t input_current_limit;
    uint32_t charger_current_limit;
    bool charger_enabled;
    PowerBatteryState battery_state;
};

Power* power_alloc(void);
// Brings the charger up, publishes the record and runs the loop; never returns.
void power_run(Power* power);

// The battery state machine for the filtered voltage, with its events.
void power_process_battery_state(Power* power, float voltage_mv, bool is_charging);
void power_publish(Power* power, PowerEventType type);

#ifdef __cplusplus
}
#endif
