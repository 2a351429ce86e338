// Identification and set-up of an eMMC/MMC device: power-up, card set-up with the EXT_CSD,
// the 4-bit bus, high speed and dual data rate when the device offers them.

#include <vesk/core/vesk_log.h>

#include "vesk_hal_sdmmc_card.h"

#define TAG SDMMC_TAG

namespace sdmmc_card {

namespace {

using namespace sdmmc_regs;

// Sent unchanged as the CMD1 argument on every poll; the reply's top byte is later compared with
// 0xC0 to pick the capacity type.
constexpr uint32_t kMmcOcrArgument = 0xC0FF8000u;
// For an MMC device the host picks the relative address: CMD3 hands it to the device, and later
// addressed commands carry it in bits 31..16.
constexpr uint32_t kMmcRca = 2;
constexpr uint32_t kMmcHighSpeedClockHz = 52000000;
constexpr uint32_t kStatusReadyForData = 1u << 8;
constexpr uint32_t kStatusSwitchError = 1u << 7;

// EXT_CSD byte positions.
constexpr size_t kExtBusWidth = 183, kExtHsTiming = 185, kExtPowerClass = 187, kExtDeviceType = 196,
                 kExtPwrCl52_195 = 200, kExtPwrCl26_195 = 201, kExtPwrClDdr52_195 = 238;

// CMD13 until the card is ready for data again after a SWITCH.
VeskHalSdError poll_switch_done(VeskHalSdError switch_error) {
    for(uint32_t i = 0; i < kMaxPolls; ++i) {
        const VeskHalSdError error = sdmmc_cmd::r1(13, sdmmc1.card_rca << 16);
        const uint32_t status = sdmmc_cmd::response1();
        // Any command error except GeneralUnknownErr ends the wait; that one is tolerated so the
        // status bits are still examined.
        if(error & ~VeskHalSdErrorGeneralUnknownErr) return error;
        // A rejected SWITCH is reported as the error the caller chose, so each caller decides what
        // a failed switch means.
        if(status & kStatusSwitchError) return switch_error;
        if(status & kStatusReadyForData) return VeskHalSdErrorNone;
    }
    return VeskHalSdErrorTimeout;
}

VeskHalSdError mmc_switch(uint32_t byte, uint32_t value, VeskHalSdError switch_error) {
    // Access mode 3 goes in bits 25..24, the EXT_CSD byte in 23..16 and the value in 15..8: byte
    // 183 with value 1 gives 0x03B70100.
    const uint32_t argument = (3u << 24) | (byte << 16) | (value << 8);
    VeskHalSdError error = sdmmc_cmd::r1(6, argument);
    if(error) return error;
    return poll_switch_done(switch_error);
}

VeskHalSdError mmc_read_ext_csd() {
    return read_register_data(sdmmc1.ext_csd_reg, sizeof(sdmmc1.ext_csd_reg),
                              [] { return sdmmc_cmd::r1(8, sdmmc1.card_rca << 16); });
}

enum class MmcSpeed { Default, High, DualDataRate };

VeskHalSdError mmc_update_power_class(uint32_t width, MmcSpeed speed) {
    // Power classes are only chosen for the 4- and 8-bit buses; any other width returns at once
    // without a switch.
    if(width != 4 && width != 8) return VeskHalSdErrorNone;
    const size_t index = speed == MmcSpeed::DualDataRate ? kExtPwrClDdr52_195
                         : speed == MmcSpeed::High       ? kExtPwrCl52_195
                                                         : kExtPwrCl26_195;
    const uint8_t supported = sdmmc1.ext_csd_reg[index];
    // The chosen byte holds the 8-bit class in its high nibble and the 4-bit class in its low one:
    // 0x53 gives 5 for 8 bits and 3 for 4 bits.
    const uint8_t power_class = width == 8 ? supported >> 4 : supported & 0xF;
    if(power_class == sdmmc1.ext_csd_reg[kExtPowerClass]) return VeskHalSdErrorNone;
    VeskHalSdError error = mmc_switch(kExtPowerClass, power_class, VeskHalSdErrorGeneralUnknownErr);
    if(error) return error;
    // The EXT_CSD is read again so the cached power class byte compared above matches the device.
    return mmc_read_ext_csd();
}

VeskHalSdError mmc_power_on() {
    VeskHalSdError error = sdmmc_cmd::go_idle();
    if(error) return error;
    uint32_t ocr = 0;
    uint32_t tries = 0;
    // ocr starts at 0, so CMD1 is sent at least once and repeated until bit 31 of the reply is
    // set; after kMaxPolls sends the voltage range is taken as rejected.
    while(!(ocr >> 31)) {
        if(tries++ == kMaxPolls) return VeskHalSdErrorInvalidVoltRange;
        if(sdmmc_cmd::r3(1, kMmcOcrArgument, &ocr)) return VeskHalSdErrorUnsupportedFeature;
    }
    if((ocr >> 24) == 0xC0) {
        sdmmc1.info.type = VeskHalSdTypeMMCHighCapacity;
        VESK_LOG_D(TAG, "Found high capacity MMC");
    } else {
        sdmmc1.info.type = VeskHalSdTypeMMCLowCapacity;
        VESK_LOG_D(TAG, "Found low capacity MMC");
    }
    return VeskHalSdErrorNone;
}

VeskHalSdError mmc_init_card() {
    if(!sdmmc_cmd::powered()) return VeskHalSdErrorRequestNotApplicable;
    uint32_t cid[4], csd[4];
    // CMD2 reads the CID, then CMD3 assigns kMmcRca; card_rca is updated only once both succeed.
    VeskHalSdError error = sdmmc_cmd::r2(2, 0, cid);
    if(!error) error = sdmmc_cmd::r1(3, kMmcRca << 16);
    if(error) return error;
    sdmmc1.card_rca = kMmcRca;
    error = sdmmc_cmd::r2(9, sdmmc1.card_rca << 16, csd);
    if(!error) error = sdmmc_cmd::r1(7, sdmmc1.card_rca << 16);
    if(!error) error = sdmmc_cmd::r1(13, sdmmc1.card_rca << 16);
    // The EXT_CSD is read before decode_csd because a high capacity device takes its block count
    // from the EXT_CSD sector count.
    if(!error) error = mmc_read_ext_csd();
    if(error) return error;
    decode_csd(csd);
    decode_cid(cid);
    return sdmmc_cmd::r1(13, sdmmc1.card_rca << 16);
}

// The device switches to high-speed timing first; the host is reclocked towards 52 MHz with its
// bus-speed bit only after that SWITCH succeeds.
VeskHalSdError mmc_high_speed_on() {
    const uint32_t width = sdmmc_cmd::host_bus_width();
    VeskHalSdError error = mmc_update_power_class(width, MmcSpeed::High);
    if(!error) error = mmc_switch(kExtHsTiming, 1, VeskHalSdErrorUnsupportedFeature);
    if(error) return error;
    sdmmc_cmd::host_init({true, width, divider_for(kMmcHighSpeedClockHz)});
    sdmmc_cmd::host_set_bits(kClkBusSpeed, true);
    return VeskHalSdErrorNone;
}

VeskHalSdError mmc_dual_data_rate_on() {
    const uint32_t width = sdmmc_cmd::host_bus_width();
    VeskHalSdError error = mmc_update_power_class(width, MmcSpeed::DualDataRate);
    // EXT_CSD bus width value 6 is dual data rate on 8 bits and 5 on 4 bits; the host's DDR bit is
    // set only after the device accepts it.
    if(!error) error = mmc_switch(kExtBusWidth, width == 8 ? 6 : 5, VeskHalSdErrorUnsupportedFeature);
    if(error) return error;
    sdmmc_cmd::host_set_bits(kClkDdr, true);
    return VeskHalSdErrorNone;
}

} // namespace

// Each step needs the one before: power-up sets the type decode_csd uses, then card set-up, block
// length, bus width and speed follow; any failure logs and returns false.
bool mmc_sequence() {
    host_identification_mode();
    VeskHalSdError error = mmc_power_on();
    if(error) {
        VESK_LOG_E(TAG, "sdmmc_mmc_power_on failed with error 0x%08lx", (unsigned long)error);
        VESK_LOG_E(TAG, "sdmmc_init_mmc failed");
        return false;
    }
    error = mmc_init_card();
    if(error) {
        VESK_LOG_E(TAG, "sdmmc_mmc_init_card failed with error 0x%08lx", (unsigned long)error);
        VESK_LOG_E(TAG, "sdmmc_init_mmc failed");
        return false;
    }
    error = sdmmc_cmd::r1(16, kBlockSize);
    if(error) {
        VESK_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08lx", (unsigned long)error);
        VESK_LOG_E(TAG, "sdmmc_init_mmc failed");
        return false;
    }

    // The device is moved to the 4-bit bus (EXT_CSD bus width 1) before the host is set to 4 bits;
    // the host keeps its current divider.
    error = mmc_update_power_class(4, MmcSpeed::Default);
    if(!error) error = mmc_switch(kExtBusWidth, 1, VeskHalSdErrorGeneralUnknownErr);
    if(error) {
        VESK_LOG_E(TAG, "sdmmc_mmc_wide_bus_mode failed");
        return false;
    }
    sdmmc_cmd::host_init({false, 4, sdmmc_cmd::host_divider()});

    const uint8_t device_type = sdmmc1.ext_csd_reg[kExtDeviceType];
    const uint32_t width = sdmmc_cmd::host_bus_width();
    // Device type bit 0x4 with a 4- or 8-bit host bus leads to high speed and then dual data rate;
    // otherwise bit 0x2 gives high speed alone.
    if((width == 4 || width == 8) && (device_type & 0x4)) {
        error = mmc_high_speed_on();
        // Dual data rate is skipped when the divider set for 52 MHz is zero.
        if(!error && sdmmc_cmd::host_divider() != 0) error = mmc_dual_data_rate_on();
    } else if(device_type & 0x2) {
        error = mmc_high_speed_on();
    }
    // Even after a successful set-up the device must reach the transfer state within five seconds.
    if(!error && !wait_for_transfer_state(kFiveSecondsUs)) error = VeskHalSdErrorTimeout;
    if(error) {
        VESK_LOG_E(TAG, "sdmmc_mmc_config_speed_bus_mode failed");
        return false;
    }
    return true;
}

} // namespace sdmmc_card
