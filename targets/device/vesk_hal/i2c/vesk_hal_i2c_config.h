#pragma once
// The board's I2C bus: I2C1 (the charger's) with its one handle.

#include "vesk_hal_i2c.h"

#ifdef __cplusplus
extern "C" {
#endif

extern VeskHalI2cBus vesk_hal_i2c_bus_1;
extern VeskHalI2cBusHandle vesk_hal_i2c_handle_1;

// Early bring-up: the bus's Init event (its mutex).
void vesk_hal_i2c_init_early(void);
// The bus's Deinit event.
void vesk_hal_i2c_deinit_early(void);
// Logs "Init OK".
void vesk_hal_i2c_init(void);

#ifdef __cplusplus
}
#endif
