#pragma once
// The BQ25798 battery charger on I2C: a stateless set of operations on its registers. The
// caller holds the bus handle around each group of calls. Bus failures come back as false;
// a missing handle or output and a limit out of range crash.

#include <stdbool.h>
#include <stdint.h>

#include <vesk_hal_i2c.h>

#include "bq25798_regs.h"

#ifdef __cplusplus
extern "C" {
#endif

// The measurements, converted.
typedef struct {
    uint16_t bat_v;     // mV
    int16_t bat_i;      // mA, positive while charging
    uint16_t usb_v;     // mV
    uint16_t usb_i;     // mA
    uint16_t sys_v;     // mV
    float temp_bat_pct; // thermistor, % of the regulation voltage
    float temp_charger; // die temperature, °C
} Bq25798AdcValues;

// The chip's ship-FET control modes.
typedef enum {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,   // ship mode
    Bq25798PowerReset = 3, // system power reset: the supply is cut and restored
} Bq25798PowerSwitch;

// True when the part information reads and names this chip.
bool bq25798_init(VeskHalI2cBusHandle* handle);
// Puts every register back to its default.
bool bq25798_reset(VeskHalI2cBusHandle* handle);
// Watchdog off, only the VBUS-present interrupt unmasked, ADC on, thermistor thresholds,
// input current limit 500 mA. The results of the individual writes are not checked.
bool bq25798_set_cfg(VeskHalI2cBusHandle* handle);
// ADC on (continuous, 15 bit, no averaging) or off.
bool bq25798_adc_enable(VeskHalI2cBusHandle* handle, bool enabled);
bool bq25798_get_charger_status(VeskHalI2cBusHandle* handle, Bq25798ChargerStatus* status);
bool bq25798_get_charger_fault(VeskHalI2cBusHandle* handle, Bq25798ChargerFault* fault);
// Reading the flags clears them in the chip.
bool bq25798_get_charger_irq_flags(VeskHalI2cBusHandle* handle, uint32_t* flags);
bool bq25798_get_adc_values(VeskHalI2cBusHandle* handle, Bq25798AdcValues* values);
// Up to 3300 mA; always true.
bool bq25798_set_input_current_limit(VeskHalI2cBusHandle* handle, uint32_t current_ma);
// Up to 5000 mA.
bool bq25798_set_charge_current_limit(VeskHalI2cBusHandle* handle, uint32_t current_ma);
// Up to 4200 mV.
bool bq25798_set_charge_voltage_limit(VeskHalI2cBusHandle* handle, uint32_t voltage_mv);
bool bq25798_charge_enable(VeskHalI2cBusHandle* handle, bool enabled);
// Sets the ship-FET control to act without the chip's 10 s delay.
void bq25798_power_switch(VeskHalI2cBusHandle* handle, Bq25798PowerSwitch mode);

#ifdef __cplusplus
}
#endif
