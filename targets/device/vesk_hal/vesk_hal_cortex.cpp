/*
 * Core-level services built on the DWT cycle counter: busy-wait delays and timeouts count core
 * cycles, so `vesk_hal_cortex_init_early` must run before any of them. The same file hands control
 * to another image and controls the debug port.
 */
#include "vesk_hal_cortex.h"

#include <vesk_core_regs.h>
#include <vesk_mmio.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_common_defines.h>

#include "clock/vesk_hal_pwr_regs.h"
#include "vesk_hal_clock_config.h"

namespace {

constexpr uint32_t kDemcrMonEn = 1u << 16;
constexpr uint32_t kFlashAcr = 0x40022000u;
constexpr uint32_t kFlashAcrPrften = 1u << 8;
constexpr uint32_t kIcacheCr = 0x40030400u;
constexpr uint32_t kIcacheCrEn = 1u << 0;
constexpr uint32_t kIcacheCrCacheinv = 1u << 1;
constexpr uint32_t kIcacheSr = 0x40030404u;
constexpr uint32_t kIcacheSrBusyf = 1u << 0;
constexpr uint32_t kIcacheCrWaysel = 1u << 2; // clear: 1-way (direct mapped)
constexpr uint32_t kDbgmcuCr = 0xE0044004u;
constexpr uint32_t kDbgmcuCrDbgStop = 1u << 1;
constexpr uint32_t kDbgmcuCrDbgStandby = 1u << 2;

constexpr uint32_t kInterruptBanks = 5;
// Indexed by the jump type's value: DFU 0, SRAM 1, Flash 2.
constexpr uint32_t kJumpTargets[] = {0x0BF90000u, 0x20000000u, 0x08000000u}; // by VeskHalCortexJumpType

uint32_t cycles_per_us() {
    return vesk_hal_clock_core_hz / 1000000u;
}

uint32_t cycles_for(uint32_t microseconds) {
    // At 160 cycles per microsecond the limit is 26843545, so delays and timeouts stay under about
    // 26.8 s and the product cannot wrap.
    vesk_check(microseconds < 0xFFFFFFFFu / cycles_per_us());
    return microseconds * cycles_per_us();
}

uint32_t cycle_count() {
    return vesk_mmio_read32(VESK_DWT_CYCCNT);
}

} // namespace

extern "C" {

void vesk_hal_cortex_init_early(void) {
    // TRCENA must be set before the DWT cycle counter can run.
    vesk_mmio_modify32(VESK_DEBUG_DEMCR, 0, VESK_DEBUG_DEMCR_TRCENA | kDemcrMonEn);
    vesk_mmio_write32(VESK_DWT_CYCCNT, 0);
    vesk_mmio_modify32(VESK_DWT_CTRL, 0, VESK_DWT_CTRL_CYCCNTENA);
    vesk_mmio_modify32(kFlashAcr, 0, kFlashAcrPrften);
    vesk_mmio_modify32(kIcacheCr, kIcacheCrWaysel, kIcacheCrEn);
}

void vesk_hal_cortex_delay_us(uint32_t microseconds) {
    const uint32_t cycles = cycles_for(microseconds);
    const uint32_t start = cycle_count();
    // Unsigned subtraction survives the counter wrapping: start 0xFFFFFF00 and now 0x100 give
    // 0x200 cycles elapsed.
    while(cycle_count() - start < cycles) {}
}

VeskHalCortexTimer vesk_hal_cortex_timer_get(uint32_t timeout_us) {
    const uint32_t value = cycles_for(timeout_us);
    return VeskHalCortexTimer{cycle_count(), value};
}

bool vesk_hal_cortex_timer_is_expired(VeskHalCortexTimer timer) {
    return cycle_count() - timer.start >= timer.value;
}

void vesk_hal_cortex_jump(VeskHalCortexJumpType type) {
    __disable_irq();
    vesk_mmio_write32(VESK_SYSTICK_CTRL, 0);
    // Five banks of 32 lines cover interrupts 0 to 159, which includes every device interrupt
    // named in the names table.
    for(uint32_t bank = 0; bank < kInterruptBanks; bank++) {
        vesk_mmio_write32(VESK_NVIC_ICER + 4 * bank, 0xFFFFFFFFu);
        vesk_mmio_write32(VESK_NVIC_ICPR + 4 * bank, 0xFFFFFFFFu);
    }
    vesk_mmio_modify32(VESK_PWR_BASE + VESK_PWR_UCPDR, VESK_PWR_UCPDR_DBDIS, 0);
    vesk_mmio_modify32(kIcacheCr, 0, kIcacheCrCacheinv);
    // The cache is switched off only once its invalidation has finished, so the next image starts
    // with no stale lines.
    while(vesk_mmio_read32(kIcacheSr) & kIcacheSrBusyf) {}
    vesk_mmio_modify32(kIcacheCr, kIcacheCrEn, 0);
    if(static_cast<uint32_t>(type) >= COUNT_OF(kJumpTargets)) vesk_crash("Invalid parameter");
    const uint32_t base = kJumpTargets[type];
    vesk_mmio_write32(VESK_SCB_VTOR, base);
    vesk_hal_cortex_switch(base);
    vesk_crash("Jump failed");
}

void vesk_hal_cortex_switch(uint32_t base) {
    // Word 0 of the target's vector table is its initial stack pointer and word 4 is its entry
    // address.
    vesk_cpu_jump(vesk_mmio_read32(base), vesk_mmio_read32(base + 4));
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
