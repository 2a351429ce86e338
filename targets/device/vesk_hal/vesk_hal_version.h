#pragma once
// The image's version record as the hardware layer reports it.

#include <stdbool.h>
#include <stdint.h>

#include <version/version.h>

#ifdef __cplusplus
extern "C" {
#endif

const Version* vesk_hal_version_get_firmware_version(void);
uint8_t vesk_hal_version_get_hw_target(void);
bool vesk_hal_version_do_i_belong_here(void);

#ifdef __cplusplus
}
#endif
