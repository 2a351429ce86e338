/*
 * Keeps a small boot record at a fixed address in backup SRAM, behind the power controller's write
 * protection. Early init unlocks writes, rebuilds the record when its magic or version is wrong,
 * then applies the debug flag.
 */
#include "vesk_hal_nvm.h"

#include <vesk_mmio.h>

#include <vesk/core/vesk_log.h>

#include "clock/vesk_hal_bus.h"
#include "clock/vesk_hal_pwr_regs.h"
#include "vesk_hal_cortex.h"

#define TAG "VeskHalNvm"

namespace {

// Offsets of the record's words (a layout that must survive firmware changes).
enum : uint32_t {
    kMagic = 0,
    kVersion = 4,
    kFlags = 8,
    kBootMode = 12,
    kFaultData = 16,
    kSwitchPos = 20,
    kRecordSize = 24,
};

constexpr uint32_t kPwrDbpr = VESK_PWR_BASE + VESK_PWR_DBPR;
constexpr uint32_t kPwrDbprDbp = VESK_PWR_DBPR_DBP;
// The backup domain answers within a few cycles; give up after this and run on.
constexpr uint32_t kWriteAccessTimeoutUs = 1000;

uint32_t read_word(uint32_t offset) {
    return vesk_mmio_read32(VESK_HAL_NVM_ADDRESS + offset);
}

void write_word(uint32_t offset, uint32_t value) {
    vesk_mmio_write32(VESK_HAL_NVM_ADDRESS + offset, value);
}

void enable_backup_write_access() {
    vesk_hal_bus_enable(VeskHalBusPWR);
    vesk_mmio_modify32(kPwrDbpr, 0, kPwrDbprDbp);
    const VeskHalCortexTimer timer = vesk_hal_cortex_timer_get(kWriteAccessTimeoutUs);
    // The wait is bounded: if DBP never reads back set, bring-up goes on after 1000 µs instead of
    // hanging.
    while(!(vesk_mmio_read32(kPwrDbpr) & kPwrDbprDbp) && !vesk_hal_cortex_timer_is_expired(timer)) {}
}

} // namespace

extern "C" {

void vesk_hal_nvm_reset(void) {
    // Zeroes every word first, so fields without their own default start at 0.
    for(uint32_t offset = 0; offset < kRecordSize; offset += 4) write_word(offset, 0);
    write_word(kMagic, VESK_HAL_NVM_MAGIC);
    write_word(kVersion, VESK_HAL_NVM_VERSION);
    write_word(kFlags, 0);
    // Only the lowest byte of the boot-mode word holds the mode, and `vesk_hal_nvm_get_boot_mode`
    // reads it back as a byte.
    vesk_mmio_write8(VESK_HAL_NVM_ADDRESS + kBootMode, VeskHalNvmBootModeNormal);
}

void vesk_hal_nvm_init_early(void) {
    enable_backup_write_access();
    // A record from a different layout version is discarded whole rather than read.
    if(read_word(kMagic) != VESK_HAL_NVM_MAGIC || read_word(kVersion) != VESK_HAL_NVM_VERSION) {
        vesk_hal_nvm_reset();
    }
    // The debug flag chooses both the debug port's low-power behaviour and the log level.
    if(vesk_hal_nvm_is_flag_set(VeskHalNvmFlagDebug)) {
        vesk_hal_debug_enable();
        vesk_log_set_level(VeskLogLevelDebug);
    } else {
        vesk_hal_debug_disable();
        vesk_log_set_level(VeskLogLevelDefault);
    }
}

void vesk_hal_nvm_init(void) {
    VESK_LOG_I(TAG, "Init OK");
}

bool vesk_hal_nvm_is_flag_set(VeskHalNvmFlag flag) {
    // Flags beyond the 32-bit word read as clear instead of causing an oversized shift.
    if(static_cast<uint32_t>(flag) >= 32) return false;
    return (read_word(kFlags) >> flag) & 1u;
}

VeskHalNvmBootMode vesk_hal_nvm_get_boot_mode(void) {
    return static_cast<VeskHalNvmBootMode>(vesk_mmio_read8(VESK_HAL_NVM_ADDRESS + kBootMode));
}

} // extern "C"
