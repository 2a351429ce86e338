#pragma once
// Bring-up and tear-down sequences of the hardware layer.

#ifdef __cplusplus
extern "C" {
#endif

// Before the scheduler starts, from main.
void vesk_hal_init_early(void);
// From the "Init" thread.
void vesk_hal_init(void);

#ifdef __cplusplus
}
#endif
