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

// Images the system can leave for: the system bootloader (0x0BF90000), an image in RAM
// (0x20000000), the main firmware in flash (0x08000000).
typedef enum {
    VeskHalCortexJumpDFU = 0,
    VeskHalCortexJumpSRAM = 1,
    VeskHalCortexJumpFlash = 2,
} VeskHalCortexJumpType;

void vesk_hal_cortex_init_early(void);
void vesk_hal_cortex_delay_us(uint32_t microseconds);
VeskHalCortexTimer vesk_hal_cortex_timer_get(uint32_t timeout_us);
bool vesk_hal_cortex_timer_is_expired(VeskHalCortexTimer timer);
void vesk_hal_cortex_system_reset(void);
bool vesk_hal_cortex_is_debugger_attached(void);
// Leaves this image: interrupts masked and every one of them disabled, the tick stopped, the
// USB-C dead-battery pull-downs back on, the instruction cache off, the vector table moved to
// the target, then its stack and entry taken from the target's first two words. An unknown
// type crashes with "Invalid parameter"; a jump that comes back with "Jump failed".
void vesk_hal_cortex_jump(VeskHalCortexJumpType type);
// BASEPRI and CONTROL cleared, the stack pointer and entry from the vector table at `base`.
void vesk_hal_cortex_switch(uint32_t base);

void vesk_hal_debug_enable(void);
void vesk_hal_debug_disable(void);

#ifdef __cplusplus
}
#endif
