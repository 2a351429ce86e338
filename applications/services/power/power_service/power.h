#pragma once
// The power service: battery and charger state once a second, power events, USB Power
// Delivery contracts, power-off and reboot. Other services open the record "power" and talk
// to it by messages that the service answers on its own thread.

#include <stdbool.h>
#include <stdint.h>

#include <vesk/core/vesk_event_flag.h>
#include <vesk/core/vesk_pubsub.h>

#include <bq25798.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_POWER "power"

typedef struct Power Power;

typedef enum {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

// The latest measurements of the periodic update.
typedef struct {
    bool is_charging;     // trickle, pre-charge, fast, taper or top-off
    bool is_full_charged; // termination done
    bool charge_enabled;
    uint8_t charge;               // % from the filtered battery voltage
    int32_t current_battery;      // mA, positive while charging
    uint32_t current_usb;         // mA
    float voltage_battery;        // mV, filtered
    float voltage_usb;            // mV
    float temperature_charger;    // die temperature, °C
    float temperature_battery;    // thermistor, %
    uint32_t charge_ilim_usb;     // mA, the input current limit
    uint32_t charge_ilim_battery; // mA, the charge current limit
    struct {
        Bq25798ChargerStatus charger_status;
        Bq25798ChargerFault charger_fault;
    } debug; // the raw registers of the last reading
} PowerInfo;

#define POWER_PD_CAPABILITIES_MAX 7

typedef struct {
    uint32_t voltage_min; // mV
    uint32_t voltage_max; // mV
    uint32_t current_max; // mA
    uint8_t pdo_id;       // position in the source's list, from 1
    bool is_fixed;        // fixed supply; else programmable (PPS)
} PowerPdCapability;

// The latest USB PD contract and the source's capabilities.
typedef struct {
    uint8_t cap_number;
    uint8_t cc_line;               // 0 none, 1 CC1, 2 CC2
    uint8_t cap_id;                // position of the capability in use, 0 none
    uint32_t voltage_set;          // mV
    uint32_t current_max;          // mA
    uint32_t passive_mode_current; // mA, the Type-C current
    PowerPdCapability cap[POWER_PD_CAPABILITIES_MAX];
} PowerPdInfo;

// Any 32-bit value can arrive here from a caller; those outside the list crash the service.
typedef enum : uint32_t {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeCurrent = 6,
    PowerMessageTypePdGetInfo = 7,
    PowerMessageTypePdRequest = 8,
    PowerMessageTypeUsbPdUpdate = 9,
} PowerMessageType;

typedef enum : uint32_t {
    PowerRebootHardware = 0,  // the charger cuts and restores the system supply
    PowerRebootNormal = 1,    // the Si917, then the microcontroller
    PowerRebootNormalU5 = 2,  // the microcontroller
    PowerRebootNormal917 = 3, // the Si917 alone
    PowerRebootDfuU5 = 4,     // the microcontroller's DFU boot loader
    PowerRebootDfu917 = 5,    // the Si917 into its boot loader
} PowerRebootMode;

// A request. With a lock, the service sets its bit 1 once the request is handled.
typedef struct {
    PowerMessageType type;
    VeskEventFlag* lock;
    union {
        PowerRebootMode reboot_mode;
        struct {
            uint32_t voltage; // mV
            uint32_t current; // mA
        } pd_mode;
        PowerInfo* power_info;
        PowerPdInfo* pd_info;
        bool* param_bool;
        int32_t* param_int;
    };
} PowerMessage;

typedef enum : uint8_t {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
} PowerEventType;

typedef struct {
    PowerEventType type;
} PowerEvent;

// Entry of the service thread "PowerSrv"; never returns.
int32_t power_srv_app(void* context);

// The power events (`PowerEvent`), published on the service's thread.
VeskPubSub* power_get_pubsub(Power* power);
// Whether the battery can supply the device; blocks until the service answers.
bool power_is_battery_ready(Power* power);
// A new USB PD contract (from the sink, on the service's thread): queued for the service.
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);
// The charge percentage for a battery voltage, current (positive while charging) and state.
uint8_t power_get_battery_charge(uint32_t voltage_mv, int32_t current_ma, bool is_charging);

#ifdef __cplusplus
}
#endif
