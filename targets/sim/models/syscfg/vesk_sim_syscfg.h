// The simulated system configuration controller's registers, for tests.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A register (offset from the controller's base) as the image last left it.
uint32_t vesk_sim_syscfg_register(uint32_t offset);

#ifdef __cplusplus
}
#endif
