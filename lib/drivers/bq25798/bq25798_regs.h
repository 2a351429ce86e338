#pragma once
// Register map of the BQ25798 charger: addresses, the fields the driver uses, the status,
// fault and flag layouts. Shared by the driver and the simulated charger.

#include <stdint.h>

// The chip's address in the bus's 8-bit form (7-bit 0x6B).
inline constexpr uint8_t BQ25798_ADDRESS = 0xD6;

// Register addresses.
inline constexpr uint8_t BQ25798_REG01_CHARGE_VOLTAGE_LIMIT = 0x01; // 16 bit, 10 mV, 11 bits
inline constexpr uint8_t BQ25798_REG03_CHARGE_CURRENT_LIMIT = 0x03; // 16 bit, 10 mA, 9 bits
inline constexpr uint8_t BQ25798_REG06_INPUT_CURRENT_LIMIT = 0x06;  // 16 bit, 10 mA, 9 bits
inline constexpr uint8_t BQ25798_REG09_TERMINATION_CONTROL = 0x09;
inline constexpr uint8_t BQ25798_REG0F_CHARGER_CONTROL_0 = 0x0F;
inline constexpr uint8_t BQ25798_REG10_CHARGER_CONTROL_1 = 0x10;
inline constexpr uint8_t BQ25798_REG11_CHARGER_CONTROL_2 = 0x11;
inline constexpr uint8_t BQ25798_REG12_CHARGER_CONTROL_3 = 0x12;
inline constexpr uint8_t BQ25798_REG14_CHARGER_CONTROL_5 = 0x14;
inline constexpr uint8_t BQ25798_REG17_NTC_CONTROL_0 = 0x17;
inline constexpr uint8_t BQ25798_REG18_NTC_CONTROL_1 = 0x18;
inline constexpr uint8_t BQ25798_REG1B_CHARGER_STATUS = 0x1B; // 5 bytes, 0x1B to 0x1F
inline constexpr uint8_t BQ25798_REG20_FAULT_STATUS = 0x20;   // 2 bytes
inline constexpr uint8_t BQ25798_REG22_CHARGER_FLAG = 0x22;   // 4 bytes, cleared by reading
inline constexpr uint8_t BQ25798_REG28_CHARGER_MASK = 0x28;   // 4 bytes, a set bit masks its flag
inline constexpr uint8_t BQ25798_REG2E_ADC_CONTROL = 0x2E;
inline constexpr uint8_t BQ25798_REG31_IBUS_ADC = 0x31; // IBUS, IBAT, VBUS: 16 bit each, high byte first
inline constexpr uint8_t BQ25798_REG3B_VBAT_ADC = 0x3B; // VBAT, VSYS, TS, TDIE
inline constexpr uint8_t BQ25798_REG48_PART_INFORMATION = 0x48;

inline constexpr uint8_t BQ25798_PART_NUMBER = 3;

// The registers whose fields the driver sets, bit 0 first.
typedef struct {
    uint8_t ITERM : 5;
    uint8_t STOP_WD_CHG : 1;
    uint8_t REG_RST : 1;
    uint8_t reserved : 1;
} Bq25798Reg09TerminationControl;

typedef struct {
    uint8_t EN_BACKUP : 1;
    uint8_t EN_TERM : 1;
    uint8_t EN_HIZ : 1;
    uint8_t FORCE_ICO : 1;
    uint8_t EN_ICO : 1;
    uint8_t EN_CHG : 1;
    uint8_t FORCE_IBATDIS : 1;
    uint8_t EN_AUTO_IBATDIS : 1;
} Bq25798Reg0FChargerControl0;

typedef struct {
    uint8_t WATCHDOG : 3;
    uint8_t WD_RST : 1;
    uint8_t VAC_OVP : 2;
    uint8_t VBUS_BACKUP : 2;
} Bq25798Reg10ChargerControl1;

// SDRV_CTRL is the ship-FET control (`Bq25798PowerSwitch`); SDRV_DLY set acts at once,
// clear after 10 s.
typedef struct {
    uint8_t SDRV_DLY : 1;
    uint8_t SDRV_CTRL : 2;
    uint8_t HVDCP_EN : 1;
    uint8_t EN_9V : 1;
    uint8_t EN_12V : 1;
    uint8_t AUTO_INDET_EN : 1;
    uint8_t FORCE_INDET : 1;
} Bq25798Reg11ChargerControl2;

typedef struct {
    uint8_t DIS_FWD_OOA : 1;
    uint8_t DIS_OTG_OOA : 1;
    uint8_t DIS_LDO : 1;
    uint8_t WKUP_DLY : 1;
    uint8_t PFM_FWD_DIS : 1;
    uint8_t PFM_OTG_DIS : 1;
    uint8_t EN_OTG : 1;
    uint8_t DIS_ACDRV : 1;
} Bq25798Reg12ChargerControl3;

typedef struct {
    uint8_t EN_BATOC : 1;
    uint8_t EN_EXTILIM : 1;
    uint8_t EN_IINDPM : 1;
    uint8_t IBAT_REG : 2;
    uint8_t EN_IBAT : 1;
    uint8_t reserved : 1;
    uint8_t SFET_PRESENT : 1;
} Bq25798Reg14ChargerControl5;

typedef struct {
    uint8_t reserved : 1;
    uint8_t JEITA_ISETC : 2;
    uint8_t JEITA_ISETH : 2;
    uint8_t JEITA_VSET : 3;
} Bq25798Reg17NtcControl0;

typedef struct {
    uint8_t TS_IGNORE : 1;
    uint8_t BCOLD : 1;
    uint8_t BHOT : 2;
    uint8_t TS_WARM : 2;
    uint8_t TS_COOL : 2;
} Bq25798Reg18NtcControl1;

typedef struct {
    uint8_t reserved_0 : 2;
    uint8_t ADC_AVG_INIT : 1;
    uint8_t ADC_AVG : 1;
    uint8_t ADC_SAMPLE : 2;
    uint8_t ADC_RATE : 1;
    uint8_t ADC_EN : 1;
} Bq25798Reg2EADCControl;

typedef struct {
    uint8_t DEV_REV : 3;
    uint8_t PN : 3;
    uint8_t reserved : 2;
} Bq25798Reg48PartInformation;

// Charge status (CHG_STAT, status bits 15:13).
typedef enum {
    Bq25798ChargerStatusChargeStatNotCharging = 0,
    Bq25798ChargerStatusChargeStatTrickle = 1,
    Bq25798ChargerStatusChargeStatPreCharge = 2,
    Bq25798ChargerStatusChargeStatFast = 3,
    Bq25798ChargerStatusChargeStatTaper = 4,
    Bq25798ChargerStatusChargeStatTopOff = 6,
    Bq25798ChargerStatusChargeStatTermination = 7,
} Bq25798ChargerStatusChargeStat;

// Input source (VBUS_STAT, status bits 12:9); the values a USB-C port shows.
typedef enum {
    Bq25798ChargerStatusVbusStatNoInput = 0,
    Bq25798ChargerStatusVbusStatSdp = 1,
    Bq25798ChargerStatusVbusStatCdp = 2,
    Bq25798ChargerStatusVbusStatDcp = 3,
    Bq25798ChargerStatusVbusStatUnknownAdapter = 5,
    Bq25798ChargerStatusVbusStatNonStandard = 6,
} Bq25798ChargerStatusVbusStat;

// Status registers 0x1B to 0x1F, from bit 0 of the first byte upwards.
typedef struct __attribute__((packed)) {
    uint8_t vbus_present : 1;
    uint8_t ac1_present : 1;
    uint8_t ac2_present : 1;
    uint8_t power_good : 1;
    uint8_t reserved_4 : 1;
    uint8_t wd : 1;
    uint8_t vindpm_votg : 1;
    uint8_t iindpm_iotg : 1;

    uint8_t bc1_2_done_stat : 1;
    uint8_t vbus_stat : 4;
    uint8_t chg_stat : 3;

    uint8_t vbat_present_stat : 1;
    uint8_t dpdm_stat : 1;
    uint8_t treg_stat : 1;
    uint8_t reserved_19 : 3;
    uint8_t ico_stat : 2;

    uint8_t reserved_24 : 1;
    uint8_t prechg_timer_stat : 1;
    uint8_t trichg_timer_stat : 1;
    uint8_t chg_timer_stat : 1;
    uint8_t vsys_stat : 1;
    uint8_t adc_done_stat : 1;
    uint8_t acrb1_stat : 1;
    uint8_t acrb2_stat : 1;

    uint8_t ts_hot_stat : 1;
    uint8_t ts_warm_stat : 1;
    uint8_t ts_cool_stat : 1;
    uint8_t ts_cold_stat : 1;
    uint8_t vbat_otg_low_stat : 1;
    uint8_t reserved_37 : 3;
} Bq25798ChargerStatus;

// Fault registers 0x20 and 0x21.
typedef struct __attribute__((packed)) {
    uint8_t vac1_ovp : 1;
    uint8_t vac2_ovp : 1;
    uint8_t conv_ocp : 1;
    uint8_t ibat_ocp : 1;
    uint8_t ibus_ocp : 1;
    uint8_t vbat_ovp : 1;
    uint8_t vbus_ovp : 1;
    uint8_t ibat_reg : 1;

    uint8_t reserved_8 : 2;
    uint8_t therm_shut : 1;
    uint8_t reserved_11 : 1;
    uint8_t otg_uvp : 1;
    uint8_t otg_ovp : 1;
    uint8_t vsys_ovp : 1;
    uint8_t vsys_short : 1;
} Bq25798ChargerFault;

// Flag bits of the 32-bit value read from 0x22 to 0x25 (the first register lowest); the
// mask registers 0x28 to 0x2B have the same layout.
typedef enum {
    Bq25798ChargerFlagVbusPresent = 0x1,
    Bq25798ChargerFlagAC1Present = 0x2,
    Bq25798ChargerFlagAC2Present = 0x4,
    Bq25798ChargerFlagPowerGood = 0x8,
    Bq25798ChargerFlagPoorSrc = 0x10,
    Bq25798ChargerFlagWd = 0x20,
    Bq25798ChargerFlagVindpmVotg = 0x40,
    Bq25798ChargerFlagIindpmIotg = 0x80,
    Bq25798ChargerFlagBC12Done = 0x100,
    Bq25798ChargerFlagVbatPresent = 0x200,
    Bq25798ChargerFlagThermReg = 0x400,
    Bq25798ChargerFlagVbusStatus = 0x1000,
    Bq25798ChargerFlagICOStatus = 0x4000,
    Bq25798ChargerFlagChargeStatus = 0x8000,
    Bq25798ChargerFlagTopOffTmr = 0x10000,
    Bq25798ChargerFlagPreChgTmr = 0x20000,
    Bq25798ChargerFlagTrickleChgTmr = 0x40000,
    Bq25798ChargerFlagFastChgTmr = 0x80000,
    Bq25798ChargerFlagVsysMinReg = 0x100000,
    Bq25798ChargerFlagAdcDone = 0x200000,
    Bq25798ChargerFlagDpDmDone = 0x400000,
    Bq25798ChargerFlagTsHot = 0x1000000,
    Bq25798ChargerFlagTsWarm = 0x2000000,
    Bq25798ChargerFlagTsCool = 0x4000000,
    Bq25798ChargerFlagTsCold = 0x8000000,
    Bq25798ChargerFlagVbatOtgLow = 0x10000000,
} Bq25798ChargerFlag;

// Scaling of the measurements: thermistor in % of the regulation voltage, die temperature.
inline constexpr float BQ25798_TS_PERCENT_PER_LSB = 0.0976563f;
inline constexpr float BQ25798_TDIE_CELSIUS_PER_LSB = 0.5f;

#ifdef __cplusplus
static_assert(sizeof(Bq25798Reg11ChargerControl2) == 1);
static_assert(sizeof(Bq25798ChargerStatus) == 5);
static_assert(sizeof(Bq25798ChargerFault) == 2);
#endif
