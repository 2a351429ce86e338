// What other threads call: each call becomes a message for the service's thread.

#include <vesk/core/vesk_check.h>

#include "power_i.h"

extern "C" {

// Blocks twice: until the queue has room, then until the service sets bit 1 of the flag. The
// service writes the answer through param_bool into `ready` on this stack, so the flag is freed
// and `ready` read only after that wait.
bool power_is_battery_ready(Power* power) {
    vesk_check(power);
    bool ready = false;
    PowerMessage msg{};
    msg.type = PowerMessageTypeIsBatteryReady;
    msg.lock = vesk_event_flag_alloc();
    msg.param_bool = &ready;
    vesk_check(vesk_message_queue_put(power->message_queue, &msg, VeskWaitForever) == VeskStatusOk);
    vesk_event_flag_wait(msg.lock, 1, VeskFlagWaitAny, VeskWaitForever);
    vesk_event_flag_free(msg.lock);
    return ready;
}

// No lock is set, so the call returns once the message is queued, without waiting for the service
// to handle it.
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    vesk_check(power);
    PowerMessage msg{};
    msg.type = PowerMessageTypeUsbPdUpdate;
    msg.pd_mode.voltage = voltage_mv;
    msg.pd_mode.current = current_ma;
    vesk_check(vesk_message_queue_put(power->message_queue, &msg, VeskWaitForever) == VeskStatusOk);
}

} // extern "C"
