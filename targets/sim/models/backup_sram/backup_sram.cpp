// Backup SRAM (2 KiB), written only while the power controller grants backup-domain write
// access. A reset leaves it as it is (no reset hook); only a new world clears it.

#include <cstring>

#include "vesk_sim.h"
#include "vesk_sim_backup_sram.h"
#include "vesk_sim_pwr.h"

namespace {

constexpr uint32_t kSramBase = 0x40036400u;

uint8_t sram[VESK_SIM_BACKUP_SRAM_SIZE];

uint32_t sram_read(void*, uint32_t offset, unsigned size) {
    uint32_t value = 0;
    std::memcpy(&value, sram + offset, size);
    return value;
}

void sram_write(void*, uint32_t offset, uint32_t value, unsigned size) {
    if(vesk_sim_pwr_backup_writable()) std::memcpy(sram + offset, &value, size);
}

void attach() {
    std::memset(sram, 0, sizeof(sram));
    vesk_sim_bus_map("BKPSRAM", kSramBase, VESK_SIM_BACKUP_SRAM_SIZE, sram_read, sram_write, nullptr);
}

} // namespace

extern "C" uint8_t* vesk_sim_backup_sram(void) {
    return sram;
}

VESK_SIM_MODEL(backup_sram, attach)
