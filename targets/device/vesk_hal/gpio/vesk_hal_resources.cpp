/*
 * Gives each of the board's pins a name, as a port and a one-bit mask, and at bring-up switches on
 * the clock of every GPIO port and enables one interrupt per EXTI line. The pin constants are
 * built at compile time by pin() and have C linkage, so C code can use them.
 * vesk_hal_resources_deinit_early undoes only the clocks; the EXTI interrupts stay enabled.
 */
#include "vesk_hal_resources.h"

#include <vesk_core_regs.h>

#include "clock/vesk_hal_bus.h"
#include "vesk_hal_gpio_regs.h"

namespace {

// Turns a pin number into its single-bit mask: pin(GpioPortB, 13) gives the mask 0x2000. The
// number must be below 16 for the bit to fit the 16-bit field.
constexpr GpioPin pin(GpioPort port, uint32_t number) {
    return {port, static_cast<uint16_t>(1u << number)};
}

// The kernel-aware default priority: callbacks may use the interrupt-safe kernel calls.
constexpr uint32_t kExtiPriority = 10;

// Port n maps to the bus value n places after VeskHalBusGPIOA, so the bus enumeration has to list
// the GPIO ports consecutively, in port order.
VeskHalBus port_bus(uint32_t port) {
    return static_cast<VeskHalBus>(VeskHalBusGPIOA + port);
}

} // namespace

extern "C" {

const GpioPin gpio_front_display_sdi_ospi_d0 = pin(GpioPortB, 1);
const GpioPin gpio_front_display_le_ospi_d1 = pin(GpioPortB, 0);
const GpioPin gpio_front_display_dclk_ospi_clk = pin(GpioPortB, 10);
const GpioPin gpio_front_display_scan_sdi = pin(GpioPortC, 1);
const GpioPin gpio_front_display_scan_clk = pin(GpioPortB, 13);
const GpioPin gpio_front_display_scan_latch = pin(GpioPortA, 1);
const GpioPin gpio_front_display_gclk = pin(GpioPortB, 2);
const GpioPin gpio_front_display_power_en = pin(GpioPortB, 12);

const GpioPin gpio_back_display_spi_sclk = pin(GpioPortA, 5);
const GpioPin gpio_back_display_spi_sdin = pin(GpioPortA, 7);
const GpioPin gpio_back_display_cs = pin(GpioPortA, 6);
const GpioPin gpio_back_display_dc = pin(GpioPortC, 4);
const GpioPin gpio_back_display_vcc_en = pin(GpioPortA, 0);
const GpioPin gpio_back_display_fr = pin(GpioPortC, 5);

const GpioPin gpio_i2c_scl = pin(GpioPortB, 8);
const GpioPin gpio_i2c_sda = pin(GpioPortB, 9);
const GpioPin gpio_bq25798_irq = pin(GpioPortC, 0);

const GpioPin gpio_ucpd_cc1 = pin(GpioPortA, 15);
const GpioPin gpio_ucpd_cc2 = pin(GpioPortB, 15);
const GpioPin gpio_usb_dm = pin(GpioPortA, 11);
const GpioPin gpio_usb_dp = pin(GpioPortA, 12);

const GpioPin gpio_i2s_sck = pin(GpioPortA, 8);
const GpioPin gpio_i2s_fs = pin(GpioPortA, 9);
const GpioPin gpio_i2s_sd = pin(GpioPortA, 10);
const GpioPin gpio_audio_en = pin(GpioPortC, 7);

const GpioPin gpio_917_rst = pin(GpioPortA, 4);
const GpioPin gpio_917_swo = pin(GpioPortC, 7);

const GpioPin gpio_usart1_tx = pin(GpioPortB, 6);
const GpioPin gpio_usart1_rx = pin(GpioPortB, 7);
const GpioPin gpio_usart1_rts = pin(GpioPortB, 3);
const GpioPin gpio_usart1_cts = pin(GpioPortB, 4);
const GpioPin gpio_usart2_tx = pin(GpioPortA, 2);
const GpioPin gpio_usart2_rx = pin(GpioPortA, 3);
const GpioPin gpio_log_usart_tx = pin(GpioPortC, 3);
const GpioPin gpio_log_usart_rx = pin(GpioPortC, 2);

const GpioPin gpio_sd_card_ck = pin(GpioPortC, 12);
const GpioPin gpio_sd_card_cmd = pin(GpioPortD, 2);
const GpioPin gpio_sd_card_d0 = pin(GpioPortC, 8);
const GpioPin gpio_sd_card_d1 = pin(GpioPortC, 9);
const GpioPin gpio_sd_card_d2 = pin(GpioPortC, 10);
const GpioPin gpio_sd_card_d3 = pin(GpioPortC, 11);

void vesk_hal_resources_init_early(void) {
    for(uint32_t port = 0; port < VESK_GPIO_PORT_COUNT; port++) vesk_hal_bus_enable(port_bus(port));
    for(uint32_t line = 0; line < VESK_GPIO_PINS_PER_PORT; line++) {
        const int32_t irqn = VESK_EXTI0_IRQN + static_cast<int32_t>(line);
        NVIC_SetPriority(irqn, kExtiPriority);
        NVIC_EnableIRQ(irqn);
    }
}

void vesk_hal_resources_deinit_early(void) {
    for(uint32_t port = 0; port < VESK_GPIO_PORT_COUNT; port++) vesk_hal_bus_disable(port_bus(port));
}

} // extern "C"
