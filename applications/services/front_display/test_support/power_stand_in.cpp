/*
 * Publishes one Power object as the "power" record, whose battery-ready flag starts true and is
 * changed only through the setter, which is read by power_is_battery_ready.
 */
#include "power_stand_in.h"

#include <power.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_record.h>
#include <vesk/core/vesk_semaphore.h>

struct Power {
    bool battery_ready;
};

namespace {

Power stand_in = {true};

} // namespace

extern "C" {

bool power_is_battery_ready(Power* power) {
    vesk_check(power != nullptr);
    return power->battery_ready;
}

void power_stand_in_set_battery_ready(bool ready) {
    stand_in.battery_ready = ready;
}

int32_t power_stand_in_srv(void*) {
    vesk_record_create("power", &stand_in);
    // Nothing else can release this local semaphore, so the thread stays blocked and the record
    // stays published.
    VeskSemaphore* never = vesk_semaphore_alloc(1, 0);
    while(true) vesk_semaphore_acquire(never, VeskWaitForever);
}

} // extern "C"
