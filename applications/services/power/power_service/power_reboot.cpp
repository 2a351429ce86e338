#include "power_reboot.h"

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_kernel.h>
#include <vesk/core/vesk_log.h>
#include <vesk_hal_i2c_config.h>
#include <vesk_hal_power.h>

namespace {

// The charger cuts the supply at once; still running after this means it did not.
constexpr uint32_t kHardwareResetWaitMs = 100;

[[noreturn]] void power_reboot_through_charger() {
    vesk_hal_i2c_acquire(&vesk_hal_i2c_handle_1);
    bq25798_power_switch(&vesk_hal_i2c_handle_1, Bq25798PowerReset);
    vesk_hal_i2c_release(&vesk_hal_i2c_handle_1);
    vesk_delay_ms(kHardwareResetWaitMs);
    vesk_crash("Should never happen");
}

} // namespace

extern "C" void power_handle_reboot(PowerRebootMode mode) {
    switch(mode) {
    case PowerRebootHardware:
        power_reboot_through_charger();
    case PowerRebootNormal:
        vesk_hal_power_reset_917(false);
        vesk_hal_power_reset();
    case PowerRebootNormalU5:
        vesk_hal_power_reset();
    case PowerRebootNormal917:
        vesk_hal_power_reset_917(false);
        break;
    case PowerRebootDfuU5:
        // The hardware layer's tear-down and its jump into the boot loader are not in this
        // build yet: the request is refused and the device runs on.
        VESK_LOG_E("Power", "DFU boot loader not reachable");
        break;
    case PowerRebootDfu917:
        vesk_hal_power_reset_917(true);
        break;
    default:
        vesk_crash("Unknown reboot mode");
    }
}
