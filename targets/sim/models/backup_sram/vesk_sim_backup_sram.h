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

// The backup domain's supply lost (battery out while the board is off): the SRAM's bytes go
// to 0, and the clock controller's backup domain (crystal, RTC clock) and with it the RTC
// and its backup registers go back to their reset state.
void vesk_sim_backup_domain_power_loss(void);

#ifdef __cplusplus
}
#endif
