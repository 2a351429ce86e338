#pragma once
// The kernel's hooks into the hardware layer: the tick entry's work, the idle hook and the
// stack guard's context-switch hook (the last two are the kernel's own callbacks).

#ifdef __cplusplus
extern "C" {
#endif

// Logs "Init OK"; nothing else needs setting up.
void vesk_hal_os_init(void);

// One tick of the 1 kHz SysTick, passed to the kernel once its scheduler runs (ticks before
// would advance a kernel that is not running yet).
void vesk_hal_os_tick(void);

#ifdef __cplusplus
}
#endif
