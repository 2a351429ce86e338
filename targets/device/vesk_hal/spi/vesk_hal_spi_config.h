#pragma once
// The board's SPI bus and device: SPI1 with the back display's handle and preset.

#include "vesk_hal_spi.h"

#ifdef __cplusplus
extern "C" {
#endif

extern VeskHalSpiBus vesk_hal_spi_bus_1;
extern VeskHalSpiBusHandle vesk_hal_spi_bus_handle_back_display;
// Master, transmit only, 8-bit frames, clock idle high sampled on the second edge (mode 3),
// software slave select, kernel clock / 2, most significant bit first, no CRC.
extern const VeskHalSpiBusCfg vesk_hal_spi_preset_back_display;

// Early bring-up: the bus, then the back display's handle (its pins).
void vesk_hal_spi_config_init_early(void);
// Logs "Init OK".
void vesk_hal_spi_config_init(void);

#ifdef __cplusplus
}
#endif
