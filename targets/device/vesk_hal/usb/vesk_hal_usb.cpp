/*
 * Brings up the USB-C port's device side in one pass. Clock sources and the USB supply come first,
 * under one critical section. Then the data pins, the controller and PHY bus clocks, the PHY
 * enable and last the VBUS-valid override, which makes the port count as powered.
 */
#include "vesk_hal_usb.h"

#include <vesk_mmio.h>

#include <vesk/core/vesk_common_defines.h>
#include <vesk/core/vesk_log.h>

#include "clock/vesk_hal_bus.h"
#include "clock/vesk_hal_pwr_regs.h"
#include "clock/vesk_hal_rcc_regs.h"
#include "gpio/vesk_hal_resources.h"
#include "interrupt/vesk_hal_syscfg_regs.h"
#include "vesk_hal_usb_regs.h"

extern "C" void vesk_hal_usb_init(void) {
    {
        vesk::CriticalSection critical;
        // OTGHSSEL cleared selects the 16 MHz HSE, and CLKSEL 3 tells the PHY its reference is 16
        // MHz; the two settings must agree.
        vesk_mmio_modify32(VESK_RCC_BASE + VESK_RCC_CCIPR2, VESK_RCC_CCIPR2_OTGHSSEL, 0);
        vesk_mmio_modify32(VESK_SYSCFG_BASE + VESK_SYSCFG_OTGHSPHYCR, VESK_SYSCFG_OTGHSPHYCR_CLKSEL,
                           VESK_SYSCFG_OTGHSPHYCR_CLKSEL_16MHZ);
        vesk_mmio_modify32(VESK_PWR_BASE + VESK_PWR_SVMCR, 0, VESK_PWR_SVMCR_UVMEN | VESK_PWR_SVMCR_USV);
        vesk_mmio_modify32(VESK_PWR_BASE + VESK_PWR_VOSR, 0, VESK_PWR_VOSR_USBPWREN | VESK_PWR_VOSR_USBBOOSTEN);
    }
    vesk_hal_gpio_init_ex(&gpio_usb_dm, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10USB);
    vesk_hal_gpio_init_ex(&gpio_usb_dp, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10USB);
    vesk_hal_bus_enable(VeskHalBusOTG_HS);
    vesk_hal_bus_enable(VeskHalBusUSBPHY);
    // The PHY is switched on only after its reference clock, supply and bus clock are in place.
    vesk_mmio_modify32(VESK_SYSCFG_BASE + VESK_SYSCFG_OTGHSPHYCR, 0, VESK_SYSCFG_OTGHSPHYCR_EN);
    vesk_mmio_modify32(VESK_OTG_HS_BASE + VESK_OTG_GOTGCTL, 0, VESK_OTG_GOTGCTL_VBVALOEN | VESK_OTG_GOTGCTL_VBVALOVAL);
}
