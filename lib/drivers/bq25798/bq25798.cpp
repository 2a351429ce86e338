// Register access of the BQ25798: plain reads and writes at the chip's address, and the
// read-modify-write of the few registers whose other fields must be kept.

#include "bq25798.h"

#include <bit>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_log.h>

// Log tag for the identification line in `bq25798_init`; the tests search the log for info lines
// under this same tag.
#define TAG "bq25798"

namespace {

// Timeout passed to every HAL transfer below, so each call on a silent chip gives up after this
// long and returns false.
constexpr uint32_t kTimeoutMs = 50;
// Upper limits checked with `vesk_check` before any bus traffic; a value above them crashes
// instead of being clamped.
constexpr uint32_t kInputCurrentMaxMa = 3300;
constexpr uint32_t kChargeCurrentMaxMa = 5000;
constexpr uint32_t kChargeVoltageMaxMv = 4200;
// Both masks cut the encoded value to its field width: 9 bits for the charge current (up to 511,
// i.e. 5110 mA) and 11 bits for the charge voltage. With the limits above, 5000 mA encodes as 500
// (0x1F4) and 4200 mV as 420 (0x1A4), so a value that passes its check is never changed by its
// mask.
constexpr uint16_t kChargeCurrentFieldMask = 0x1FF;
constexpr uint16_t kChargeVoltageFieldMask = 0x7FF;

// Each helper binds the chip address and timeout and returns the HAL's success flag unchanged.
bool read_reg(VeskHalI2cBusHandle* handle, uint8_t reg, uint8_t* value) {
    return vesk_hal_i2c_read_reg_8(handle, BQ25798_ADDRESS, reg, value, kTimeoutMs);
}

// Reads `size` consecutive registers from `reg` upwards in one transfer; the tests see one pointer
// write followed by one read of `size` bytes.
bool read_block(VeskHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t size) {
    return vesk_hal_i2c_read_mem(handle, BQ25798_ADDRESS, reg, data, size, kTimeoutMs);
}

bool write_reg(VeskHalI2cBusHandle* handle, uint8_t reg, uint8_t value) {
    return vesk_hal_i2c_write_reg_8(handle, BQ25798_ADDRESS, reg, value, kTimeoutMs);
}

// The register is written high byte first: 420 goes on the wire as 0x01, 0xA4 after the register
// number.
bool write_reg_16(VeskHalI2cBusHandle* handle, uint8_t reg, uint16_t value) {
    return vesk_hal_i2c_write_reg_16(handle, BQ25798_ADDRESS, reg, value, kTimeoutMs);
}

// Reads a register into its field layout, lets `change` edit the fields and writes it back.
// Nothing is written when the read failed: the other fields would be unknown.
template <typename Register, typename Change>
bool modify(VeskHalI2cBusHandle* handle, uint8_t reg, Change change) {
    // `bit_cast` needs the field struct to be exactly one byte, as the register is.
    static_assert(sizeof(Register) == 1);
    uint8_t raw = 0;
    if(!read_reg(handle, reg, &raw)) return false;
    Register fields = std::bit_cast<Register>(raw);
    // `change` edits only the fields it names; every other field keeps the bits just read.
    change(fields);
    return write_reg(handle, reg, std::bit_cast<uint8_t>(fields));
}

// Turns a field struct built from `{}` into its byte, for whole-register writes where every field
// not set is written as zero.
template <typename Register>
uint8_t byte_of(const Register& fields) {
    static_assert(sizeof(Register) == 1);
    return std::bit_cast<uint8_t>(fields);
}

// High byte first, e.g. {0x0C, 0x1C} gives 0x0C1C = 3100.
uint16_t big_endian(const uint8_t* bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

} // namespace

extern "C" {

bool bq25798_init(VeskHalI2cBusHandle* handle) {
    vesk_check(handle);
    // Starts at zero, so on a failed read the log line shows pn 0 and rev 0.
    uint8_t raw = 0;
    const bool ret = read_reg(handle, BQ25798_REG48_PART_INFORMATION, &raw);
    // PN is bits 3 to 5 and DEV_REV bits 0 to 2: 0x19 gives PN 3, revision 1.
    const auto part = std::bit_cast<Bq25798Reg48PartInformation>(raw);
    // Logged before the result is checked, so a missing chip and a wrong part both leave a line.
    VESK_LOG_I(TAG, "ret: %u pn: %u rev: %u", ret, part.PN, part.DEV_REV);
    return ret && part.PN == BQ25798_PART_NUMBER;
}

bool bq25798_reset(VeskHalI2cBusHandle* handle) {
    vesk_check(handle);
    // Every other field is written as zero; only REG_RST (bit 6) is set, giving 0x40.
    Bq25798Reg09TerminationControl control{};
    control.REG_RST = 1;
    return write_reg(handle, BQ25798_REG09_TERMINATION_CONTROL, byte_of(control));
}

bool bq25798_set_cfg(VeskHalI2cBusHandle* handle) {
    vesk_check(handle);
    // The result is not checked; if the read fails, this register is left unwritten. From the
    // post-reset 0x85, clearing WATCHDOG and setting WD_RST gives 0x88.
    modify<Bq25798Reg10ChargerControl1>(handle, BQ25798_REG10_CHARGER_CONTROL_1, [](auto& r) {
        r.WD_RST = 1;
        r.WATCHDOG = 0;
    });
    // Only the VBUS-present interrupt stays unmasked.
    constexpr uint8_t kMasks[] = {0xFE, 0xFF, 0xFF, 0xFF};
    // One single-register write per mask register, 0x28 to 0x2B in order.
    for(uint8_t i = 0; i < sizeof(kMasks); i++) {
        write_reg(handle, BQ25798_REG28_CHARGER_MASK + i, kMasks[i]);
    }
    // Rewrites the whole ADC control byte, giving 0x80.
    bq25798_adc_enable(handle, true);
    // No high-voltage DCP, no input source detection, ship FET idle.
    write_reg(handle, BQ25798_REG11_CHARGER_CONTROL_2, byte_of(Bq25798Reg11ChargerControl2{}));
    // From the post-reset 0x00 this writes 0x10.
    modify<Bq25798Reg12ChargerControl3>(handle, BQ25798_REG12_CHARGER_CONTROL_3, [](auto& r) { r.PFM_FWD_DIS = 1; });
    // From the post-reset 0x16: EN_EXTILIM cleared gives 0x14, EN_IBAT (bit 5) gives 0x34 and
    // SFET_PRESENT (bit 7) gives 0xB4.
    modify<Bq25798Reg14ChargerControl5>(handle, BQ25798_REG14_CHARGER_CONTROL_5, [](auto& r) {
        r.EN_EXTILIM = 0;
        r.EN_IBAT = 1;
        r.SFET_PRESENT = 1;
    });
    // JEITA_VSET 3 at bits 5 to 7 (0x60), JEITA_ISETH 2 at bits 3 to 4 (0x10) and JEITA_ISETC 1 at
    // bits 1 to 2 (0x02) add up to 0x72.
    Bq25798Reg17NtcControl0 ntc0{};
    ntc0.JEITA_VSET = 3;
    ntc0.JEITA_ISETH = 2;
    ntc0.JEITA_ISETC = 1;
    write_reg(handle, BQ25798_REG17_NTC_CONTROL_0, byte_of(ntc0));
    // TS_WARM 3 at bits 4 to 5 (0x30) plus BHOT 1 at bits 2 to 3 (0x04) gives 0x34; the fields set
    // to 0 are spelled out but add nothing.
    Bq25798Reg18NtcControl1 ntc1{};
    ntc1.TS_COOL = 0;
    ntc1.TS_WARM = 3;
    ntc1.BHOT = 1;
    ntc1.BCOLD = 0;
    ntc1.TS_IGNORE = 0;
    write_reg(handle, BQ25798_REG18_NTC_CONTROL_1, byte_of(ntc1));
    // 500 mA encodes as 50, written 0x00, 0x32.
    bq25798_set_input_current_limit(handle, 500);
    // True even if every write above failed.
    return true;
}

bool bq25798_adc_enable(VeskHalI2cBusHandle* handle, bool enabled) {
    vesk_check(handle);
    // A whole-byte write, not a read-modify-write: switching off from 0xFF writes 0x00, which also
    // clears the rate, sample and averaging fields.
    Bq25798Reg2EADCControl control{};
    control.ADC_EN = enabled;
    return write_reg(handle, BQ25798_REG2E_ADC_CONTROL, byte_of(control));
}

bool bq25798_get_charger_status(VeskHalI2cBusHandle* handle, Bq25798ChargerStatus* status) {
    vesk_check(handle);
    vesk_check(status);
    // The five bytes land straight in the packed bitfield struct, whose bit order follows the
    // register bits.
    return read_block(handle, BQ25798_REG1B_CHARGER_STATUS, reinterpret_cast<uint8_t*>(status), sizeof(*status));
}

bool bq25798_get_charger_fault(VeskHalI2cBusHandle* handle, Bq25798ChargerFault* fault) {
    vesk_check(handle);
    vesk_check(fault);
    return read_block(handle, BQ25798_REG20_FAULT_STATUS, reinterpret_cast<uint8_t*>(fault), sizeof(*fault));
}

bool bq25798_get_charger_irq_flags(VeskHalI2cBusHandle* handle, uint32_t* flags) {
    vesk_check(handle);
    vesk_check(flags);
    uint8_t bytes[4] = {};
    // Four registers in one read; `*flags` is assigned below whether or not this read succeeded,
    // so callers must check the result.
    const bool ok = read_block(handle, BQ25798_REG22_CHARGER_FLAG, bytes, sizeof(bytes));
    *flags = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
    return ok;
}

bool bq25798_get_adc_values(VeskHalI2cBusHandle* handle, Bq25798AdcValues* values) {
    vesk_check(handle);
    vesk_check(values);
    uint8_t input[6] = {};
    // First block: IBUS, IBAT, VBUS at two bytes each. A failure here returns before any field of
    // `values` is written.
    bool ok = read_block(handle, BQ25798_REG31_IBUS_ADC, input, sizeof(input));
    if(!ok) return false;
    values->usb_i = big_endian(&input[0]);
    // IBAT is two's complement, so the cast makes discharge negative.
    values->bat_i = static_cast<int16_t>(big_endian(&input[2]));
    values->usb_v = big_endian(&input[4]);

    uint8_t battery[8] = {};
    ok = read_block(handle, BQ25798_REG3B_VBAT_ADC, battery, sizeof(battery));
    // A failure here leaves the three input fields already written and the battery fields
    // untouched.
    if(!ok) return false;
    values->bat_v = big_endian(&battery[0]);
    values->sys_v = big_endian(&battery[2]);
    // 512 counts × 0.0976563 ≈ 50.0 %.
    values->temp_bat_pct = static_cast<float>(big_endian(&battery[4])) * BQ25798_TS_PERCENT_PER_LSB;
    // TDIE is signed: 0xFF60 is −160, giving −80 °C.
    values->temp_charger =
        static_cast<float>(static_cast<int16_t>(big_endian(&battery[6]))) * BQ25798_TDIE_CELSIUS_PER_LSB;
    return true;
}

bool bq25798_set_input_current_limit(VeskHalI2cBusHandle* handle, uint32_t current_ma) {
    vesk_check(handle);
    vesk_check(current_ma <= kInputCurrentMaxMa);
    // Integer division drops the part below 10 mA (1234 gives 123, i.e. 1230 mA). The write's
    // result is discarded, so this reports true even on a silent bus.
    write_reg_16(handle, BQ25798_REG06_INPUT_CURRENT_LIMIT, static_cast<uint16_t>(current_ma / 10));
    return true;
}

bool bq25798_set_charge_current_limit(VeskHalI2cBusHandle* handle, uint32_t current_ma) {
    vesk_check(handle);
    vesk_check(current_ma <= kChargeCurrentMaxMa);
    // 1500 mA gives 150 (0x0096); 5000 mA gives 500 (0x01F4).
    return write_reg_16(handle, BQ25798_REG03_CHARGE_CURRENT_LIMIT,
                        static_cast<uint16_t>(current_ma / 10) & kChargeCurrentFieldMask);
}

bool bq25798_set_charge_voltage_limit(VeskHalI2cBusHandle* handle, uint32_t voltage_mv) {
    vesk_check(handle);
    vesk_check(voltage_mv <= kChargeVoltageMaxMv);
    // 4200 mV gives 420 (0x01A4).
    return write_reg_16(handle, BQ25798_REG01_CHARGE_VOLTAGE_LIMIT,
                        static_cast<uint16_t>(voltage_mv / 10) & kChargeVoltageFieldMask);
}

bool bq25798_charge_enable(VeskHalI2cBusHandle* handle, bool enabled) {
    vesk_check(handle);
    // EN_CHG is bit 5: 0xA2 becomes 0x82 when disabling. If the read fails, nothing is written and
    // false is returned.
    return modify<Bq25798Reg0FChargerControl0>(handle, BQ25798_REG0F_CHARGER_CONTROL_0,
                                               [enabled](auto& r) { r.EN_CHG = enabled; });
}

void bq25798_power_switch(VeskHalI2cBusHandle* handle, Bq25798PowerSwitch mode) {
    vesk_check(handle);
    // Modes above 3 crash here before any bus traffic.
    vesk_check(static_cast<uint32_t>(mode) <= Bq25798PowerReset);
    // Bits 3 to 7 are kept; the delay bit asks the chip to act at once.
    modify<Bq25798Reg11ChargerControl2>(handle, BQ25798_REG11_CHARGER_CONTROL_2, [mode](auto& r) {
        r.SDRV_CTRL = mode;
        r.SDRV_DLY = 1;
    });
}

} // extern "C"
