// The battery-backed backup SRAM of the board: tests preset and read it here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VESK_SIM_BACKUP_SRAM_SIZE 2048u

// The 2 KiB as the image sees them at 0x40036400; they survive resets, not a new world.
uint8_t* vesk_sim_backup_sram(void);

#ifdef __cplusplus
}
#endif
