/*
 * Wires the board's single SPI bus, SPI1, to the generic driver. The bus callback turns lock
 * events into a bus mutex and activate events into the SPI1 clock. The handle callback forwards
 * every event to the shared handler, using the back display preset and alternate function 5. Early
 * init must run before any acquire, since Lock uses the mutex that Init allocates.
 */
#include "vesk_hal_spi_config.h"

#include <vesk/core/vesk_log.h>

#include "clock/vesk_hal_bus.h"
#include "gpio/vesk_hal_resources.h"
#include "vesk_hal_bus_mutex.h"
#include "vesk_hal_spi_regs.h"

#define TAG "VeskHalSpiConfig"

namespace {

// Null until the bus's Init event, and null again after Deinit.
VeskMutex* vesk_hal_spi_bus_1_mutex = nullptr;

void vesk_hal_spi_bus_1_event_callback(VeskHalSpiBus* bus, VeskHalSpiBusEvent event) {
    switch(event) {
    case VeskHalSpiBusEventInit:
        vesk_hal_spi_bus_1_mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
        // Starts the bus with no holder; acquire checks this before taking it.
        bus->current_handle = nullptr;
        break;
    case VeskHalSpiBusEventDeinit:
        vesk_mutex_free(vesk_hal_spi_bus_1_mutex);
        vesk_hal_spi_bus_1_mutex = nullptr;
        break;
    case VeskHalSpiBusEventLock:
        vesk_hal_bus_mutex_lock(vesk_hal_spi_bus_1_mutex);
        break;
    case VeskHalSpiBusEventUnlock:
        vesk_hal_bus_mutex_unlock(vesk_hal_spi_bus_1_mutex);
        break;
    case VeskHalSpiBusEventActivate:
        vesk_hal_bus_enable(VeskHalBusSPI1);
        break;
    case VeskHalSpiBusEventDeactivate:
        vesk_hal_bus_disable(VeskHalBusSPI1);
        break;
    }
}

void vesk_hal_spi_bus_1_handle_event_callback(VeskHalSpiBusHandle* handle, VeskHalSpiBusHandleEvent event) {
    // Every handle on this callback gets the back display's preset, so a second device with other
    // settings needs its own callback.
    vesk_hal_spi_bus_handle_event(handle, event, &vesk_hal_spi_preset_back_display, GpioAltFn5SPI1);
}

} // namespace

extern "C" {

// crc_poly is never written here: apply_preset writes CRCPOLY only when crc_mode enables CRC.
const VeskHalSpiBusCfg vesk_hal_spi_preset_back_display = {
    .mode = VESK_SPI_MODE_MASTER,
    .transfer_dir = VESK_SPI_SIMPLEX_TX,
    .data_width = VESK_SPI_DATAWIDTH_8BIT,
    .clk_polarity = VESK_SPI_POLARITY_HIGH,
    .clk_phase = VESK_SPI_PHASE_2EDGE,
    .nss_mode = VESK_SPI_NSS_SOFT,
    .baud_prescaller = VESK_SPI_BAUDRATEPRESCALER_DIV2,
    .bit_order = VESK_SPI_MSB_FIRST,
    .crc_mode = VESK_SPI_CRCCALCULATION_DISABLE,
    .crc_poly = 7,
};

VeskHalSpiBus vesk_hal_spi_bus_1 = {
    .spi = VESK_SPI1_BASE,
    .callback = vesk_hal_spi_bus_1_event_callback,
    .current_handle = nullptr,
};

VeskHalSpiBusHandle vesk_hal_spi_bus_handle_back_display = {
    .bus = &vesk_hal_spi_bus_1,
    .callback = vesk_hal_spi_bus_1_handle_event_callback,
    .miso = nullptr,
    .mosi = &gpio_back_display_spi_sdin,
    .sck = &gpio_back_display_spi_sclk,
    .cs = &gpio_back_display_cs,
};

void vesk_hal_spi_config_init_early(void) {
    // The bus comes first because handle init does not touch the bus, but later acquires need the
    // mutex it creates.
    vesk_hal_spi_bus_init(&vesk_hal_spi_bus_1);
    vesk_hal_spi_bus_handle_init(&vesk_hal_spi_bus_handle_back_display);
}

void vesk_hal_spi_config_init(void) {
    VESK_LOG_I(TAG, "Init OK");
}

} // extern "C"
