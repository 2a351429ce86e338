#pragma once
// Clock figures the hardware layer's timing is derived from.

#include <stdint.h>

// Core clock the board runs at.
inline constexpr uint32_t vesk_hal_clock_core_hz = 160000000u;
// Kernel clock of the serial ports (the core clock).
inline constexpr uint32_t vesk_hal_clock_usart_hz = vesk_hal_clock_core_hz;
