#include "vesk_hal_power.h"

#include <vesk/core/vesk_kernel.h>

#include "gpio/vesk_hal_resources.h"
#include "vesk_hal_cortex.h"

namespace {

constexpr uint32_t kResetPulseMs = 20;
constexpr uint32_t kStrapHoldAfterResetMs = 150;

VeskHalPower vesk_hal_power = {.insomnia = 0};

} // namespace

extern "C" {

bool vesk_hal_power_sleep_available(void) {
    return vesk_hal_power.insomnia == 0;
}

void vesk_hal_power_reset(void) {
    vesk_hal_cortex_system_reset();
    // The reset request takes effect at once; nothing runs after it.
    while(true) {}
}

void vesk_hal_power_reset_917(bool to_dfu) {
    // Levels first, then the modes: the lines never glitch low on their way to outputs.
    vesk_hal_gpio_write(&gpio_917_swo, true);
    vesk_hal_gpio_write(&gpio_917_rst, true);
    vesk_hal_gpio_init_simple(&gpio_917_swo, GpioModeOutputPushPull);
    vesk_hal_gpio_init_simple(&gpio_917_rst, GpioModeOutputPushPull);

    if(to_dfu) vesk_hal_gpio_write(&gpio_917_swo, false);
    vesk_hal_gpio_write(&gpio_917_rst, false);
    vesk_delay_ms(kResetPulseMs);
    vesk_hal_gpio_write(&gpio_917_rst, true);
    // The Si917 samples the strap after it leaves reset.
    if(to_dfu) vesk_delay_ms(kStrapHoldAfterResetMs);

    vesk_hal_gpio_init_simple(&gpio_917_swo, GpioModeAnalog);
    vesk_hal_gpio_init_simple(&gpio_917_rst, GpioModeAnalog);
}

} // extern "C"
