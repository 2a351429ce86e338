#pragma once
// Power: whether the core may sleep, and resets of the microcontroller itself and of the
// Si917 coprocessor through its reset and boot-mode strap lines.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sleep is allowed while `insomnia` is 0; nothing in this system changes it.
typedef struct {
    volatile uint8_t insomnia;
} VeskHalPower;

// Whether the idle hook may sleep.
bool vesk_hal_power_sleep_available(void);

// System reset of the microcontroller; does not return.
[[noreturn]] void vesk_hal_power_reset(void);

// Restarts the Si917: its reset line low for 20 ms; with `to_dfu` the boot-mode strap is
// held low from before the reset until 150 ms after it, so the Si917 starts its boot
// loader. Both lines are released (analog) afterwards. Blocks the caller for 20 ms, or
// 170 ms with `to_dfu`. The strap is the audio amplifier's enable line too.
void vesk_hal_power_reset_917(bool to_dfu);

#ifdef __cplusplus
}
#endif
