#include "vesk_hal_sdmmc_platform.h"

#include <vesk_mmio.h>

#include <vesk/core/vesk_common_defines.h>

#include "clock/vesk_hal_bus.h"
#include "clock/vesk_hal_rcc_regs.h"
#include "gpio/vesk_hal_resources.h"
#include "vesk_hal_clock_config.h"

namespace {

// D0 to D3, CK and CMD, in that order.
const GpioPin* const kBusPins[] = {&gpio_sd_card_d0, &gpio_sd_card_d1, &gpio_sd_card_d2,
                                   &gpio_sd_card_d3, &gpio_sd_card_ck, &gpio_sd_card_cmd};

} // namespace

extern "C" {

void sdmmc_platform_setup_host(void) {
    for(const GpioPin* pin : kBusPins) {
        vesk_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn12SDMMC1);
    }
    {
        vesk::CriticalSection critical;
        vesk_mmio_modify32(VESK_RCC_BASE + VESK_RCC_CCIPR2, 0, VESK_RCC_CCIPR2_SDMMCSEL);
    }
    vesk_hal_bus_enable(VeskHalBusSDMMC1);
}

uint32_t sdmmc_platform_kernel_clock_hz(void) {
    // PLL1's P output runs at the core clock.
    return vesk_hal_clock_core_hz;
}

} // extern "C"
