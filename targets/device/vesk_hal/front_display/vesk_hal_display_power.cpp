#include "vesk_hal_display_power.h"

#include <vesk/core/vesk_common_defines.h>
#include <vesk_hal_resources.h>

namespace {

const GpioPin* const pin = &gpio_front_display_power_en;

GpioExtiCallback edge_callback = nullptr;
void* edge_context = nullptr;

void on_edge(void*) {
    if(edge_callback != nullptr) edge_callback(edge_context);
}

} // namespace

extern "C" {

void vesk_hal_display_power_pin_init(void) {
    edge_callback = nullptr;
    edge_context = nullptr;
    // Both edges, with pull-up: the pin's line is routed here with its triggers. A pin whose
    // masked line changes mode loses its triggers, so the line is unmasked (through the pin
    // driver's callback) while the pin becomes an output, and masked again afterwards.
    vesk_hal_gpio_init(pin, GpioModeInterruptRiseFall, GpioPullUp, GpioSpeedLow);
    vesk_hal_gpio_add_int_callback(pin, on_edge, nullptr);
    vesk_hal_gpio_init(pin, GpioModeOutputPushPull, GpioPullUp, GpioSpeedLow);
    vesk_hal_gpio_disable_int_callback(pin);
}

void vesk_hal_display_power_enable(void) {
    vesk_hal_gpio_write(pin, true);
}

void vesk_hal_display_power_disable(void) {
    vesk_hal_gpio_write(pin, false);
}

bool vesk_hal_display_power_pin_read(void) {
    return vesk_hal_gpio_read(pin);
}

void vesk_hal_display_power_pin_attach_callback(GpioExtiCallback callback, void* context) {
    {
        vesk::CriticalSection critical;
        edge_callback = callback;
        edge_context = context;
    }
    vesk_hal_display_power_pin_interrupt_enable();
}

void vesk_hal_display_power_pin_interrupt_enable(void) {
    vesk_hal_gpio_disable_int_callback(pin);
    vesk_hal_gpio_enable_int_callback(pin);
}

void vesk_hal_display_power_pin_interrupt_disable(void) {
    vesk_hal_gpio_disable_int_callback(pin);
}

} // extern "C"
