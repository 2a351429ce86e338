// The card's registers decoded: CSD and CID (SD layouts, used for MMC devices too) and the
// SD status.

#include <vesk/core/vesk_check.h>

#include "vesk_hal_sdmmc_card.h"

namespace sdmmc_card {

namespace {

// Bits msb..lsb of a 128-bit register held as four words, the first being bits 127..96.
uint32_t reg_bits(const uint32_t reg[4], unsigned msb, unsigned lsb) {
    uint64_t value = 0;
    // Walks from msb down to lsb, appending one bit at a time; bit b lies in word 3 - b/32 at
    // position b%32, so bit 100 is bit 4 of reg[0].
    for(unsigned bit = msb + 1; bit-- > lsb;) value = (value << 1) | ((reg[3 - bit / 32] >> (bit % 32)) & 1u);
    return static_cast<uint32_t>(value);
}

} // namespace

uint32_t stream_bits(const uint8_t* bytes, size_t size, unsigned msb, unsigned lsb) {
    uint32_t value = 0;
    // The stream is big-endian: bit total-1 is the top bit of bytes[0]. For the 8-byte SCR, bit 51
    // maps to bytes[(63-51)/8] = bytes[1], bit 3.
    const unsigned total = static_cast<unsigned>(size) * 8;
    for(unsigned bit = msb + 1; bit-- > lsb;) {
        const unsigned index = (total - 1 - bit) / 8;
        value = (value << 1) | ((bytes[index] >> (bit % 8)) & 1u);
    }
    return value;
}

// Fills sdmmc1.csd from the 128-bit CSD; the size field and block count depend on
// sdmmc1.info.type, so the type (and for high capacity MMC the EXT_CSD) must be set before this
// runs.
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
    // Only HCXC cards take the 22-bit size field at bits 69..48; SC and both MMC types use the
    // 12-bit field at 73..62.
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
        // Capacity in bytes is (device_size+1) << (mul+2) << rd_block_len: 4095, 7 and 9 give 4096
        // << 9 << 9 = 1073741824 bytes, then divided into kBlockSize blocks.
        blocks = ((uint64_t{c.device_size} + 1) << (c.device_size_mul + 2) << c.rd_block_len) / kBlockSize;
        break;
    case VeskHalSdTypeHCXC:
        // The size counts units of 1024 blocks: device_size 15 gives 16384 blocks.
        blocks = (uint64_t{c.device_size} + 1) * 1024;
        break;
    case VeskHalSdTypeMMCHighCapacity:
        // The EXT_CSD sector count is four bytes, least significant first, taken as the block
        // count directly.
        blocks = uint64_t{sdmmc1.ext_csd_reg[kExtSecCount]} | uint64_t{sdmmc1.ext_csd_reg[kExtSecCount + 1]} << 8 |
                 uint64_t{sdmmc1.ext_csd_reg[kExtSecCount + 2]} << 16 |
                 uint64_t{sdmmc1.ext_csd_reg[kExtSecCount + 3]} << 24;
        break;
    default:
        // A type not listed here stops the program.
        vesk_crash("Unknown SD/MMC type");
    }
    // The largest SDXC capacity does not fit the 32-bit count: the part beyond stays unused.
    sdmmc1.info.logical_block_count = blocks > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(blocks);
    // The block size reported is always kBlockSize, whatever the CSD's read block length.
    sdmmc1.info.logical_block_size = kBlockSize;
}

// Fills the identity fields of sdmmc1.info; the text fields are NUL-terminated here, so the OEM ID
// holds 2 characters and the product name 5.
void decode_cid(const uint32_t r[4]) {
    VeskHalSdInfo& info = sdmmc1.info;
    info.manufacturer_id = static_cast<uint8_t>(reg_bits(r, 127, 120));
    info.oem_id[0] = static_cast<char>(reg_bits(r, 119, 112));
    info.oem_id[1] = static_cast<char>(reg_bits(r, 111, 104));
    info.oem_id[2] = '\0';
    // Character i comes from bits 103-8i..96-8i: i = 0 is bits 103..96, i = 4 is bits 71..64.
    for(unsigned i = 0; i < 5; ++i) info.product_name[i] = static_cast<char>(reg_bits(r, 103 - 8 * i, 96 - 8 * i));
    info.product_name[5] = '\0';
    info.product_revision_major = static_cast<uint8_t>(reg_bits(r, 63, 60));
    info.product_revision_minor = static_cast<uint8_t>(reg_bits(r, 59, 56));
    info.product_serial_number = reg_bits(r, 55, 24);
    info.manufacturing_month = static_cast<uint8_t>(reg_bits(r, 11, 8));
    // The year field is an offset added to 2000.
    info.manufacturing_year = static_cast<uint16_t>(2000 + reg_bits(r, 19, 12));
}

// The 64-byte SD status is read as a 512-bit big-endian stream, so bits 511..510 are the top two
// bits of s[0].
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

} // namespace sdmmc_card
