// Backup SRAM (2 KiB) and the power controller's backup-domain write access bit that guards
// it. A reset leaves both as they are (no reset hook); only a new world clears them.

#include <cstring>

#include "vesk_sim.h"
#include "vesk_sim_backup_sram.h"

namespace {

constexpr uint32_t kSramBase = 0x40036400u;
constexpr uint32_t kPwrBase = 0x46020800u;
constexpr uint32_t kPwrSize = 0x400u;
constexpr uint32_t kPwrDbpr = 0x28u;
constexpr uint32_t kPwrDbprDbp = 1u << 0;

uint8_t sram[VESK_SIM_BACKUP_SRAM_SIZE];
uint32_t pwr_dbpr = 0;

uint32_t sram_read(void*, uint32_t offset, unsigned size) {
    uint32_t value = 0;
    std::memcpy(&value, sram + offset, size);
    return value;
}

void sram_write(void*, uint32_t offset, uint32_t value, unsigned size) {
    if(pwr_dbpr & kPwrDbprDbp) std::memcpy(sram + offset, &value, size);
}

uint32_t pwr_read(void*, uint32_t offset, unsigned) {
    return offset == kPwrDbpr ? pwr_dbpr : 0;
}

void pwr_write(void*, uint32_t offset, uint32_t value, unsigned) {
    if(offset == kPwrDbpr) pwr_dbpr = value & kPwrDbprDbp;
}

void attach() {
    std::memset(sram, 0, sizeof(sram));
    pwr_dbpr = 0;
    vesk_sim_bus_map("BKPSRAM", kSramBase, VESK_SIM_BACKUP_SRAM_SIZE, sram_read, sram_write, nullptr);
    vesk_sim_bus_map("PWR", kPwrBase, kPwrSize, pwr_read, pwr_write, nullptr);
}

} // namespace

extern "C" uint8_t* vesk_sim_backup_sram(void) {
    return sram;
}

VESK_SIM_MODEL(backup_sram, attach)
