// Clock security: a failed 16 MHz crystal (NMI) resets the system; a failed 32.768 kHz
// crystal (TAMP interrupt) resets it too, unless the crystal turns out to be running.

#include <stdio.h>

#include <vesk_mmio.h>

#include <vesk/core/vesk_kernel.h>
#include <vesk/core/vesk_log.h>

#include "clock/vesk_hal_rcc_regs.h"
#include "vesk_hal_fault.h"
#include "vesk_hal_power.h"

#define TAG "VeskHalInterrupt"

namespace {

constexpr uint32_t kBdcr = VESK_RCC_BASE + VESK_RCC_BDCR;

// An error line in the log's own form. The log's formatted calls wait for its lock and use
// the heap, neither of which an exception handler may; its raw output may.
void log_error(const char* message) {
    if(vesk_log_get_level() < VeskLogLevelError) return;
    char line[96];
    snprintf(line, sizeof(line), "%lu \033[0;31m[E][%s] \033[0m%s\r\n", (unsigned long)vesk_get_tick(), TAG, message);
    vesk_log_puts(line);
}

} // namespace

extern "C" {

void vesk_hal_fault_nmi_handler(void) {
    if(!(vesk_mmio_read32(VESK_RCC_BASE + VESK_RCC_CIFR) & VESK_RCC_CIFR_HSECSSF)) return;
    vesk_mmio_write32(VESK_RCC_BASE + VESK_RCC_CICR, VESK_RCC_CIFR_HSECSSF);
    log_error("HSE CSS fired: resetting system");
    vesk_hal_power_reset();
}

void vesk_hal_fault_tamp_handler(void) {
    if(!(vesk_mmio_read32(kBdcr) & VESK_RCC_BDCR_LSECSSD)) return;
    vesk_mmio_modify32(kBdcr, VESK_RCC_BDCR_LSECSSON, 0);
    if(!(vesk_mmio_read32(kBdcr) & VESK_RCC_BDCR_LSERDY)) {
        log_error("LSE CSS fired: resetting system");
        vesk_hal_power_reset();
    }
    log_error("LSE CSS fired: but LSE is alive");
    vesk_mmio_modify32(kBdcr, 0, VESK_RCC_BDCR_LSECSSON);
}

} // extern "C"
