#pragma once
// The board's pins by name, and the early bring-up of the pin ports.

#include "vesk_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

// Front display (LED matrix): data, latch and clock; row selector; grey-scale clock; supply.
extern const GpioPin gpio_front_display_sdi_ospi_d0;
extern const GpioPin gpio_front_display_le_ospi_d1;
extern const GpioPin gpio_front_display_dclk_ospi_clk;
extern const GpioPin gpio_front_display_scan_sdi;
extern const GpioPin gpio_front_display_scan_clk;
extern const GpioPin gpio_front_display_scan_latch;
extern const GpioPin gpio_front_display_gclk;
extern const GpioPin gpio_front_display_power_en;

// Back display on SPI1, with data/command, panel supply and frame signal.
extern const GpioPin gpio_back_display_spi_sclk;
extern const GpioPin gpio_back_display_spi_sdin;
extern const GpioPin gpio_back_display_cs;
extern const GpioPin gpio_back_display_dc;
extern const GpioPin gpio_back_display_vcc_en;
extern const GpioPin gpio_back_display_fr;

// I2C1 (charger) and the charger's interrupt line.
extern const GpioPin gpio_i2c_scl;
extern const GpioPin gpio_i2c_sda;
extern const GpioPin gpio_bq25798_irq;

// USB Type-C CC lines and USB data.
extern const GpioPin gpio_ucpd_cc1;
extern const GpioPin gpio_ucpd_cc2;
extern const GpioPin gpio_usb_dm;
extern const GpioPin gpio_usb_dp;

// Audio (SAI1) and the amplifier's enable line.
extern const GpioPin gpio_i2s_sck;
extern const GpioPin gpio_i2s_fs;
extern const GpioPin gpio_i2s_sd;
extern const GpioPin gpio_audio_en;

// Si917: reset line and boot-mode strap (the same pin as gpio_audio_en).
extern const GpioPin gpio_917_rst;
extern const GpioPin gpio_917_swo;

// Serial ports.
extern const GpioPin gpio_usart1_tx;
extern const GpioPin gpio_usart1_rx;
extern const GpioPin gpio_usart1_rts;
extern const GpioPin gpio_usart1_cts;
extern const GpioPin gpio_usart2_tx;
extern const GpioPin gpio_usart2_rx;
extern const GpioPin gpio_log_usart_tx;
extern const GpioPin gpio_log_usart_rx;

// SD card.
extern const GpioPin gpio_sd_card_ck;
extern const GpioPin gpio_sd_card_cmd;
extern const GpioPin gpio_sd_card_d0;
extern const GpioPin gpio_sd_card_d1;
extern const GpioPin gpio_sd_card_d2;
extern const GpioPin gpio_sd_card_d3;

// Before the scheduler: the clocks of ports A to J on, and the interrupts of EXTI lines 0
// to 15 enabled at hardware priority 10.
void vesk_hal_resources_init_early(void);
// Switches the port clocks off again; the interrupt controller stays as it is.
void vesk_hal_resources_deinit_early(void);

#ifdef __cplusplus
}
#endif
