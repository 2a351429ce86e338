#pragma once
// The front matrix's power line (PB12): an output that switches the matrix's supply, whose
// edges, whoever causes them, reach a callback so the front display service follows the line.

#include <stdbool.h>

#include <vesk_hal_gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

// The line as an output with pull-up, its edges routed to the callback below; disarmed.
void vesk_hal_display_power_pin_init(void);
void vesk_hal_display_power_enable(void);
void vesk_hal_display_power_disable(void);
bool vesk_hal_display_power_pin_read(void);
// Registers the edge callback (interrupt context, once per edge) and arms it.
void vesk_hal_display_power_pin_attach_callback(GpioExtiCallback callback, void* context);
// Arming drops edges that came while disarmed.
void vesk_hal_display_power_pin_interrupt_enable(void);
void vesk_hal_display_power_pin_interrupt_disable(void);

#ifdef __cplusplus
}
#endif
