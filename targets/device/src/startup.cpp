// Reset entry and system init: the image runs from RAM at 0x20000000.

#include <stdint.h>

#include <vesk_cpu.h>
#include <vesk_core_regs.h>
#include <vesk_mmio.h>

#include "clock/vesk_hal_rcc_regs.h"
#include "vesk_startup.h"

__attribute__((visibility("hidden"))) int main(void);

namespace {

constexpr uint32_t kInitialStackTop = 0x20270000u;
constexpr uint32_t kImageBase = 0x20000000u;

constexpr uint32_t kCpacrFullAccessFpu = 0xFu << 20; // CP10 and CP11

constexpr uint32_t rcc(uint32_t offset) {
    return VESK_RCC_BASE + offset;
}

} // namespace

extern "C" {

void SystemInit(void) {
    vesk_mmio_modify32(VESK_SCB_CPACR, 0, kCpacrFullAccessFpu);

    // The clock controller in its reset configuration: MSI on, HSE, clock security, PLL1 and
    // their settings off, no clock interrupts.
    vesk_mmio_modify32(rcc(VESK_RCC_CR), 0, VESK_RCC_CR_MSISON);
    vesk_mmio_write32(rcc(VESK_RCC_CFGR1), 0);
    vesk_mmio_write32(rcc(VESK_RCC_CFGR2), 0);
    vesk_mmio_write32(rcc(VESK_RCC_CFGR3), 0);
    vesk_mmio_modify32(rcc(VESK_RCC_CR), VESK_RCC_CR_HSEON | VESK_RCC_CR_CSSON | VESK_RCC_CR_PLL1ON, 0);
    vesk_mmio_write32(rcc(VESK_RCC_PLL1CFGR), 0);
    vesk_mmio_write32(rcc(VESK_RCC_PLL1DIVR), VESK_RCC_PLL1DIVR_RESET);
    vesk_mmio_write32(rcc(VESK_RCC_PLL1FRACR), 0);
    vesk_mmio_modify32(rcc(VESK_RCC_CR), VESK_RCC_CR_HSEBYP, 0);
    vesk_mmio_write32(rcc(VESK_RCC_CIER), 0);

    vesk_mmio_write32(VESK_SCB_VTOR, kImageBase);
}

[[noreturn]] void Reset_Handler(void) {
    __set_MSP(kInitialStackTop);
    SystemInit();
    vesk::startup::prepare_image();
    main();
    while(true) {}
}

} // extern "C"
