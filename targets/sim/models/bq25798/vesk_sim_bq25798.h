// The simulated BQ25798 charger on I2C1 (address 0x6B), for tests and the simulator front
// end: a battery and an input whose state a test sets or scripts on virtual time, the
// chip's registers, its interrupt line (PC0, open drain with the board's pull-up) and what
// its ship-FET control did to the system supply.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The thermistor's zone as the chip judges it.
typedef enum {
    VeskSimBq25798TsNormal,
    VeskSimBq25798TsCold,
    VeskSimBq25798TsCool,
    VeskSimBq25798TsWarm,
    VeskSimBq25798TsHot,
} VeskSimBq25798Ts;

// What the chip measures and reports. The charge status holds while charging is possible;
// with no input or with charging disabled (EN_CHG) the chip reports "not charging".
typedef struct {
    bool present;        // battery connected
    uint16_t battery_mv; // VBAT
    int16_t battery_ma;  // IBAT, positive while charging
    uint8_t charge_stat; // CHG_STAT while charging is possible (Bq25798ChargerStatusChargeStat)
    uint16_t vbus_mv;    // input voltage; below 3500 mV there is no input
    uint16_t vbus_ma;    // input current
    uint16_t sys_mv;     // VSYS
    float die_celsius;   // TDIE
    float ts_percent;    // thermistor, % of the regulation voltage
    VeskSimBq25798Ts ts; // thermistor zone (TS_* status bits)
    bool thermal_shutdown;
} VeskSimBq25798Battery;

// The default board: a healthy battery at 3.9 V taking 1 A in fast charge from a 5 V USB
// input, 32 °C die, thermistor at 50 %.
void vesk_sim_bq25798_default_battery(VeskSimBq25798Battery* out);

// Sets the state now: status and measurements follow, and every change of a reported
// status sets its flag (an unmasked one pulses the interrupt line).
void vesk_sim_bq25798_set_battery(const VeskSimBq25798Battery* battery);
void vesk_sim_bq25798_get_battery(VeskSimBq25798Battery* out);
// The input voltage alone (the USB source's contract).
void vesk_sim_bq25798_set_vbus(uint16_t vbus_mv);

// A script: each step becomes the state `at_ms` after this call (steps in time order). A
// new script replaces the steps not yet applied.
typedef struct {
    uint32_t at_ms;
    VeskSimBq25798Battery battery;
} VeskSimBq25798Step;
void vesk_sim_bq25798_script(const VeskSimBq25798Step* steps, size_t count);

// Whether the chip answers on the bus (a chip that is gone or hung does not acknowledge).
void vesk_sim_bq25798_set_responding(bool responding);

// A register as the chip holds it, and a value put there from outside (a register state a
// test needs, a different part number).
uint8_t vesk_sim_bq25798_register(uint8_t reg);
void vesk_sim_bq25798_poke(uint8_t reg, uint8_t value);

// What the ship-FET control did to the system supply. Shutdown and ship mode cut it for
// good (the CPU stops as at a power cut, and stays off); a system power reset cuts and
// restores it (the CPU stops and boots again).
typedef enum {
    VeskSimBq25798SupplyOn,
    VeskSimBq25798SupplyShutdown,
    VeskSimBq25798SupplyShipMode,
} VeskSimBq25798Supply;
VeskSimBq25798Supply vesk_sim_bq25798_supply(void);
uint32_t vesk_sim_bq25798_power_resets(void);

// Pulses on the interrupt line since the world started.
uint32_t vesk_sim_bq25798_interrupts(void);

#ifdef __cplusplus
}
#endif
