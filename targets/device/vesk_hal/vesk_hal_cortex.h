#pragma once
// Core-level services: cycle counter, microsecond delays, reset, debug port.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t start;
    uint32_t value;
} VeskHalCortexTimer;

void vesk_hal_cortex_init_early(void);
void vesk_hal_cortex_delay_us(uint32_t microseconds);
VeskHalCortexTimer vesk_hal_cortex_timer_get(uint32_t timeout_us);
bool vesk_hal_cortex_timer_is_expired(VeskHalCortexTimer timer);
void vesk_hal_cortex_system_reset(void);
bool vesk_hal_cortex_is_debugger_attached(void);

void vesk_hal_debug_enable(void);
void vesk_hal_debug_disable(void);

#ifdef __cplusplus
}
#endif
