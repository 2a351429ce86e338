// Identification and set-up of an SD card: power-up (v1.x or v2.x), card set-up, the SD
// status and its speed class, the 4-bit bus and the clock for the card's class.

#include <vesk/core/vesk_log.h>

#include "vesk_hal_sdmmc_card.h"

#define TAG SDMMC_TAG

namespace sdmmc_card {

namespace {

using sdmmc_cmd::Deadline;

// Sent unchanged as the ACMD41 argument on every poll; bit 30 of the reply later chooses between
// HCXC and SC.
constexpr uint32_t kSdOcrArgument = 0xC1100000u;
// Sent with CMD8; a card that answers is treated as v2.x.
constexpr uint32_t kSdCheckPattern = 0x1AA;
// The card stays in its default speed mode (no speed switch is made), whatever class it reports.
constexpr uint32_t kSdDefaultSpeedClockHz = 25000000;

VeskHalSdError sd_power_on() {
    VeskHalSdError error = sdmmc_cmd::go_idle();
    if(error) return error;
    error = sdmmc_cmd::r7(kSdCheckPattern);
    // Only a response timeout means v1.x, and the card is reset again; any other result, even
    // another error, takes the v2.x path.
    if(error == sdmmc_cmd::kCmdResponseTimeout) {
        VESK_LOG_D(TAG, "No response to CMD8, assume SD card v1.x");
        sdmmc1.info.version = VeskHalSdVersion1;
        error = sdmmc_cmd::go_idle();
        if(error) return error;
    } else {
        VESK_LOG_D(TAG, "Response to CMD8, assume SD card v2.x");
        sdmmc1.info.version = VeskHalSdVersion2;
        // For v2.x a CMD55 is tried once before polling; its failure is reported as
        // UnsupportedFeature.
        if(sdmmc_cmd::r1(55, 0)) return VeskHalSdErrorUnsupportedFeature;
    }
    uint32_t ocr = 0;
    uint32_t tries = 0;
    // Each poll is CMD55 then ACMD41 until bit 31 of the OCR is set; ocr starts at 0 so at least
    // one is sent, and after kMaxPolls the voltage range is taken as rejected.
    while(!(ocr >> 31)) {
        if(tries++ == kMaxPolls) return VeskHalSdErrorInvalidVoltRange;
        if(sdmmc_cmd::r1(55, 0) || sdmmc_cmd::r3(41, kSdOcrArgument, &ocr)) return VeskHalSdErrorUnsupportedFeature;
    }
    sdmmc1.info.type = (ocr & (1u << 30)) ? VeskHalSdTypeHCXC : VeskHalSdTypeSC;
    return VeskHalSdErrorNone;
}

VeskHalSdError sd_init_card() {
    if(!sdmmc_cmd::powered()) return VeskHalSdErrorRequestNotApplicable;
    // The five-second limit starts before CMD2 and bounds only the wait for a nonzero RCA.
    Deadline deadline(kFiveSecondsUs);
    uint32_t cid[4], csd[4];
    VeskHalSdError error = sdmmc_cmd::r2(2, 0, cid);
    if(error) return error;
    uint16_t rca = 0;
    // CMD3 is repeated while the card publishes address 0; the deadline is checked only on such a
    // zero reply.
    while(rca == 0) {
        error = sdmmc_cmd::r6(0, &rca);
        if(error) return error;
        if(rca == 0 && deadline.expired()) return VeskHalSdErrorTimeout;
    }
    sdmmc1.card_rca = rca;
    error = sdmmc_cmd::r2(9, sdmmc1.card_rca << 16, csd);
    if(error) return error;
    decode_csd(csd);
    decode_cid(cid);
    return sdmmc_cmd::r1(7, sdmmc1.card_rca << 16);
}

VeskHalSdError block_length(uint32_t length) {
    const VeskHalSdError error = sdmmc_cmd::r1(16, length);
    if(error) VESK_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08lx", (unsigned long)error);
    return error;
}

VeskHalSdError app_command() {
    const VeskHalSdError error = sdmmc_cmd::r1(55, sdmmc1.card_rca << 16);
    if(error) VESK_LOG_E(TAG, "SDMMC_CmdAppCommand failed with error 0x%08lx", (unsigned long)error);
    return error;
}

bool card_locked() {
    // Reads the R1 status of the last command sent, so the result depends on which command ran
    // just before.
    return (sdmmc_cmd::response1() & kStatusLocked) != 0;
}

// ACMD13 returns 64 bytes, so the block length is 64 for that read and kBlockSize again as the
// last step.
VeskHalSdError sd_get_card_status() {
    if(card_locked()) return VeskHalSdErrorLockUnlockFailed;
    VeskHalSdError error = block_length(64);
    if(!error) error = app_command();
    if(error) return error;
    uint8_t raw[64] = {};
    error = read_register_data(raw, sizeof(raw), [] {
        const VeskHalSdError e = sdmmc_cmd::r1(13, 0);
        if(e) VESK_LOG_E(TAG, "SDMMC_CmdStatusRegister failed with error 0x%08lx", (unsigned long)e);
        return e;
    });
    if(error) {
        VESK_LOG_E(TAG, "sdmmc_send_status_command failed with error 0x%08lx", (unsigned long)error);
        return error;
    }
    decode_sd_status(raw);
    return block_length(kBlockSize);
}

VeskHalSdError sd_find_scr(uint8_t scr[8]) {
    VeskHalSdError error = block_length(8);
    if(!error) error = app_command();
    if(error) return error;
    // Leaves the block length at 8; sd_sequence sets kBlockSize again when the wide-bus step
    // succeeds.
    error = read_register_data(scr, 8, [] {
        const VeskHalSdError e = sdmmc_cmd::r1(51, 0);
        if(e) VESK_LOG_E(TAG, "SDMMC_CmdSendSCR failed with error 0x%08lx", (unsigned long)e);
        return e;
    });
    struct ErrorText {
        VeskHalSdError error;
        const char* text;
    };
    static constexpr ErrorText kTexts[] = {
        {VeskHalSdErrorDataTimeout, "SDTIMEOUT"},
        {VeskHalSdErrorDataCrcFail, "SDCRCFAIL"},
        {VeskHalSdErrorRxOverrun, "SDRXOVERR"},
        {VeskHalSdErrorTimeout, "SDMMC_ReadFIFO failed with timeout"},
    };
    // Errors missing from the table are returned without a log line here.
    for(const ErrorText& entry : kTexts) {
        if(error == entry.error) VESK_LOG_E(TAG, "%s", entry.text);
    }
    return error;
}

VeskHalSdError sd_wide_bus_enable() {
    if(card_locked()) {
        VESK_LOG_E(TAG, "SD Card unlock failed");
        return VeskHalSdErrorLockUnlockFailed;
    }
    uint8_t scr[8] = {};
    VeskHalSdError error = sd_find_scr(scr);
    if(error) {
        VESK_LOG_E(TAG, "sdmmc_find_scr failed with error 0x%08lx", (unsigned long)error);
        return error;
    }
    // SD_BUS_WIDTHS (SCR bits 51..48): bit 2 is the 4-bit bus.
    if(!(stream_bits(scr, sizeof(scr), 51, 48) & 0x4)) return VeskHalSdErrorRequestNotApplicable;
    error = app_command();
    if(error) return error;
    // ACMD6 with argument 2 puts the card's bus in 4-bit mode.
    error = sdmmc_cmd::r1(6, 2);
    if(error) VESK_LOG_E(TAG, "SDMMC_CmdBusWidth failed with error 0x%08lx", (unsigned long)error);
    return error;
}

} // namespace

// Power-up sets the version and type, card set-up reads CID and CSD, then the SD status, bus width
// and clock follow; each failure logs and returns false.
bool sd_sequence() {
    host_identification_mode();
    VeskHalSdError error = sd_power_on();
    if(error) {
        VESK_LOG_E(TAG, "sdmmc_power_on failed with error 0x%08lx", (unsigned long)error);
        return false;
    }
    error = sd_init_card();
    if(error) VESK_LOG_E(TAG, "sdmmc_init_card failed with error 0x%08lx", (unsigned long)error);
    if(!error) error = block_length(kBlockSize);
    if(error) {
        VESK_LOG_E(TAG, "sdmmc_init_card failed");
        return false;
    }
    if(sd_get_card_status()) {
        VESK_LOG_E(TAG, "sd_mmc_get_card_status failed");
        return false;
    }
    if(sdmmc1.info.type == VeskHalSdTypeHCXC) {
        // The speed is only recorded: an HCXC card reporting any UHS grade or UHS allocation unit
        // size is UltraHigh, else High; SC cards are Normal.
        const bool ultra = sdmmc1.status.uhs_speed_grade != 0 || sdmmc1.status.uhs_allocation_unit_size != 0;
        sdmmc1.info.speed = ultra ? VeskHalSdSpeedUltraHigh : VeskHalSdSpeedHigh;
    } else {
        sdmmc1.info.speed = VeskHalSdSpeedNormal;
    }
    error = sd_wide_bus_enable();
    if(error) VESK_LOG_E(TAG, "sdmmc_wide_bus_enable failed with error 0x%08lx", (unsigned long)error);
    // The card never leaves its default speed mode, so its clock limit holds whatever its class.
    sdmmc_cmd::host_init({true, 4, divider_for(kSdDefaultSpeedClockHz)});
    // CMD16 runs only after a successful wide-bus switch and restores the block length that the
    // SCR read left at 8.
    if(!error) error = block_length(kBlockSize);
    if(error) {
        VESK_LOG_E(TAG, "sdmmc_config_wide_bus_operation failed");
        return false;
    }
    // Set-up counts as done only once the card reaches the transfer state within five seconds.
    if(!wait_for_transfer_state(kFiveSecondsUs)) {
        VESK_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed");
        return false;
    }
    return true;
}

} // namespace sdmmc_card
