#include "vesk_hal_sdmmc.h"

#include <string.h>

#include <vesk_mmio.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_event_flag.h>
#include <vesk/core/vesk_log.h>

#include "vesk_hal_cortex.h"
#include "vesk_hal_interrupt.h"
#include "vesk_hal_sdmmc_cmd.h"
#include "vesk_hal_sdmmc_platform.h"
#include "vesk_hal_sdmmc_regs.h"

#define TAG "VeskHalSDMMC"

namespace {

using namespace sdmmc_regs;
using sdmmc_cmd::Deadline;

constexpr uint32_t kBlockSize = 512;
constexpr uint32_t kDataTimeoutClocks = 5000000;
constexpr uint64_t kFiveSecondsUs = 5000000;
constexpr uint32_t kMaxPolls = 0xFFFF;
constexpr uint32_t kIdentificationClockHz = 400000;
// The card stays in its default speed mode (no speed switch is made), whatever class it reports.
constexpr uint32_t kSdDefaultSpeedClockHz = 25000000;
constexpr uint32_t kMmcHighSpeedClockHz = 52000000;
// The data length register holds 25 bits: one DMA operation moves at most this many blocks.
constexpr uint32_t kMaxBlocksPerOperation = 0x1FFFFFFu / kBlockSize;

constexpr uint32_t kMmcOcrArgument = 0xC0FF8000u;
constexpr uint32_t kSdOcrArgument = 0xC1100000u;
constexpr uint32_t kSdCheckPattern = 0x1AA;
constexpr uint32_t kMmcRca = 2;
constexpr uint32_t kStatusLocked = 1u << 25;
constexpr uint32_t kStatusReadyForData = 1u << 8;
constexpr uint32_t kStatusSwitchError = 1u << 7;

// EXT_CSD byte positions.
constexpr size_t kExtBusWidth = 183, kExtHsTiming = 185, kExtPowerClass = 187, kExtDeviceType = 196,
                 kExtPwrCl52_195 = 200, kExtPwrCl26_195 = 201, kExtSecCount = 212, kExtPwrClDdr52_195 = 238;

enum SdCardState : uint32_t {
    SdCardStateReady = 1,
    SdCardStateIdentification = 2,
    SdCardStateStandby = 3,
    SdCardStateTransfer = 4,
    SdCardStateSending = 5,
    SdCardStateReceiving = 6,
    SdCardStateProgramming = 7,
    SdCardStateDisconnected = 8,
    SdCardStateError = 255,
};

enum : uint32_t {
    SdMmcDmaStateEnabled = 1,
    SdMmcDmaStateRxMulti = 2,
    SdMmcDmaStateRxSingle = 4,
    SdMmcDmaStateTxMulti = 8,
    SdMmcDmaStateTxSingle = 16,
};
constexpr uint32_t kDmaStateMulti = SdMmcDmaStateRxMulti | SdMmcDmaStateTxMulti;

enum : uint32_t {
    SdMmcDmaEventComplete = 1,
    SdMmcDmaEventError = 2,
};
constexpr uint32_t kDmaEvents = SdMmcDmaEventComplete | SdMmcDmaEventError;

struct CardCSDInfo {
    uint8_t csd_structure, sys_spec_version, taac, nsac, max_bus_clk_frec;
    uint16_t card_comd_classes;
    uint8_t rd_block_len, part_block_read, wr_block_misalignment, rd_block_misalignment, dsr_impl;
    uint32_t device_size;
    uint8_t max_rd_current_vdd_min, max_rd_current_vdd_max, max_wr_current_vdd_min, max_wr_current_vdd_max;
    uint8_t device_size_mul, erase_gr_size, erase_gr_mul, wr_protect_grsize, wr_protect_gr_enable, man_defl_ecc;
    uint8_t wr_speed_fact, max_wr_bl_length, write_block_pa_partial, content_protect_appli, file_format_group;
    uint8_t copy_flag, perm_wr_protect, temp_wr_protect, file_format, ecc, csd_crc;
};

struct CardStatus {
    uint8_t data_bus_width, secured_mode;
    uint16_t card_type;
    uint32_t protected_area_size;
    uint8_t speed_class, performance_move, allocation_unit_size;
    uint16_t erase_size;
    uint8_t erase_timeout, erase_offset, uhs_speed_grade, uhs_allocation_unit_size, video_speed_class;
};

struct SdMmc {
    CardCSDInfo csd;
    CardStatus status;
    VeskHalSdInfo info;
    uint32_t card_rca;
    bool card_alive;
    uint8_t ext_csd_reg[512];
};

struct SdMmcDmaContext {
    uint8_t* rx_buffer;
    size_t rx_size;
    const uint8_t* tx_buffer;
    size_t tx_size;
    volatile uint32_t state;
    volatile VeskHalSdError error;
    VeskEventFlag* event;
    volatile uint32_t event_flags;
};

SdMmc sdmmc1;
SdMmcDmaContext sdmmc_dma_context;
uint32_t kernel_clock_hz;

// ---- register fields ----

// Bits msb..lsb of a 128-bit register held as four words, the first being bits 127..96.
uint32_t reg_bits(const uint32_t reg[4], unsigned msb, unsigned lsb) {
    uint64_t value = 0;
    for(unsigned bit = msb + 1; bit-- > lsb;) value = (value << 1) | ((reg[3 - bit / 32] >> (bit % 32)) & 1u);
    return static_cast<uint32_t>(value);
}

// Bits msb..lsb of a register received as a byte stream, most significant byte first.
uint32_t stream_bits(const uint8_t* bytes, size_t size, unsigned msb, unsigned lsb) {
    uint32_t value = 0;
    const unsigned total = static_cast<unsigned>(size) * 8;
    for(unsigned bit = msb + 1; bit-- > lsb;) {
        const unsigned index = (total - 1 - bit) / 8;
        value = (value << 1) | ((bytes[index] >> (bit % 8)) & 1u);
    }
    return value;
}

bool high_capacity(uint8_t type) {
    return type == VeskHalSdTypeHCXC || type == VeskHalSdTypeMMCHighCapacity;
}

// The smallest divider that keeps the bus clock (f / (2 * divider), or f itself for 0) at
// or below max_hz.
uint32_t divider_for(uint32_t max_hz) {
    if(kernel_clock_hz <= max_hz) return 0;
    return (kernel_clock_hz + 2 * max_hz - 1) / (2 * max_hz);
}

void decode_csd(const uint32_t r[4]) {
    CardCSDInfo& c = sdmmc1.csd;
    c.csd_structure = static_cast<uint8_t>(reg_bits(r, 127, 126));
    c.sys_spec_version = static_cast<uint8_t>(reg_bits(r, 125, 122));
    c.taac = static_cast<uint8_t>(reg_bits(r, 119, 112));
    c.nsac = static_cast<uint8_t>(reg_bits(r, 111, 104));
    c.max_bus_clk_frec = static_cast<uint8_t>(reg_bits(r, 103, 96));
    c.card_comd_classes = static_cast<uint16_t>(reg_bits(r, 95, 84));
    c.rd_block_len = static_cast<uint8_t>(reg_bits(r, 83, 80));
    c.part_block_read = static_cast<uint8_t>(reg_bits(r, 79, 79));
    c.wr_block_misalignment = static_cast<uint8_t>(reg_bits(r, 78, 78));
    c.rd_block_misalignment = static_cast<uint8_t>(reg_bits(r, 77, 77));
    c.dsr_impl = static_cast<uint8_t>(reg_bits(r, 76, 76));
    const bool csd_v2 = sdmmc1.info.type == VeskHalSdTypeHCXC;
    c.device_size = csd_v2 ? reg_bits(r, 69, 48) : reg_bits(r, 73, 62);
    c.max_rd_current_vdd_min = static_cast<uint8_t>(reg_bits(r, 61, 59));
    c.max_rd_current_vdd_max = static_cast<uint8_t>(reg_bits(r, 58, 56));
    c.max_wr_current_vdd_min = static_cast<uint8_t>(reg_bits(r, 55, 53));
    c.max_wr_current_vdd_max = static_cast<uint8_t>(reg_bits(r, 52, 50));
    c.device_size_mul = static_cast<uint8_t>(reg_bits(r, 49, 47));
    c.erase_gr_size = static_cast<uint8_t>(reg_bits(r, 46, 46));
    c.erase_gr_mul = static_cast<uint8_t>(reg_bits(r, 45, 39));
    c.wr_protect_grsize = static_cast<uint8_t>(reg_bits(r, 38, 32));
    c.wr_protect_gr_enable = static_cast<uint8_t>(reg_bits(r, 31, 31));
    c.man_defl_ecc = static_cast<uint8_t>(reg_bits(r, 30, 29));
    c.wr_speed_fact = static_cast<uint8_t>(reg_bits(r, 28, 26));
    c.max_wr_bl_length = static_cast<uint8_t>(reg_bits(r, 25, 22));
    c.write_block_pa_partial = static_cast<uint8_t>(reg_bits(r, 21, 21));
    c.content_protect_appli = static_cast<uint8_t>(reg_bits(r, 16, 16));
    c.file_format_group = static_cast<uint8_t>(reg_bits(r, 15, 15));
    c.copy_flag = static_cast<uint8_t>(reg_bits(r, 14, 14));
    c.perm_wr_protect = static_cast<uint8_t>(reg_bits(r, 13, 13));
    c.temp_wr_protect = static_cast<uint8_t>(reg_bits(r, 12, 12));
    c.file_format = static_cast<uint8_t>(reg_bits(r, 11, 10));
    c.ecc = static_cast<uint8_t>(reg_bits(r, 9, 8));
    c.csd_crc = static_cast<uint8_t>(reg_bits(r, 7, 1));

    uint64_t blocks = 0;
    switch(sdmmc1.info.type) {
    case VeskHalSdTypeSC:
    case VeskHalSdTypeMMCLowCapacity:
        blocks = ((uint64_t{c.device_size} + 1) << (c.device_size_mul + 2) << c.rd_block_len) / kBlockSize;
        break;
    case VeskHalSdTypeHCXC:
        blocks = (uint64_t{c.device_size} + 1) * 1024;
        break;
    case VeskHalSdTypeMMCHighCapacity:
        blocks = uint64_t{sdmmc1.ext_csd_reg[kExtSecCount]} | uint64_t{sdmmc1.ext_csd_reg[kExtSecCount + 1]} << 8 |
                 uint64_t{sdmmc1.ext_csd_reg[kExtSecCount + 2]} << 16 |
                 uint64_t{sdmmc1.ext_csd_reg[kExtSecCount + 3]} << 24;
        break;
    default:
        vesk_crash("Unknown SD/MMC type");
    }
    // The largest SDXC capacity does not fit the 32-bit count: the part beyond stays unused.
    sdmmc1.info.logical_block_count = blocks > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(blocks);
    sdmmc1.info.logical_block_size = kBlockSize;
}

void decode_cid(const uint32_t r[4]) {
    VeskHalSdInfo& info = sdmmc1.info;
    info.manufacturer_id = static_cast<uint8_t>(reg_bits(r, 127, 120));
    info.oem_id[0] = static_cast<char>(reg_bits(r, 119, 112));
    info.oem_id[1] = static_cast<char>(reg_bits(r, 111, 104));
    info.oem_id[2] = '\0';
    for(unsigned i = 0; i < 5; ++i) info.product_name[i] = static_cast<char>(reg_bits(r, 103 - 8 * i, 96 - 8 * i));
    info.product_name[5] = '\0';
    info.product_revision_major = static_cast<uint8_t>(reg_bits(r, 63, 60));
    info.product_revision_minor = static_cast<uint8_t>(reg_bits(r, 59, 56));
    info.product_serial_number = reg_bits(r, 55, 24);
    info.manufacturing_month = static_cast<uint8_t>(reg_bits(r, 11, 8));
    info.manufacturing_year = static_cast<uint16_t>(2000 + reg_bits(r, 19, 12));
}

void decode_sd_status(const uint8_t* s) {
    CardStatus& st = sdmmc1.status;
    st.data_bus_width = static_cast<uint8_t>(stream_bits(s, 64, 511, 510));
    st.secured_mode = static_cast<uint8_t>(stream_bits(s, 64, 509, 509));
    st.card_type = static_cast<uint16_t>(stream_bits(s, 64, 495, 480));
    st.protected_area_size = stream_bits(s, 64, 479, 448);
    st.speed_class = static_cast<uint8_t>(stream_bits(s, 64, 447, 440));
    st.performance_move = static_cast<uint8_t>(stream_bits(s, 64, 439, 432));
    st.allocation_unit_size = static_cast<uint8_t>(stream_bits(s, 64, 431, 428));
    st.erase_size = static_cast<uint16_t>(stream_bits(s, 64, 427, 412));
    st.erase_timeout = static_cast<uint8_t>(stream_bits(s, 64, 407, 402));
    st.erase_offset = static_cast<uint8_t>(stream_bits(s, 64, 401, 400));
    st.uhs_speed_grade = static_cast<uint8_t>(stream_bits(s, 64, 399, 396));
    st.uhs_allocation_unit_size = static_cast<uint8_t>(stream_bits(s, 64, 395, 392));
    st.video_speed_class = static_cast<uint8_t>(stream_bits(s, 64, 391, 384));
}

// ---- polled data reads (registers sent on the data lines) ----

// Reads `size` bytes through the FIFO after `start` has sent the command that makes the card
// send them. Data errors give their codes; the whole read is bounded by five seconds.
template <typename Start>
VeskHalSdError read_register_data(uint8_t* out, uint32_t size, Start start) {
    sdmmc_cmd::config_data(kDataTimeoutClocks, size, size, true, true);
    VeskHalSdError error = start();
    if(error) return error;
    Deadline deadline(kFiveSecondsUs);
    uint32_t received = 0;
    while(true) {
        const uint32_t sta = vesk_mmio_read32(kSta);
        if(sta & kDtimeout) return VeskHalSdErrorDataTimeout;
        if(sta & kDcrcFail) return VeskHalSdErrorDataCrcFail;
        if(sta & kRxOverrun) return VeskHalSdErrorRxOverrun;
        if((sta & kRxFifoHf) && size - received >= 32) {
            for(int i = 0; i < 8; ++i, received += 4) {
                const uint32_t word = sdmmc_cmd::read_fifo();
                memcpy(out + received, &word, 4);
            }
        } else if(!(sta & kRxFifoE) && received < size) {
            const uint32_t word = sdmmc_cmd::read_fifo();
            memcpy(out + received, &word, size - received < 4 ? size - received : 4);
            received += 4;
        } else if(sta & kDataEnd) {
            break;
        }
        if(deadline.expired()) return VeskHalSdErrorTimeout;
    }
    sdmmc_cmd::clear_static_flags();
    return received >= size ? VeskHalSdErrorNone : VeskHalSdErrorDataTimeout;
}

// ---- state waits ----

uint32_t card_state() {
    const VeskHalSdError error = sdmmc_cmd::r1(13, sdmmc1.card_rca << 16);
    if(error) {
        VESK_LOG_E(TAG, "SDMMC_CmdSendStatus failed with error 0x%08lx", (unsigned long)error);
        VESK_LOG_E(TAG, "sdmmc_send_status failed with error 0x%08lx", (unsigned long)error);
        return 0;
    }
    return (sdmmc_cmd::response1() >> 9) & 0xFu;
}

bool wait_for_transfer_state(uint64_t timeout_us) {
    Deadline deadline(timeout_us);
    while(card_state() != SdCardStateTransfer) {
        if(deadline.expired()) {
            VESK_LOG_E(TAG, "sdmmc_get_card_state failed");
            return false;
        }
    }
    return true;
}

// CMD13 until the card is ready for data again after a SWITCH.
VeskHalSdError poll_switch_done(VeskHalSdError switch_error) {
    for(uint32_t i = 0; i < kMaxPolls; ++i) {
        const VeskHalSdError error = sdmmc_cmd::r1(13, sdmmc1.card_rca << 16);
        const uint32_t status = sdmmc_cmd::response1();
        if(error & ~VeskHalSdErrorGeneralUnknownErr) return error;
        if(status & kStatusSwitchError) return switch_error;
        if(status & kStatusReadyForData) return VeskHalSdErrorNone;
    }
    return VeskHalSdErrorTimeout;
}

// ---- MMC ----

VeskHalSdError mmc_switch(uint32_t byte, uint32_t value, VeskHalSdError switch_error) {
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
    if(width != 4 && width != 8) return VeskHalSdErrorNone;
    const size_t index = speed == MmcSpeed::DualDataRate ? kExtPwrClDdr52_195
                         : speed == MmcSpeed::High       ? kExtPwrCl52_195
                                                         : kExtPwrCl26_195;
    const uint8_t supported = sdmmc1.ext_csd_reg[index];
    const uint8_t power_class = width == 8 ? supported >> 4 : supported & 0xF;
    if(power_class == sdmmc1.ext_csd_reg[kExtPowerClass]) return VeskHalSdErrorNone;
    VeskHalSdError error = mmc_switch(kExtPowerClass, power_class, VeskHalSdErrorGeneralUnknownErr);
    if(error) return error;
    return mmc_read_ext_csd();
}

VeskHalSdError mmc_power_on() {
    VeskHalSdError error = sdmmc_cmd::go_idle();
    if(error) return error;
    uint32_t ocr = 0;
    uint32_t tries = 0;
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
    VeskHalSdError error = sdmmc_cmd::r2(2, 0, cid);
    if(!error) error = sdmmc_cmd::r1(3, kMmcRca << 16);
    if(error) return error;
    sdmmc1.card_rca = kMmcRca;
    error = sdmmc_cmd::r2(9, sdmmc1.card_rca << 16, csd);
    if(!error) error = sdmmc_cmd::r1(7, sdmmc1.card_rca << 16);
    if(!error) error = sdmmc_cmd::r1(13, sdmmc1.card_rca << 16);
    if(!error) error = mmc_read_ext_csd();
    if(error) return error;
    decode_csd(csd);
    decode_cid(cid);
    return sdmmc_cmd::r1(13, sdmmc1.card_rca << 16);
}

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
    if(!error) error = mmc_switch(kExtBusWidth, width == 8 ? 6 : 5, VeskHalSdErrorUnsupportedFeature);
    if(error) return error;
    sdmmc_cmd::host_set_bits(kClkDdr, true);
    return VeskHalSdErrorNone;
}

void host_identification_mode() {
    const uint32_t divider = divider_for(kIdentificationClockHz);
    sdmmc_cmd::host_init({false, 1, divider});
    sdmmc_cmd::power_on();
    // 74 bus clocks before the first command.
    const uint32_t bus_hz = divider ? kernel_clock_hz / (2 * divider) : kernel_clock_hz;
    vesk_hal_cortex_delay_us(74000000u / bus_hz + 1);
}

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

    error = mmc_update_power_class(4, MmcSpeed::Default);
    if(!error) error = mmc_switch(kExtBusWidth, 1, VeskHalSdErrorGeneralUnknownErr);
    if(error) {
        VESK_LOG_E(TAG, "sdmmc_mmc_wide_bus_mode failed");
        return false;
    }
    sdmmc_cmd::host_init({false, 4, sdmmc_cmd::host_divider()});

    const uint8_t device_type = sdmmc1.ext_csd_reg[kExtDeviceType];
    const uint32_t width = sdmmc_cmd::host_bus_width();
    if((width == 4 || width == 8) && (device_type & 0x4)) {
        error = mmc_high_speed_on();
        if(!error && sdmmc_cmd::host_divider() != 0) error = mmc_dual_data_rate_on();
    } else if(device_type & 0x2) {
        error = mmc_high_speed_on();
    }
    if(!error && !wait_for_transfer_state(kFiveSecondsUs)) error = VeskHalSdErrorTimeout;
    if(error) {
        VESK_LOG_E(TAG, "sdmmc_mmc_config_speed_bus_mode failed");
        return false;
    }
    return true;
}

// ---- SD ----

VeskHalSdError sd_power_on() {
    VeskHalSdError error = sdmmc_cmd::go_idle();
    if(error) return error;
    error = sdmmc_cmd::r7(kSdCheckPattern);
    if(error == sdmmc_cmd::kCmdResponseTimeout) {
        VESK_LOG_D(TAG, "No response to CMD8, assume SD card v1.x");
        sdmmc1.info.version = VeskHalSdVersion1;
        error = sdmmc_cmd::go_idle();
        if(error) return error;
    } else {
        VESK_LOG_D(TAG, "Response to CMD8, assume SD card v2.x");
        sdmmc1.info.version = VeskHalSdVersion2;
        if(sdmmc_cmd::r1(55, 0)) return VeskHalSdErrorUnsupportedFeature;
    }
    uint32_t ocr = 0;
    uint32_t tries = 0;
    while(!(ocr >> 31)) {
        if(tries++ == kMaxPolls) return VeskHalSdErrorInvalidVoltRange;
        if(sdmmc_cmd::r1(55, 0) || sdmmc_cmd::r3(41, kSdOcrArgument, &ocr)) return VeskHalSdErrorUnsupportedFeature;
    }
    sdmmc1.info.type = (ocr & (1u << 30)) ? VeskHalSdTypeHCXC : VeskHalSdTypeSC;
    return VeskHalSdErrorNone;
}

VeskHalSdError sd_init_card() {
    if(!sdmmc_cmd::powered()) return VeskHalSdErrorRequestNotApplicable;
    Deadline deadline(kFiveSecondsUs);
    uint32_t cid[4], csd[4];
    VeskHalSdError error = sdmmc_cmd::r2(2, 0, cid);
    if(error) return error;
    uint16_t rca = 0;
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
    return (sdmmc_cmd::response1() & kStatusLocked) != 0;
}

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
    error = sdmmc_cmd::r1(6, 2);
    if(error) VESK_LOG_E(TAG, "SDMMC_CmdBusWidth failed with error 0x%08lx", (unsigned long)error);
    return error;
}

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
        const bool ultra = sdmmc1.status.uhs_speed_grade != 0 || sdmmc1.status.uhs_allocation_unit_size != 0;
        sdmmc1.info.speed = ultra ? VeskHalSdSpeedUltraHigh : VeskHalSdSpeedHigh;
    } else {
        sdmmc1.info.speed = VeskHalSdSpeedNormal;
    }
    error = sd_wide_bus_enable();
    if(error) VESK_LOG_E(TAG, "sdmmc_wide_bus_enable failed with error 0x%08lx", (unsigned long)error);
    // The card never leaves its default speed mode, so its clock limit holds whatever its class.
    sdmmc_cmd::host_init({true, 4, divider_for(kSdDefaultSpeedClockHz)});
    if(!error) error = block_length(kBlockSize);
    if(error) {
        VESK_LOG_E(TAG, "sdmmc_config_wide_bus_operation failed");
        return false;
    }
    if(!wait_for_transfer_state(kFiveSecondsUs)) {
        VESK_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed");
        return false;
    }
    return true;
}

// ---- block transfers ----

void sdmmc_isr(void* context) {
    auto* ctx = static_cast<SdMmcDmaContext*>(context);
    const uint32_t sta = vesk_mmio_read32(kSta);
    uint32_t events = 0;
    if(sta & kDataEnd) {
        vesk_mmio_write32(kIcr, kDataEnd);
        vesk_mmio_modify32(kMask, kDataInterrupts, 0);
        vesk_mmio_modify32(kCmd, kCmdTrans, 0);
        if(ctx->state & SdMmcDmaStateEnabled) {
            vesk_mmio_write32(kDctrl, 0);
            vesk_mmio_write32(kCmd, 0);
            vesk_mmio_write32(kIdmaCtrl, 0);
            if(ctx->state & kDmaStateMulti) {
                const VeskHalSdError error = sdmmc_cmd::r1(12, 0);
                if(error) {
                    ctx->error = ctx->error | error;
                    events |= SdMmcDmaEventError;
                }
            }
        }
        vesk_mmio_write32(kIcr, kStaticDataFlags);
        events |= SdMmcDmaEventComplete;
    } else if(sta & (kDcrcFail | kDtimeout | kRxOverrun | kTxUnderrun)) {
        VeskHalSdError error = VeskHalSdErrorNone;
        if(sta & kDcrcFail) error |= VeskHalSdErrorDataCrcFail;
        if(sta & kDtimeout) error |= VeskHalSdErrorDataTimeout;
        if(sta & kRxOverrun) error |= VeskHalSdErrorRxOverrun;
        if(sta & kTxUnderrun) error |= VeskHalSdErrorTxUnderrun;
        ctx->error = ctx->error | error;
        vesk_mmio_write32(kIcr, kStaticFlags);
        vesk_mmio_modify32(kMask, kDataInterrupts, 0);
        vesk_mmio_modify32(kCmd, kCmdTrans, 0);
        vesk_mmio_modify32(kDctrl, 0, kDctrlFifoReset);
        ctx->error = ctx->error | sdmmc_cmd::r1(12, 0, kCmdStop);
        vesk_mmio_modify32(kCmd, kCmdStop, 0);
        vesk_mmio_write32(kIcr, kDabort);
        if((ctx->state & SdMmcDmaStateEnabled) && ctx->error != VeskHalSdErrorNone) {
            vesk_mmio_write32(kIdmaCtrl, 0);
            events |= SdMmcDmaEventError;
        }
    }
    if(events == 0) return;
    if(ctx->event != nullptr) {
        vesk_event_flag_set(ctx->event, events);
    } else {
        ctx->event_flags = ctx->event_flags | events;
    }
}

void clear_completion() {
    if(sdmmc_dma_context.event != nullptr) {
        vesk_event_flag_clear(sdmmc_dma_context.event, kDmaEvents);
    } else {
        sdmmc_dma_context.event_flags = 0;
    }
    sdmmc_dma_context.error = VeskHalSdErrorNone;
}

// The completion bits, or 0 when none came within the time.
uint32_t wait_completion(size_t timeout_ms) {
    if(sdmmc_dma_context.event != nullptr) {
        uint32_t bits = vesk_event_flag_wait(sdmmc_dma_context.event, kDmaEvents, VeskFlagWaitAny,
                                             static_cast<uint32_t>(timeout_ms));
        // A bit that arrived just as the time ran out still counts.
        if(bits & VeskFlagError) bits = vesk_event_flag_wait(sdmmc_dma_context.event, kDmaEvents, VeskFlagWaitAny, 0);
        return (bits & VeskFlagError) ? 0 : bits & kDmaEvents;
    }
    Deadline deadline(uint64_t{timeout_ms} * 1000);
    uint32_t bits = 0;
    while((bits = sdmmc_dma_context.event_flags & kDmaEvents) == 0 && !deadline.expired()) {}
    // A bit that arrived just as the time ran out still counts.
    bits = sdmmc_dma_context.event_flags & kDmaEvents;
    sdmmc_dma_context.event_flags = 0;
    return bits;
}

// Stops whatever the data path is doing: no interrupt, no DMA into the buffer, no open
// data command on the card.
void stop_data_path() {
    vesk_mmio_modify32(kMask, kDataInterrupts, 0);
    vesk_mmio_write32(kIdmaCtrl, 0);
    vesk_mmio_write32(kDctrl, kDctrlFifoReset);
    vesk_mmio_modify32(kCmd, kCmdTrans, 0);
    if(sdmmc_dma_context.state != 0) {
        (void)sdmmc_cmd::r1(12, 0, kCmdStop);
        vesk_mmio_modify32(kCmd, kCmdStop, 0);
    }
    vesk_mmio_write32(kDctrl, 0);
    sdmmc_cmd::clear_static_flags();
    sdmmc_dma_context.state = 0;
}

bool start_dma(bool write, const uint8_t* buffer, uint32_t block, uint32_t count) {
    if(reinterpret_cast<uintptr_t>(buffer) & 3u) {
        vesk_crash(write ? "sdmmc_write_blocks_dma: data pointer is not aligned"
                         : "sdmmc_read_blocks_dma: data pointer is not aligned");
    }
    vesk_mmio_write32(kDctrl, 0);
    const size_t bytes = size_t{count} * kBlockSize;
    if(write) {
        sdmmc_dma_context.tx_buffer = buffer;
        sdmmc_dma_context.tx_size = bytes;
    } else {
        sdmmc_dma_context.rx_buffer = const_cast<uint8_t*>(buffer);
        sdmmc_dma_context.rx_size = bytes;
    }
    // Range checked by the caller: byte addresses of standard-capacity cards fit 32 bits.
    const uint32_t argument = high_capacity(sdmmc1.info.type) ? block : block * kBlockSize;
    sdmmc_cmd::config_data(kDataTimeoutClocks, static_cast<uint32_t>(bytes), kBlockSize, !write, false);
    vesk_mmio_modify32(kCmd, 0, kCmdTrans);
    vesk_mmio_write32(kIdmaBase, vesk_hal_sdmmc_dma_address(buffer));
    vesk_mmio_write32(kIdmaCtrl, kIdmaEnable);
    sdmmc_dma_context.state = SdMmcDmaStateEnabled | (count > 1 ? SdMmcDmaStateRxMulti : SdMmcDmaStateRxSingle);
    const uint32_t index = write ? (count > 1 ? 25 : 24) : (count > 1 ? 18 : 17);
    const VeskHalSdError error = sdmmc_cmd::r1(index, argument);
    if(error) {
        sdmmc_cmd::clear_static_flags();
        if(write) {
            VESK_LOG_E(TAG, "sdmmc_write_blocks_dma failed with error 0x%08lx", (unsigned long)error);
        } else if(count > 1) {
            VESK_LOG_E(TAG, "SDMMC_CmdReadMultiBlock failed with error 0x%08lx", (unsigned long)error);
        } else {
            VESK_LOG_E(TAG, "SDMMC_CmdReadSingleBlock failed with error 0x%08lx", (unsigned long)error);
        }
        return false;
    }
    vesk_mmio_modify32(kMask, 0, kDcrcFail | kDtimeout | kDataEnd | (write ? kTxUnderrun : kRxOverrun));
    return true;
}

// One DMA operation of `count` blocks, aligned buffer.
bool dma_operation(bool write, const uint8_t* buffer, uint32_t block, uint32_t count, size_t timeout_ms) {
    clear_completion();
    if(!start_dma(write, buffer, block, count)) {
        VESK_LOG_E(TAG,
                   write ? "sdmmc_write_blocks_dma call failed for %lu blocks at 0x%08lx"
                         : "sdmmc_read_blocks_dma call failed for %lu blocks at 0x%08lx",
                   (unsigned long)count, (unsigned long)block);
        return false;
    }
    const uint32_t events = wait_completion(timeout_ms);
    if(events == 0) {
        VESK_LOG_E(TAG, "DMA operation timeout for %lu blocks at 0x%08lx", (unsigned long)count, (unsigned long)block);
        return false;
    }
    if(events & SdMmcDmaEventError) {
        VESK_LOG_E(TAG, "DMA operation error 0x%08lx for %lu blocks at 0x%08lx", (unsigned long)sdmmc_dma_context.error,
                   (unsigned long)count, (unsigned long)block);
        return false;
    }
    sdmmc_dma_context.state = 0;
    if(!wait_for_transfer_state(uint64_t{timeout_ms} * 1000)) {
        VESK_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx",
                   (unsigned long)count, (unsigned long)block);
        // Data the card never finished programming is not written.
        if(write) return false;
    }
    return true;
}

// Blocks a transfer may reach: the card's, and for byte-addressed cards no further than
// 32-bit byte addresses go.
uint64_t addressable_blocks() {
    const uint64_t blocks = sdmmc1.info.logical_block_count;
    constexpr uint64_t kByteAddressable = (uint64_t{1} << 32) / kBlockSize;
    return high_capacity(sdmmc1.info.type) || blocks < kByteAddressable ? blocks : kByteAddressable;
}

bool transfer(bool write, uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    if(count == 0) return true;
    if(!sdmmc1.card_alive) return false;
    if(uint64_t{address} + count > addressable_blocks()) {
        VESK_LOG_E(TAG, "Address out of range");
        return false;
    }
    vesk_mmio_modify32(kMask, kDataInterrupts, 0);
    sdmmc_cmd::clear_static_flags();
    vesk_hal_interrupt_set_isr(VeskHalInterruptIdSdMmc1, sdmmc_isr, &sdmmc_dma_context);

    // Lives until the data path is stopped below, so a late DMA never lands in a dead frame.
    alignas(4) uint8_t bounce[kBlockSize];
    bool ok = true;
    uint32_t block = address;
    uint32_t remaining = count;
    while(ok && remaining > 0) {
        uint32_t moved = 1;
        if((reinterpret_cast<uintptr_t>(buffer) & 3u) == 0) {
            moved = remaining < kMaxBlocksPerOperation ? remaining : kMaxBlocksPerOperation;
            ok = dma_operation(write, buffer, block, moved, timeout_ms);
        } else {
            if(write) memcpy(bounce, buffer, kBlockSize);
            ok = dma_operation(write, bounce, block, 1, timeout_ms);
            if(ok && !write) memcpy(buffer, bounce, kBlockSize);
        }
        if(!ok) break;
        block += moved;
        buffer += size_t{moved} * kBlockSize;
        remaining -= moved;
    }

    // The handler goes first: stopping the path must not race with it.
    vesk_hal_interrupt_set_isr(VeskHalInterruptIdSdMmc1, nullptr, nullptr);
    if(!ok) {
        stop_data_path();
        sdmmc1.card_alive = false;
    }
    return ok;
}

} // namespace

extern "C" {

void vesk_hal_sdmmc_init(bool have_rtos) {
    if(have_rtos) {
        if(sdmmc_dma_context.event == nullptr) sdmmc_dma_context.event = vesk_event_flag_alloc();
    } else {
        sdmmc_dma_context.event = nullptr;
        sdmmc_dma_context.event_flags = 0;
    }
    sdmmc1.card_alive = false;
    VESK_LOG_I(TAG, "Init OK");
}

bool vesk_hal_sdmmc_init_card(void) {
    sdmmc1.card_alive = false;
    sdmmc_platform_setup_host();
    vesk_hal_cortex_delay_us(135000);
    kernel_clock_hz = sdmmc_platform_kernel_clock_hz();
    if(!mmc_sequence()) {
        VESK_LOG_E(TAG, "MMC init failed, trying SD card");
        if(!sd_sequence()) {
            VESK_LOG_E(TAG, "SD card init failed");
            return false;
        }
    }
    sdmmc1.card_alive = true;
    return true;
}

bool vesk_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    return transfer(false, buffer, address, count, timeout_ms);
}

bool vesk_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    // The buffer is only read on this path.
    return transfer(true, const_cast<uint8_t*>(buffer), address, count, timeout_ms);
}

bool vesk_hal_sdmmc_get_card_info(VeskHalSdInfo* info) {
    vesk_check(info != nullptr);
    *info = sdmmc1.info;
    return true;
}

bool vesk_hal_sd_alive(void) {
    return sdmmc1.card_alive;
}

} // extern "C"
