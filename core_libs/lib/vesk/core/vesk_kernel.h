#pragma once
// Kernel helpers: context tests, tick and delays.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// True inside an interrupt handler, or with the scheduler running and interrupts masked.
bool vesk_kernel_is_irq_or_masked(void);
bool vesk_kernel_is_running(void);
uint32_t vesk_get_tick(void);
uint32_t vesk_ms_to_ticks(uint32_t milliseconds);
void vesk_delay_tick(uint32_t ticks);
void vesk_delay_ms(uint32_t milliseconds);
void vesk_delay_us(uint32_t microseconds);

#ifdef __cplusplus
}
#endif
