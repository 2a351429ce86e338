#include "vesk_hal_cortex.h"

#include <vesk_core_regs.h>
#include <vesk_mmio.h>

#include <vesk/core/vesk_check.h>

#include "vesk_hal_clock_config.h"

namespace {

constexpr uint32_t kDemcrMonEn = 1u << 16;
constexpr uint32_t kFlashAcr = 0x40022000u;
constexpr uint32_t kFlashAcrPrften = 1u << 8;
constexpr uint32_t kIcacheCr = 0x40030400u;
constexpr uint32_t kIcacheCrEn = 1u << 0;
constexpr uint32_t kIcacheCrWaysel = 1u << 2; // clear: 1-way (direct mapped)
constexpr uint32_t kDbgmcuCr = 0xE0044004u;
constexpr uint32_t kDbgmcuCrDbgStop = 1u << 1;
constexpr uint32_t kDbgmcuCrDbgStandby = 1u << 2;

uint32_t cycles_per_us() {
    return vesk_hal_clock_core_hz / 1000000u;
}

uint32_t cycles_for(uint32_t microseconds) {
    vesk_check(microseconds < 0xFFFFFFFFu / cycles_per_us());
    return microseconds * cycles_per_us();
}

uint32_t cycle_count() {
    return vesk_mmio_read32(VESK_DWT_CYCCNT);
}

} // namespace

extern "C" {

void vesk_hal_cortex_init_early(void) {
    vesk_mmio_modify32(VESK_DEBUG_DEMCR, 0, VESK_DEBUG_DEMCR_TRCENA | kDemcrMonEn);
    vesk_mmio_write32(VESK_DWT_CYCCNT, 0);
    vesk_mmio_modify32(VESK_DWT_CTRL, 0, VESK_DWT_CTRL_CYCCNTENA);
    vesk_mmio_modify32(kFlashAcr, 0, kFlashAcrPrften);
    vesk_mmio_modify32(kIcacheCr, kIcacheCrWaysel, kIcacheCrEn);
}

void vesk_hal_cortex_delay_us(uint32_t microseconds) {
    const uint32_t cycles = cycles_for(microseconds);
    const uint32_t start = cycle_count();
    while(cycle_count() - start < cycles) {}
}

VeskHalCortexTimer vesk_hal_cortex_timer_get(uint32_t timeout_us) {
    const uint32_t value = cycles_for(timeout_us);
    return VeskHalCortexTimer{cycle_count(), value};
}

bool vesk_hal_cortex_timer_is_expired(VeskHalCortexTimer timer) {
    return cycle_count() - timer.start >= timer.value;
}

void vesk_hal_cortex_system_reset(void) {
    NVIC_SystemReset();
}

bool vesk_hal_cortex_is_debugger_attached(void) {
    return (vesk_mmio_read32(VESK_DEBUG_DHCSR) & VESK_DEBUG_DHCSR_C_DEBUGEN) != 0;
}

void vesk_hal_debug_enable(void) {
    vesk_mmio_modify32(kDbgmcuCr, 0, kDbgmcuCrDbgStop | kDbgmcuCrDbgStandby);
}

void vesk_hal_debug_disable(void) {
    vesk_mmio_modify32(kDbgmcuCr, kDbgmcuCrDbgStop | kDbgmcuCrDbgStandby, 0);
}

} // extern "C"
