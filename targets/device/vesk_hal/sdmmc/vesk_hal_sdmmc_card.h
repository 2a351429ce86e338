#pragma once
// Inside the SD/MMC host driver: the one device record, the figures and helpers the MMC
// sequence, the SD sequence and the block transfers share. C++ only, driver-private.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vesk_mmio.h>

#include "vesk_hal_sdmmc.h"
#include "vesk_hal_sdmmc_cmd.h"
#include "vesk_hal_sdmmc_regs.h"

#define SDMMC_TAG "VeskHalSDMMC"

namespace sdmmc_card {

inline constexpr uint32_t kBlockSize = 512;
inline constexpr uint32_t kDataTimeoutClocks = 5000000;
inline constexpr uint64_t kFiveSecondsUs = 5000000;
inline constexpr uint32_t kMaxPolls = 0xFFFF;
inline constexpr uint32_t kStatusLocked = 1u << 25;

// EXT_CSD byte of the sector count (the capacity of a high-capacity MMC device).
inline constexpr size_t kExtSecCount = 212;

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

extern SdMmc sdmmc1;
// The host's kernel clock, read when identification starts.
extern uint32_t kernel_clock_hz;

// ---- register fields (vesk_hal_sdmmc_registers.cpp) ----

// Bits msb..lsb of a register received as a byte stream, most significant byte first.
uint32_t stream_bits(const uint8_t* bytes, size_t size, unsigned msb, unsigned lsb);
// Fill sdmmc1's CSD, capacity and identity; the card type must be known.
void decode_csd(const uint32_t r[4]);
void decode_cid(const uint32_t r[4]);
void decode_sd_status(const uint8_t* status);

// ---- shared steps (vesk_hal_sdmmc.cpp) ----

// SDHC/SDXC cards and high-capacity MMC devices are addressed by block, others by byte.
bool high_capacity(uint8_t type);
// The smallest divider that keeps the bus clock (f / (2 * divider), or f itself for 0) at
// or below max_hz.
uint32_t divider_for(uint32_t max_hz);
// 1-bit bus at about 400 kHz, powered, with the 74 clocks the card needs before a command.
void host_identification_mode();
// CURRENT_STATE of a CMD13 response; 0 when CMD13 failed.
uint32_t card_state();
bool wait_for_transfer_state(uint64_t timeout_us);

// Reads `size` bytes through the FIFO after `start` has sent the command that makes the card
// send them. Data errors give their codes; the whole read is bounded by five seconds.
template <typename Start>
VeskHalSdError read_register_data(uint8_t* out, uint32_t size, Start start) {
    using namespace sdmmc_regs;
    sdmmc_cmd::config_data(kDataTimeoutClocks, size, size, true, true);
    VeskHalSdError error = start();
    if(error) return error;
    sdmmc_cmd::Deadline deadline(kFiveSecondsUs);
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

// ---- the two identification sequences; true when the device is ready for transfers ----

bool mmc_sequence(); // vesk_hal_sdmmc_mmc.cpp
bool sd_sequence();  // vesk_hal_sdmmc_sd.cpp

// ---- block transfers (vesk_hal_sdmmc_dma.cpp) ----

// Completion through a kernel event flag (have_rtos) or a plain word polled by the caller.
void dma_init(bool have_rtos);
bool transfer(bool write, uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms);

} // namespace sdmmc_card
