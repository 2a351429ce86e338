#pragma once
// Reboots: through the charger, the microcontroller's reset, the Si917's reset lines, or the
// microcontroller's DFU boot loader.

#include "power.h"

#ifdef __cplusplus
extern "C" {
#endif

void power_handle_reboot(PowerRebootMode mode);

#ifdef __cplusplus
}
#endif
