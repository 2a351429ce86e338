#include "vesk_hal_sdmmc_platform.h"

#include <vesk_core_regs.h>
#include <vesk_cpu.h>
#include <vesk_mmio.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_kernel.h>

#include "vesk_hal_clock_config.h"

namespace {

constexpr uint32_t kRcc = 0x46020C00u;
constexpr uint32_t kRccAhb2Enr1 = kRcc + 0x8C;
constexpr uint32_t kRccAhb2Enr1GpioC = 1u << 2;
constexpr uint32_t kRccAhb2Enr1GpioD = 1u << 3;
constexpr uint32_t kRccAhb2Enr1Sdmmc1 = 1u << 27;
constexpr uint32_t kRccCcipr2 = kRcc + 0xE4;
constexpr uint32_t kRccCcipr2SdmmcSelPll1P = 1u << 14;

constexpr uint32_t kGpioC = 0x42020800u;
constexpr uint32_t kGpioD = 0x42020C00u;
constexpr uint32_t kModer = 0x00, kOtyper = 0x04, kOspeedr = 0x08, kPupdr = 0x0C, kAfrl = 0x20;
constexpr uint32_t kModeAlternate = 2, kSpeedMedium = 1, kAlternateSdmmc1 = 12;

struct BusPin {
    uint32_t port;
    uint32_t pin;
};
// D0..D3 = PC8..PC11, CK = PC12, CMD = PD2.
constexpr BusPin kBusPins[] = {{kGpioC, 8}, {kGpioC, 9}, {kGpioC, 10}, {kGpioC, 11}, {kGpioC, 12}, {kGpioD, 2}};

void configure_pin(const BusPin& p) {
    vesk_mmio_modify32(p.port + kModer, 3u << (2 * p.pin), kModeAlternate << (2 * p.pin));
    vesk_mmio_modify32(p.port + kOtyper, 1u << p.pin, 0);
    vesk_mmio_modify32(p.port + kOspeedr, 3u << (2 * p.pin), kSpeedMedium << (2 * p.pin));
    vesk_mmio_modify32(p.port + kPupdr, 3u << (2 * p.pin), 0);
    const uint32_t afr = p.port + kAfrl + (p.pin / 8) * 4;
    const uint32_t shift = (p.pin % 8) * 4;
    vesk_mmio_modify32(afr, 0xFu << shift, kAlternateSdmmc1 << shift);
}

} // namespace

extern "C" {

void sdmmc_platform_setup_host(void) {
    vesk_mmio_modify32(kRccAhb2Enr1, 0, kRccAhb2Enr1GpioC | kRccAhb2Enr1GpioD);
    for(const BusPin& pin : kBusPins) configure_pin(pin);
    vesk_mmio_modify32(kRccCcipr2, 0, kRccCcipr2SdmmcSelPll1P);
    vesk_mmio_modify32(kRccAhb2Enr1, 0, kRccAhb2Enr1Sdmmc1);
}

uint32_t sdmmc_platform_kernel_clock_hz(void) {
    // PLL1's P output runs at the core clock.
    return vesk_hal_clock_core_hz;
}

} // extern "C"
