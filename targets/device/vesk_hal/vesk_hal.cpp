#include "vesk_hal.h"

#include "clock/vesk_hal_bus.h"
#include "flash/vesk_hal_flash.h"
#include "gpio/vesk_hal_resources.h"
#include "i2c/vesk_hal_i2c_config.h"
#include "sdmmc/vesk_hal_sdmmc.h"
#include "spi/vesk_hal_spi_config.h"
#include "usb/vesk_hal_usb.h"
#include "vesk_hal_cortex.h"
#include "vesk_hal_interrupt.h"
#include "vesk_hal_nvm.h"
#include "vesk_hal_serial.h"

extern "C" {

// Both sequences keep the board's bring-up order; a step joins when its driver exists.
void vesk_hal_init_early(void) {
    vesk_hal_cortex_init_early();
    vesk_hal_bus_init_early();
    vesk_hal_resources_init_early();
    vesk_hal_spi_config_init_early();
    vesk_hal_i2c_init_early();
    vesk_hal_nvm_init_early();
    // The port control exists before the scheduler, so the log can be routed from the start.
    vesk_hal_serial_control_init();
}

void vesk_hal_init(void) {
    vesk_hal_nvm_init();
    vesk_hal_sdmmc_init(false);
    vesk_hal_interrupt_init();
    vesk_hal_flash_init();
    vesk_hal_spi_config_init();
    vesk_hal_i2c_init();
    vesk_hal_usb_init();
}

} // extern "C"
