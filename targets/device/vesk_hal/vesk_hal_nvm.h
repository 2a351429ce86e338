#pragma once
// The boot-mode record in the battery-backed backup SRAM.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VeskHalNvmFlagDebug = 0,
    VeskHalNvmFlagDetailedFilename = 1,
    VeskHalNvmFlagStorageFormatInternal = 2,
    VeskHalNvmFlagCount = 3,
} VeskHalNvmFlag;

typedef enum {
    VeskHalNvmBootModeNormal = 0,
    VeskHalNvmBootModeUpdate = 1,
} VeskHalNvmBootMode;

// Where the record lives and what a valid one carries.
#define VESK_HAL_NVM_ADDRESS 0x40036400u
#define VESK_HAL_NVM_MAGIC 0xB00B0005u
#define VESK_HAL_NVM_VERSION 1u

void vesk_hal_nvm_init_early(void);
void vesk_hal_nvm_init(void);
bool vesk_hal_nvm_is_flag_set(VeskHalNvmFlag flag);
VeskHalNvmBootMode vesk_hal_nvm_get_boot_mode(void);
void vesk_hal_nvm_reset(void);

#ifdef __cplusplus
}
#endif
