// The simulated power controller's registers other models and tests need: the voltage
// range and the backup-domain write access. (The port pulls for standby live with the pin
// model.)
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A register (offset from the power controller's base).
uint32_t vesk_sim_pwr_register(uint32_t offset);
// The core's voltage range in force (1 to 4; 1 is the fastest).
uint32_t vesk_sim_pwr_voltage_range(void);
// Whether the backup domain (backup SRAM, the clock controller's BDCR) takes writes.
bool vesk_sim_pwr_backup_writable(void);

#ifdef __cplusplus
}
#endif
