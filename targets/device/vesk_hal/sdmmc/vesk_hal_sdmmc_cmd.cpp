/*
 * Drives single commands on the SDMMC1 host. send writes the argument and command register, then
 * polls the status register until one of the caller's "done" bits appears. The r1, r2, r3, r6 and
 * r7 wrappers each add the checks their response type needs: CRC, echoed command index, and card
 * status bits mapped to VeskHalSdError bits. The same file holds the clock and power set-up,
 * data-path configuration, FIFO access, and Deadline, which splits long timeouts into timer chunks
 * the cycle counter can represent.
 */
#include "vesk_hal_sdmmc_cmd.h"

#include <vesk_mmio.h>

#include "vesk_hal_sdmmc_regs.h"

namespace sdmmc_cmd {

namespace {

using namespace sdmmc_regs;

// Longest time the host may take to report a command's outcome; the host itself gives up
// on a silent card after 64 bus clocks, so this only catches a host that never answers.
constexpr uint64_t kCommandTimeoutUs = 5000u * 1000u;
// The cycle counter's safe span per timer.
constexpr uint64_t kTimerChunkUs = 10u * 1000u * 1000u;

// These four outcome flags are cleared before every command and again after a good response, so
// each poll sees only the current command.
constexpr uint32_t kCommandFlags = kCcrcFail | kCtimeout | kCmdRend | kCmdSent;

// Pairs one card-status bit with the error code that r1_errors ORs in when that bit is set.
struct StatusError {
    uint32_t status_bit;
    VeskHalSdError error;
};

// Error bits of the card status and what each one means.
constexpr StatusError kStatusErrors[] = {
    {1u << 31, VeskHalSdErrorAddrOutOfRange},
    {1u << 30, VeskHalSdErrorAddrMisaligned},
    {1u << 29, VeskHalSdErrorBlockLenErr},
    {1u << 28, VeskHalSdErrorEraseSeqErr},
    {1u << 27, VeskHalSdErrorBadEraseParam},
    {1u << 26, VeskHalSdErrorWriteProtViolation},
    {1u << 24, VeskHalSdErrorLockUnlockFailed},
    {1u << 23, VeskHalSdErrorComCrcFailed},
    {1u << 22, VeskHalSdErrorIllegalCmd},
    {1u << 21, VeskHalSdErrorCardEccFailed},
    {1u << 20, VeskHalSdErrorCcErr},
    {1u << 19, VeskHalSdErrorGeneralUnknownErr},
    {1u << 18, VeskHalSdErrorStreamReadUnderrun},
    {1u << 17, VeskHalSdErrorStreamWriteOverrun},
    {1u << 16, VeskHalSdErrorCidCsdOverwrite},
    {1u << 15, VeskHalSdErrorWpEraseSkip},
    {1u << 14, VeskHalSdErrorCardEccDisabled},
    {1u << 13, VeskHalSdErrorEraseReset},
    {1u << 3, VeskHalSdErrorAkeSeqErr},
};

// Sends a command and waits until the host reports one of `done` (or gives up).
VeskHalSdError send(uint32_t index, uint32_t argument, uint32_t response_kind, uint32_t extra, uint32_t done,
                    uint32_t* status) {
    // Stale outcome flags from an earlier command would otherwise end the poll below at once.
    vesk_mmio_write32(kIcr, kCommandFlags);
    vesk_mmio_write32(kArg, argument);
    // The clear mask covers the low command fields but excludes kCmdTrans, so a data-transfer bit
    // that start_dma set just before this command survives the write.
    vesk_mmio_modify32(kCmd, 0x1FFFFu & ~kCmdTrans, index | response_kind | extra | kCmdEnable);
    Deadline deadline(kCommandTimeoutUs);
    uint32_t sta = 0;
    while(((sta = vesk_mmio_read32(kSta)) & done) == 0) {
        if(deadline.expired()) return VeskHalSdErrorTimeout;
    }
    *status = sta;
    // A silent card is reported as kCmdResponseTimeout rather than a VeskHalSdError bit, and only
    // its own flag is cleared.
    if(sta & kCtimeout) {
        vesk_mmio_write32(kIcr, kCtimeout);
        return kCmdResponseTimeout;
    }
    // The CRC outcome is left in sta for the caller; r3 skips that check deliberately.
    return VeskHalSdErrorNone;
}

VeskHalSdError crc_checked(uint32_t sta) {
    if(sta & kCcrcFail) {
        vesk_mmio_write32(kIcr, kCcrcFail);
        return kCmdCrcFail;
    }
    vesk_mmio_write32(kIcr, kCommandFlags);
    return VeskHalSdErrorNone;
}

} // namespace

// Example: 25 s arms a 10 s timer and keeps 15 s back.
Deadline::Deadline(uint64_t microseconds) : remaining_us_(microseconds), timer_{} {
    arm();
}

void Deadline::arm() {
    // Each timer covers at most 10 s. Continuing the example, the chunks are 10 s, 10 s and 5 s.
    const uint64_t chunk = remaining_us_ < kTimerChunkUs ? remaining_us_ : kTimerChunkUs;
    timer_ = vesk_hal_cortex_timer_get(static_cast<uint32_t>(chunk));
    remaining_us_ -= chunk;
}

bool Deadline::expired() {
    // The deadline expires only when the current timer has run out and no time remains. Otherwise
    // the next chunk is armed and false is returned.
    if(!vesk_hal_cortex_timer_is_expired(timer_)) return false;
    if(remaining_us_ == 0) return true;
    arm();
    return false;
}

void host_init(const HostSetup& setup) {
    // Only the divider, power-save and width fields are replaced; other CLKCR bits keep their
    // value. Hardware flow control is switched on every time.
    uint32_t clkcr = vesk_mmio_read32(kClkcr) & ~(kClkDivMask | kClkPowerSave | kClkWidthMask);
    clkcr |= (setup.divider & kClkDivMask) | kClkHwFlowControl;
    if(setup.power_save) clkcr |= kClkPowerSave;
    // Any width other than 4 or 8 leaves the width field clear, which is the 1-bit bus.
    if(setup.bus_width == 4) clkcr |= kClkWidth4;
    if(setup.bus_width == 8) clkcr |= kClkWidth8;
    vesk_mmio_write32(kClkcr, clkcr);
}

void host_set_bits(uint32_t clkcr_bits, bool on) {
    // The first mask is cleared and the second set, so one register write either switches the
    // given bits on or switches them off.
    vesk_mmio_modify32(kClkcr, on ? 0 : clkcr_bits, on ? clkcr_bits : 0);
}

uint32_t host_divider() {
    return vesk_mmio_read32(kClkcr) & kClkDivMask;
}

uint32_t host_bus_width() {
    switch(vesk_mmio_read32(kClkcr) & kClkWidthMask) {
    case kClkWidth4:
        return 4;
    case kClkWidth8:
        return 8;
    // A cleared width field and any other pattern are both reported as 1 bit.
    default:
        return 1;
    }
}

void power_on() {
    vesk_mmio_write32(kPower, kPowerOn);
}

bool powered() {
    // Every bit of kPowerOn must read back set for the host to count as powered.
    return (vesk_mmio_read32(kPower) & kPowerOn) == kPowerOn;
}

void clear_static_flags() {
    vesk_mmio_write32(kIcr, kStaticFlags);
}

// Example: a status with bits 31 and 22 set gives AddrOutOfRange | IllegalCmd = 0x2002000. Bits
// missing from the table, such as the state field or bit 25, are ignored.
VeskHalSdError r1_errors(uint32_t card_status) {
    VeskHalSdError error = VeskHalSdErrorNone;
    for(const StatusError& entry : kStatusErrors) {
        if(card_status & entry.status_bit) error |= entry.error;
    }
    return error;
}

// CMD0 has no response, so the poll waits only for kCmdSent.
VeskHalSdError go_idle() {
    uint32_t sta = 0;
    const VeskHalSdError error = send(0, 0, kCmdRespNone, 0, kCmdSent, &sta);
    vesk_mmio_write32(kIcr, kCommandFlags);
    return error;
}

VeskHalSdError r1(uint32_t index, uint32_t argument, uint32_t extra) {
    uint32_t sta = 0;
    VeskHalSdError error = send(index, argument, kCmdRespShort, extra, kCcrcFail | kCtimeout | kCmdRend, &sta);
    if(error) return error;
    error = crc_checked(sta);
    if(error) return error;
    // A response that echoes another command index is reported as a CRC failure.
    if((vesk_mmio_read32(kRespCmd) & 0x3Fu) != index) return kCmdCrcFail;
    return r1_errors(vesk_mmio_read32(kResp1));
}

VeskHalSdError r2(uint32_t index, uint32_t argument, uint32_t out[4]) {
    uint32_t sta = 0;
    VeskHalSdError error = send(index, argument, kCmdRespLong, 0, kCcrcFail | kCtimeout | kCmdRend, &sta);
    if(error) return error;
    error = crc_checked(sta);
    if(error) return error;
    // RESP1 to RESP4 are copied in order into out[0] to out[3], which is the layout decode_csd and
    // decode_cid take. No command index is checked for a long response.
    out[0] = vesk_mmio_read32(kResp1);
    out[1] = vesk_mmio_read32(kResp2);
    out[2] = vesk_mmio_read32(kResp3);
    out[3] = vesk_mmio_read32(kResp4);
    return VeskHalSdErrorNone;
}

VeskHalSdError r3(uint32_t index, uint32_t argument, uint32_t* ocr) {
    uint32_t sta = 0;
    // R3 carries no valid CRC, so the CRC flag is ignored and the outcome flags are cleared
    // directly.
    const VeskHalSdError error = send(index, argument, kCmdRespShortNoCrc, 0, kCcrcFail | kCtimeout | kCmdRend, &sta);
    if(error) return error;
    vesk_mmio_write32(kIcr, kCommandFlags);
    *ocr = vesk_mmio_read32(kResp1);
    return VeskHalSdErrorNone;
}

VeskHalSdError r6(uint32_t argument, uint16_t* rca) {
    uint32_t sta = 0;
    VeskHalSdError error = send(3, argument, kCmdRespShort, 0, kCcrcFail | kCtimeout | kCmdRend, &sta);
    if(error) return error;
    error = crc_checked(sta);
    if(error) return error;
    if((vesk_mmio_read32(kRespCmd) & 0x3Fu) != 3) return kCmdCrcFail;
    const uint32_t response = vesk_mmio_read32(kResp1);
    // Bits 15, 14 and 13 are the condensed error bits of this response. They are checked before
    // the RCA in the upper half is accepted.
    if(response & (1u << 15)) return VeskHalSdErrorComCrcFailed;
    if(response & (1u << 14)) return VeskHalSdErrorIllegalCmd;
    if(response & (1u << 13)) return VeskHalSdErrorGeneralUnknownErr;
    *rca = static_cast<uint16_t>(response >> 16);
    return VeskHalSdErrorNone;
}

VeskHalSdError r7(uint32_t argument) {
    uint32_t sta = 0;
    VeskHalSdError error = send(8, argument, kCmdRespShort, 0, kCcrcFail | kCtimeout | kCmdRend, &sta);
    if(error) return error;
    // Only the command's arrival and CRC are checked; the echoed argument is left to the caller.
    return crc_checked(sta);
}

uint32_t response1() {
    // Holds the last short response, so it is meaningful only after r1, r3 or r6 succeeded.
    return vesk_mmio_read32(kResp1);
}

void config_data(uint32_t timeout, uint32_t length, uint32_t block_size, bool to_host, bool enable) {
    uint32_t size_code = 0;
    while((1u << size_code) < block_size) ++size_code;
    vesk_mmio_write32(kDtimer, timeout);
    vesk_mmio_write32(kDlen, length);
    uint32_t dctrl = size_code << kDctrlBlockSizeShift;
    if(to_host) dctrl |= kDctrlToHost;
    if(enable) dctrl |= kDctrlEnable;
    // The whole DCTRL register is rewritten. start_dma passes enable = false and sets kCmdTrans on
    // the command instead.
    vesk_mmio_write32(kDctrl, dctrl);
}

uint32_t read_fifo() {
    return vesk_mmio_read32(kFifo);
}

} // namespace sdmmc_cmd
