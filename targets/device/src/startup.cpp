// Reset entry and system init: the image runs from RAM at 0x20000000.

#include <stdint.h>

#include <vesk_cpu.h>
#include <vesk_core_regs.h>
#include <vesk_mmio.h>

#include "vesk_startup.h"

__attribute__((visibility("hidden"))) int main(void);

namespace {

constexpr uint32_t kInitialStackTop = 0x20270000u;
constexpr uint32_t kImageBase = 0x20000000u;

constexpr uint32_t kCpacrFullAccessFpu = 0xFu << 20; // CP10 and CP11

// Clock controller (reset configuration).
constexpr uint32_t kRccCr = 0x46020C00u;
constexpr uint32_t kRccCfgr1 = 0x46020C1Cu;
constexpr uint32_t kRccCfgr2 = 0x46020C20u;
constexpr uint32_t kRccCfgr3 = 0x46020C24u;
constexpr uint32_t kRccPll1cfgr = 0x46020C28u;
constexpr uint32_t kRccPll1divr = 0x46020C34u;
constexpr uint32_t kRccPll1fracr = 0x46020C38u;
constexpr uint32_t kRccCier = 0x46020C50u;
constexpr uint32_t kRccCrMsison = 1u << 0;
constexpr uint32_t kRccCrHseon = 1u << 16;
constexpr uint32_t kRccCrHsebyp = 1u << 18;
constexpr uint32_t kRccCrCsson = 1u << 19;
constexpr uint32_t kRccCrPll1on = 1u << 24;
constexpr uint32_t kRccPll1divrReset = 0x01010280u;

} // namespace

extern "C" {

void SystemInit(void) {
    vesk_mmio_modify32(VESK_SCB_CPACR, 0, kCpacrFullAccessFpu);

    vesk_mmio_modify32(kRccCr, 0, kRccCrMsison);
    vesk_mmio_write32(kRccCfgr1, 0);
    vesk_mmio_write32(kRccCfgr2, 0);
    vesk_mmio_write32(kRccCfgr3, 0);
    vesk_mmio_modify32(kRccCr, kRccCrHseon | kRccCrCsson | kRccCrPll1on, 0);
    vesk_mmio_write32(kRccPll1cfgr, 0);
    vesk_mmio_write32(kRccPll1divr, kRccPll1divrReset);
    vesk_mmio_write32(kRccPll1fracr, 0);
    vesk_mmio_modify32(kRccCr, kRccCrHsebyp, 0);
    vesk_mmio_write32(kRccCier, 0);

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
