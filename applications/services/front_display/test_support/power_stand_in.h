#pragma once
// Test support (image code): a "power" record that answers what the front display service
// asks of the power service, for boards without the power service.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Whether the stand-in reports the battery ready; before the board starts.
void power_stand_in_set_battery_ready(bool ready);
// A service entry that publishes the record "power" and then waits for ever.
int32_t power_stand_in_srv(void* arg);

#ifdef __cplusplus
}
#endif
