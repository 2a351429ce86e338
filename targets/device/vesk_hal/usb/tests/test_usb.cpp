// The USB-C port's device side after its bring-up: data pins on the controller, controller
// and PHY clocked, USB supply valid, the port counting as powered.

#include <gtest/gtest.h>

#include <vesk_hal_gpio_regs.h>
#include <vesk_hal_pwr_regs.h>
#include <vesk_hal_rcc_regs.h>
#include <vesk_hal_usb.h>
#include <vesk_hal_usb_regs.h>

#include "hal_board.hpp"
#include "vesk_sim_gpio.h"
#include "vesk_sim_pwr.h"
#include "vesk_sim_rcc.h"
#include "vesk_sim_usb_pd.h"

namespace {

// OTGEN and USBPHYCEN in AHB2ENR1.
constexpr uint32_t kOtgClock = 1u << 14;
constexpr uint32_t kPhyClock = 1u << 15;

uint32_t alternate_function(uint8_t pin) {
    return (vesk_sim_gpio_register(0, VESK_GPIO_AFRH) >> ((pin - 8) * 4)) & 0xFu;
}

TEST(UsbPort, BringUpPowersAndClocksThePort) {
    vesk::test::HalBoard board;
    ASSERT_EQ(vesk_sim_usb_otg_register(VESK_OTG_GOTGCTL) & VESK_OTG_GOTGCTL_VBVALOVAL, 0u);
    ASSERT_TRUE(board.run([] { vesk_hal_usb_init(); }));
    for(uint8_t pin : {11, 12}) {
        EXPECT_EQ(vesk_sim_gpio_mode(0, pin), VeskSimGpioModeAlternate) << "PA" << int(pin);
        EXPECT_EQ(alternate_function(pin), 10u) << "PA" << int(pin);
        EXPECT_EQ((vesk_sim_gpio_register(0, VESK_GPIO_OSPEEDR) >> (pin * 2)) & 3u, 2u) << "PA" << int(pin);
    }
    const uint32_t clocks = vesk_sim_rcc_register(VESK_RCC_AHB2ENR1);
    EXPECT_EQ(clocks & (kOtgClock | kPhyClock), kOtgClock | kPhyClock);
    EXPECT_EQ(vesk_sim_rcc_register(VESK_RCC_CCIPR2) & VESK_RCC_CCIPR2_OTGHSSEL, 0u); // the 16 MHz crystal
    EXPECT_TRUE(vesk_sim_pwr_register(VESK_PWR_SVMCR) & VESK_PWR_SVMCR_USV);
    EXPECT_EQ(vesk_sim_usb_otg_register(VESK_OTG_GOTGCTL) & (VESK_OTG_GOTGCTL_VBVALOEN | VESK_OTG_GOTGCTL_VBVALOVAL),
              VESK_OTG_GOTGCTL_VBVALOEN | VESK_OTG_GOTGCTL_VBVALOVAL);
}

} // namespace
