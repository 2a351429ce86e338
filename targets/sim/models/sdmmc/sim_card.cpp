/*
 * Simulates an SD or MMC/eMMC card whose storage is a host file. Construction sizes the card from
 * the file, builds its identification and status registers, then powers it up. command() consumes
 * any pending application-command flag, applies injected faults, and dispatches to plain_command
 * or app_command. Those walk the card through the idle, ready, ident, standby and transfer states
 * and open data phases. read_block and write_block then move one block per call, through a
 * read-ahead copy of the file, until a single block ends or CMD12 stops a multi-block phase.
 */
#include "sim_card.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace vesk::sim {

namespace {

using namespace card_status;
using namespace card_state;

// The card always reports this window in its OCR; ACMD41 becomes ready only when the host's
// argument shares at least one bit with it.
constexpr uint32_t kSdVoltageWindow = 0x00FF8000u;
constexpr uint32_t kMmcVoltageWindow = 0x00FF8080u;
// Bit 31 of the OCR; it stays clear while the card is busy, so hosts keep polling until it
// appears.
constexpr uint32_t kOcrReady = 1u << 31;
constexpr uint32_t kOcrCapacity = 1u << 30;
// Evaluates to bit 30, the same bit as kOcrCapacity, and is reported only by high-capacity eMMC.
constexpr uint32_t kMmcSectorMode = 2u << 29;
// Three busy replies, then ready: the fourth counted poll gives 4 > 3.
constexpr uint32_t kBusyPollsBeforeReady = 3;
constexpr uint32_t kSdRca = 0x5A3Cu;
// Fault keys for application commands are shifted by this, so ACMD41 is key 141 and stays distinct
// from a plain CMD41.
constexpr uint32_t kAppBase = 100;

// EXT_CSD byte positions.
constexpr size_t kExtBusWidth = 183, kExtHsTiming = 185, kExtPowerClass = 187, kExtRev = 192, kExtCsdStructure = 194,
                 kExtDeviceType = 196, kExtPwrCl52 = 200, kExtPwrCl26 = 201, kExtSecCount = 212, kExtPwrClDdr52 = 238;

// A field of a 128-bit register held as four big-endian-ordered words (words[0] = bits 127..96).
void put_bits(std::array<uint32_t, 4>& reg, unsigned msb, unsigned lsb, uint64_t value) {
    // Bit n sits in word 3 - n/32 at position n%32, so bit 127 is the top bit of reg[0] and bit 0
    // the low bit of reg[3]. Every bit of the field is written, so a smaller value also clears the
    // field's old upper bits.
    for(unsigned bit = lsb; bit <= msb; ++bit) {
        const uint32_t mask = 1u << (bit % 32);
        uint32_t& word = reg[3 - bit / 32];
        if((value >> (bit - lsb)) & 1u) {
            word |= mask;
        } else {
            word &= ~mask;
        }
    }
}

// A field of a register sent MSB first as bytes (SD status, SCR): bit n of an N-byte register.
void put_stream_bits(std::span<uint8_t> reg, unsigned msb, unsigned lsb, uint32_t value) {
    const unsigned total = static_cast<unsigned>(reg.size()) * 8;
    for(unsigned bit = lsb; bit <= msb; ++bit) {
        // The first byte holds the top bits: in an 8-byte register, bit 63 is byte 0 mask 0x80 and
        // bit 0 is byte 7 mask 0x01.
        const unsigned index = (total - 1 - bit) / 8;
        const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
        if((value >> (bit - lsb)) & 1u) {
            reg[index] |= mask;
        } else {
            reg[index] &= static_cast<uint8_t>(~mask);
        }
    }
}

// Picks the direction in block_command: 17 and 18 read, while 24 and 25 write.
bool is_block_read(uint32_t index) {
    return index == 17 || index == 18;
}

} // namespace

// The card takes ownership of image_fd and closes it in the destructor or on a failed fstat. With
// no usable descriptor, registers stay unbuilt and command() answers nothing, so the card appears
// absent.
Card::Card(CardKind kind, int image_fd) : kind_(kind), fd_(image_fd) {
    if(fd_ < 0) return;
    struct stat st {};
    if(::fstat(fd_, &st) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    // Sizes below capacity granularity are rounded down. A 3,000,000-byte file gives 5859 blocks,
    // and the SDHC case keeps 5 * 1024 = 5120, so C_SIZE can encode it exactly.
    uint64_t blocks = static_cast<uint64_t>(st.st_size) / kBlock;
    switch(kind_) {
    case CardKind::Sdhc:
        blocks = std::min<uint64_t>(blocks / 1024 * 1024, uint64_t{0x400000} * 1024); // 22-bit C_SIZE
        break;
    case CardKind::SdscV1:
    case CardKind::MmcLowCapacity:
        blocks = std::min<uint64_t>(blocks / 1024 * 1024, uint64_t{4096} * 1024); // at most 2 GiB
        break;
    case CardKind::EmmcHighCapacity:
        // Capped so the count fits the four SEC_COUNT bytes of EXT_CSD.
        blocks = std::min<uint64_t>(blocks, 0xFFFFFFFFu);
        break;
    }
    blocks_ = blocks;
    // blocks_ must be set before the CSD and SEC_COUNT are encoded. power_up must run after
    // build_registers, which zeroes ext_csd_ and sd_status_ that power_up then writes.
    build_registers();
    power_up();
}

Card::~Card() {
    if(fd_ >= 0) ::close(fd_);
}

void Card::build_registers() {
    cid_ = {};
    csd_ = {};
    if(is_mmc()) {
        put_bits(cid_, 127, 120, 0x15); // manufacturer
        put_bits(cid_, 113, 112, 1);    // BGA device
        put_bits(cid_, 111, 104, 0x01); // OEM
        for(unsigned i = 0; i < 6; ++i) put_bits(cid_, 103 - 8 * i, 96 - 8 * i, static_cast<uint8_t>("VSKMMC"[i]));
        put_bits(cid_, 55, 48, 0x12);        // revision
        put_bits(cid_, 47, 16, 0xC0FFEE01u); // serial number
        put_bits(cid_, 15, 8, 0x3B);         // March, 2013 + 11
    } else {
        put_bits(cid_, 127, 120, 0x1D);
        put_bits(cid_, 119, 104, ('V' << 8) | 'S');
        for(unsigned i = 0; i < 5; ++i) put_bits(cid_, 103 - 8 * i, 96 - 8 * i, static_cast<uint8_t>("VSKSD"[i]));
        put_bits(cid_, 63, 56, 0x21);        // revision 2.1
        put_bits(cid_, 55, 24, 0x12345678u); // serial number
        put_bits(cid_, 19, 12, 24);          // 2024
        put_bits(cid_, 11, 8, 6);            // June
    }
    // The lowest bit of the CID is fixed at 1, as in the CSD below.
    put_bits(cid_, 0, 0, 1);

    // CSD: version 1 layout for standard capacity (also the MMC one), version 2 for SDHC.
    put_bits(csd_, 111, 104, 0);   // NSAC
    put_bits(csd_, 95, 84, 0x5B5); // command classes
    put_bits(csd_, 83, 80, 9);     // READ_BL_LEN 512
    put_bits(csd_, 25, 22, 9);     // WRITE_BL_LEN 512
    put_bits(csd_, 0, 0, 1);
    switch(kind_) {
    case CardKind::Sdhc:
        put_bits(csd_, 127, 126, 1);
        put_bits(csd_, 119, 112, 0x0E);
        put_bits(csd_, 103, 96, 0x32); // 25 MHz
        // C_SIZE counts 1024-block units minus one; 5120 blocks give C_SIZE 4.
        put_bits(csd_, 69, 48, blocks_ / 1024 - 1);
        break;
    case CardKind::SdscV1:
    case CardKind::MmcLowCapacity: {
        put_bits(csd_, 127, 126, is_mmc() ? 2 : 0);
        if(is_mmc()) put_bits(csd_, 125, 122, 4);
        put_bits(csd_, 119, 112, 0x26);
        put_bits(csd_, 103, 96, 0x32);
        // (C_SIZE + 1) * 2^(C_SIZE_MULT + 2) blocks of 512 bytes; C_SIZE_MULT 7 gives 512 per unit,
        // 1024 blocks per unit need READ_BL_LEN 10.
        put_bits(csd_, 83, 80, 10);
        put_bits(csd_, 25, 22, 9);
        put_bits(csd_, 49, 47, 7);
        // Capacity is (C_SIZE + 1) * 512 * 1024 bytes here. The 2 GiB cap of 4194304 blocks gives
        // C_SIZE 4095, the 12-bit maximum.
        put_bits(csd_, 73, 62, blocks_ / 1024 - 1);
        break;
    }
    case CardKind::EmmcHighCapacity:
        put_bits(csd_, 127, 126, 3);
        put_bits(csd_, 125, 122, 4);
        put_bits(csd_, 119, 112, 0x27);
        put_bits(csd_, 103, 96, 0x32);
        // C_SIZE all ones with the largest multiplier. The eMMC capacity comes from SEC_COUNT
        // instead, which only this kind fills.
        put_bits(csd_, 73, 62, 0xFFF);
        put_bits(csd_, 49, 47, 7);
        break;
    }

    ext_csd_ = {};
    if(is_mmc()) {
        ext_csd_[kExtRev] = 8;
        ext_csd_[kExtCsdStructure] = 2;
        ext_csd_[kExtDeviceType] = 0x07; // 26 MHz, 52 MHz, dual data rate at 52 MHz
        ext_csd_[kExtPwrCl52] = 0x22;
        ext_csd_[kExtPwrCl26] = 0x11;
        ext_csd_[kExtPwrClDdr52] = 0x33;
        const uint32_t sectors = kind_ == CardKind::EmmcHighCapacity ? static_cast<uint32_t>(blocks_) : 0;
        // SEC_COUNT is little-endian: 0x00ABCDEF puts 0xEF in byte 212 and 0x00 in byte 215.
        for(unsigned i = 0; i < 4; ++i) ext_csd_[kExtSecCount + i] = static_cast<uint8_t>(sectors >> (8 * i));
    }

    sd_status_ = {};
    put_stream_bits(sd_status_, 495, 480, 0); // regular card
    put_stream_bits(sd_status_, 447, 440, 2); // speed class 4
    put_stream_bits(sd_status_, 431, 428, 9); // 4 MiB allocation unit
    put_stream_bits(sd_status_, 427, 412, 0x10);
    put_stream_bits(sd_status_, 407, 402, 2);
    put_stream_bits(sd_status_, 401, 400, 1);

    // Only the physical layer version and bus widths are set; all other SCR bits read as zero.
    scr_ = {};
    put_stream_bits(scr_, 59, 56, kind_ == CardKind::SdscV1 ? 1 : 2); // physical layer version
    put_stream_bits(scr_, 51, 48, 0x5);                               // 1-bit and 4-bit bus
}

// Resets session state but leaves faults_, the registers' fixed contents, blocks_ and the
// read-ahead cache untouched. CMD0 reaches this from any state, including a stuck programming
// state.
void Card::power_up() {
    state_ = kIdle;
    rca_ = 0;
    app_cmd_ = false;
    illegal_pending_ = false;
    cmd8_seen_ = false;
    busy_polls_ = 0;
    block_len_ = kBlock;
    bus_width_ = 1;
    ddr_ = false;
    high_speed_ = false;
    pending_error_bits_ = 0;
    data_dir_ = DataDirection::None;
    wrote_ = false;
    if(is_mmc()) {
        // Clears the EXT_CSD bytes that SWITCH can write, so they match the reset bus width and
        // timing.
        ext_csd_[kExtBusWidth] = 0;
        ext_csd_[kExtHsTiming] = 0;
        ext_csd_[kExtPowerClass] = 0;
    }
    // The top two SD status bits mirror the bus width: 0 here, 2 after ACMD6 selects 4 bits.
    put_stream_bits(sd_status_, 511, 510, 0);
}

uint32_t Card::max_clock_hz() const {
    // Identification-phase states are limited to 400 kHz; after that the limit depends on card
    // type and the high-speed timing.
    if(state_ == kIdle || state_ == kReady || state_ == kIdent || state_ == kInactive) return 400000;
    if(is_mmc()) return high_speed_ ? 52000000 : 26000000;
    return 25000000;
}

uint32_t Card::status_word() const {
    // The state sits in bits 12..9. Ready-for-data is set only in transfer or standby, so a card
    // left in programming reports busy to CMD13.
    uint32_t status = (state_ << 9) | pending_error_bits_;
    if(illegal_pending_) status |= kIllegalCommand;
    if(faults_.locked) status |= kLocked;
    if(state_ == kTransfer || state_ == kStandby) status |= kReadyForData;
    if(app_cmd_) status |= kAppCmd;
    return status;
}

CardResponse Card::r1(uint32_t extra_status) {
    CardResponse response;
    response.kind = CardResponse::Short;
    response.words[0] = status_word() | extra_status;
    // Errors are reported once: the R1 that carries them clears them, while an illegal command
    // without a response is reported in the next R1.
    illegal_pending_ = false;
    pending_error_bits_ = 0;
    return response;
}

CardResponse Card::no_response_illegal() {
    illegal_pending_ = true;
    app_cmd_ = false;
    return {};
}

void Card::open_data(DataDirection dir, size_t block_size, bool multi) {
    data_dir_ = dir;
    data_block_size_ = block_size;
    data_multi_ = multi;
    data_blocks_moved_ = 0;
}

CardResponse Card::command(uint32_t index, uint32_t argument) {
    // A no-response fault returns before dispatch, so the command has no effect on the card's
    // state.
    if(faults_.no_card || fd_ < 0) return {};
    const bool app = app_cmd_;
    // The flag covers only this one command; CMD55 sets it again inside plain_command.
    app_cmd_ = false;
    const uint32_t fault_key = app ? kAppBase + index : index;
    if(faults_.no_response.count(fault_key)) return {};
    CardResponse response = app ? app_command(index, argument) : plain_command(index, argument);
    // A CRC fault marks only responses that exist, so it has no effect on commands that answer
    // nothing.
    if(faults_.response_crc.count(fault_key) && response.kind != CardResponse::None) response.crc_error = true;
    return response;
}

CardResponse Card::plain_command(uint32_t index, uint32_t argument) {
    switch(index) {
    case 0:
        power_up();
        return {};
    case 1: // MMC: SEND_OP_COND
        if(!is_mmc() || state_ != kIdle) return no_response_illegal();
        {
            CardResponse r;
            r.kind = CardResponse::ShortNoCrc;
            const bool ready =
                !faults_.never_ready && ++busy_polls_ > kBusyPollsBeforeReady && (argument & kMmcVoltageWindow) != 0;
            uint32_t ocr = kMmcVoltageWindow;
            if(kind_ == CardKind::EmmcHighCapacity) ocr |= kMmcSectorMode;
            if(ready) {
                ocr |= kOcrReady;
                state_ = kReady;
            }
            r.words[0] = ocr;
            return r;
        }
    case 2: // ALL_SEND_CID
        if(state_ != kReady) return no_response_illegal();
        state_ = kIdent;
        {
            CardResponse r;
            r.kind = CardResponse::Long;
            r.words = cid_;
            return r;
        }
    case 3:
        if(is_mmc()) { // SET_RELATIVE_ADDR
            if(state_ != kIdent) return no_response_illegal();
            // The R1 is built before the state changes, so it reports the ident state; the host
            // chooses the address from the argument's top 16 bits.
            CardResponse r = r1();
            rca_ = argument >> 16;
            state_ = kStandby;
            return r;
        } else { // SEND_RELATIVE_ADDR, R6
            if(state_ != kIdent && state_ != kStandby) return no_response_illegal();
            const uint32_t status = status_word();
            rca_ = kSdRca;
            state_ = kStandby;
            CardResponse r;
            r.kind = CardResponse::Short;
            // R6 packs the status into 16 bits: status bits 23 and 22 move to 15 and 14, bit 19 to
            // 13, and bits 12..0 stay. Status was read before the state change, so it shows ident
            // or standby.
            r.words[0] = (rca_ << 16) | ((status >> 8) & 0xC000u) | ((status >> 6) & 0x2000u) | (status & 0x1FFFu);
            illegal_pending_ = false;
            return r;
        }
    case 6: // MMC: SWITCH
        if(!is_mmc() || state_ != kTransfer) return no_response_illegal();
        return mmc_switch(argument);
    case 7: // SELECT/DESELECT
        // Requiring a nonzero address keeps an unaddressed card from being selected by argument 0.
        if((argument >> 16) == rca_ && rca_ != 0) {
            if(state_ != kStandby) return no_response_illegal();
            CardResponse r = r1();
            state_ = kTransfer;
            return r;
        }
        // Any other address deselects this card silently, taking it from transfer to standby.
        if(state_ == kTransfer || state_ == kStandby) state_ = kStandby;
        return {};
    case 8:
        if(is_mmc()) { // SEND_EXT_CSD
            if(state_ != kTransfer) return no_response_illegal();
            CardResponse r = r1();
            std::copy(ext_csd_.begin(), ext_csd_.end(), data_buffer_.begin());
            data_is_memory_ = false;
            // EXT_CSD goes out as one 512-byte register block; read_block copies it from
            // data_buffer_ and returns to transfer.
            open_data(DataDirection::ToHost, 512, false);
            state_ = kData;
            return r;
        } else { // SEND_IF_COND
            if(kind_ == CardKind::SdscV1 || state_ != kIdle) return no_response_illegal();
            cmd8_seen_ = true;
            CardResponse r;
            r.kind = CardResponse::Short;
            // The low 12 bits of the argument are echoed back. Seeing CMD8 is what lets a version
            // 2 card finish ACMD41.
            r.words[0] = argument & 0xFFFu;
            return r;
        }
    case 9: // SEND_CSD
        if(state_ != kStandby || (argument >> 16) != rca_) return no_response_illegal();
        {
            CardResponse r;
            r.kind = CardResponse::Long;
            r.words = csd_;
            return r;
        }
    case 12: // STOP_TRANSMISSION
        if(state_ == kData) {
            CardResponse r = r1();
            state_ = kTransfer;
            data_dir_ = DataDirection::None;
            return r;
        }
        if(state_ == kReceive) {
            CardResponse r = r1();
            data_dir_ = DataDirection::None;
            // Stopping a write ends in transfer or, under the stuck-programming fault, in
            // programming.
            finish_write_phase();
            return r;
        }
        return no_response_illegal();
    case 13: // SEND_STATUS
        if((argument >> 16) != rca_ || state_ == kIdle || state_ == kReady || state_ == kIdent)
            return no_response_illegal();
        return r1();
    case 16: // SET_BLOCKLEN
        if(state_ != kTransfer) return no_response_illegal();
        // A rejected length leaves block_len_ unchanged. It matters only for byte-addressed cards,
        // where it sets the data block size.
        if(argument == 0 || argument > kBlock) return r1(kBlockLenError);
        block_len_ = argument;
        return r1();
    case 17:
    case 18:
    case 24:
    case 25:
        return block_command(index, argument);
    case 55: // APP_CMD
        if(is_mmc()) return no_response_illegal();
        // In idle the card has no address yet, so CMD55 is accepted with any argument.
        if(state_ != kIdle && (argument >> 16) != rca_) return no_response_illegal();
        // Set before r1() so this response already carries the application-command bit.
        app_cmd_ = true;
        return r1();
    default:
        return no_response_illegal();
    }
}

CardResponse Card::app_command(uint32_t index, uint32_t argument) {
    switch(index) {
    case 41: // SD_SEND_OP_COND
        if(state_ != kIdle) return no_response_illegal();
        {
            CardResponse r;
            r.kind = CardResponse::ShortNoCrc;
            uint32_t ocr = kSdVoltageWindow;
            // A version 2 card that never got CMD8 stays busy, as does one whose host ignores capacity.
            const bool v2_ok = kind_ == CardKind::SdscV1 || cmd8_seen_;
            // Unlike CMD1, polls count only once CMD8 was seen and the voltage matches. The
            // capacity bit appears only when the host requests it and the card is SDHC.
            const bool ready = !faults_.never_ready && v2_ok && (argument & kSdVoltageWindow) != 0 &&
                               ++busy_polls_ > kBusyPollsBeforeReady;
            if(ready) {
                ocr |= kOcrReady;
                if(kind_ == CardKind::Sdhc && (argument & kOcrCapacity)) ocr |= kOcrCapacity;
                state_ = kReady;
            }
            r.words[0] = ocr;
            return r;
        }
    case 6: // SET_BUS_WIDTH
        if(state_ != kTransfer) return no_response_illegal();
        // Argument 0 selects 1 bit and 2 selects 4 bits; 1 or 3 returns an R1 with the
        // illegal-command bit and the width unchanged.
        if((argument & 3) != 0 && (argument & 3) != 2) return r1(kIllegalCommand);
        bus_width_ = (argument & 3) == 2 ? 4 : 1;
        put_stream_bits(sd_status_, 511, 510, bus_width_ == 4 ? 2 : 0);
        return r1();
    case 13: // SD_STATUS
    case 51: // SEND_SCR
        if(state_ != kTransfer) return no_response_illegal();
        {
            CardResponse r = r1();
            if(index == 13) {
                std::copy(sd_status_.begin(), sd_status_.end(), data_buffer_.begin());
            } else {
                std::copy(scr_.begin(), scr_.end(), data_buffer_.begin());
            }
            data_is_memory_ = false;
            // The block size equals the register size, so the host must read exactly that many
            // bytes in one block.
            open_data(DataDirection::ToHost, index == 13 ? sd_status_.size() : scr_.size(), false);
            state_ = kData;
            return r;
        }
    default:
        // Not an application command: the card takes it as the plain one.
        return plain_command(index, argument);
    }
}

CardResponse Card::block_command(uint32_t index, uint32_t argument) {
    if(state_ != kTransfer) return no_response_illegal();
    if(faults_.locked) return r1(kIllegalCommand);
    uint64_t block = argument;
    // A block-addressed card takes a block number. Otherwise the argument is a byte address that
    // must be kBlock-aligned, and transfers use block_len_ bytes; a shorter length moves only the
    // first block_len_ bytes of each block.
    const size_t size = block_addressed() ? kBlock : block_len_;
    if(!block_addressed()) {
        if(argument % kBlock != 0) return r1(kAddressError);
        block = argument / kBlock;
    }
    // Only the first block is checked here; multi-block transfers that run past the end are caught
    // in read_block and write_block.
    if(block >= blocks_) return r1(kOutOfRange);
    CardResponse r = r1();
    data_is_memory_ = true;
    data_next_block_ = block;
    open_data(is_block_read(index) ? DataDirection::ToHost : DataDirection::ToCard, size, index == 18 || index == 25);
    state_ = is_block_read(index) ? kData : kReceive;
    return r;
}

CardResponse Card::mmc_switch(uint32_t argument) {
    // Bits 25..24 give the access mode, 23..16 the EXT_CSD index and 15..8 the value. Argument
    // 0x03B90100 writes 1 to byte 185, turning high-speed timing on.
    const uint32_t access = (argument >> 24) & 3;
    const size_t byte = (argument >> 16) & 0xFF;
    const uint8_t value = static_cast<uint8_t>(argument >> 8);
    bool ok = access == 3;
    if(ok) {
        switch(byte) {
        case kExtBusWidth:
            ok = value == 0 || value == 1 || value == 2 ||
                 ((value == 5 || value == 6) && high_speed_ && (ext_csd_[kExtDeviceType] & 4));
            if(ok) {
                bus_width_ = value == 0 ? 1 : (value == 1 || value == 5) ? 4 : 8;
                ddr_ = value >= 5;
            }
            break;
        case kExtHsTiming:
            ok = value == 0 || (value == 1 && (ext_csd_[kExtDeviceType] & 2));
            if(ok) high_speed_ = value == 1;
            break;
        case kExtPowerClass:
            ok = value <= 15;
            break;
        default:
            ok = false;
            break;
        }
    }
    // SWITCH itself returns a clean R1; a rejected switch sets the switch-error bit for the next
    // status read, such as CMD13.
    CardResponse response = r1();
    // The outcome shows in the status read after the switch.
    if(ok) {
        ext_csd_[byte] = value;
    } else {
        pending_error_bits_ |= kSwitchError;
    }
    return response;
}

bool Card::take_data_crc_fault() {
    if(data_is_memory_ && data_dir_ != DataDirection::None) {
        // Two memory-only faults run before the general count. From data_errors_from_block onward
        // every block fails. data_errors_after_blocks lets that many calls pass and then fails all
        // later ones: with 2, calls one and two pass and call three fails. kForever never counts
        // down, so that fault never trips.
        if(data_next_block_ >= faults_.data_errors_from_block) return true;
        uint32_t& left = faults_.data_errors_after_blocks;
        if(left == 0) return true;
        if(left != CardFaults::kForever) --left;
    }
    if(faults_.data_crc_errors == 0) return false;
    if(faults_.data_crc_errors != CardFaults::kForever) --faults_.data_crc_errors;
    return true;
}

bool Card::take_data_timeout_fault() {
    // Register reads such as EXT_CSD or SCR are never given timeouts.
    if(faults_.data_timeouts == 0 || !data_is_memory_) return false;
    if(faults_.data_timeouts != CardFaults::kForever) --faults_.data_timeouts;
    return true;
}

// Bytes the file does not hold (past its end) read as zero.
bool Card::read_image(uint64_t offset, std::span<uint8_t> out) {
    // The cache is refilled only when the request is not wholly inside it. The new window starts
    // at offset and covers kReadAheadBlocks blocks, clipped at the card's end but never shorter
    // than the request.
    if(offset < ahead_offset_ || offset + out.size() > ahead_offset_ + ahead_.size()) {
        const uint64_t end = std::max<uint64_t>(
            offset + out.size(), std::min<uint64_t>(blocks_ * kBlock, offset + kReadAheadBlocks * kBlock));
        ahead_.resize(end - offset);
        ahead_offset_ = offset;
        const ssize_t got = ::pread(fd_, ahead_.data(), ahead_.size(), static_cast<off_t>(offset));
        if(got < 0) {
            // A failed read empties the cache, so the next request refills it.
            ahead_.clear();
            return false;
        }
        std::fill(ahead_.begin() + got, ahead_.end(), 0);
    }
    std::memcpy(out.data(), ahead_.data() + (offset - ahead_offset_), out.size());
    return true;
}

bool Card::read_block(std::span<uint8_t> out) {
    // A wrong direction or size returns false without changing state, so the host can retry with
    // the right size.
    if(data_dir_ != DataDirection::ToHost || out.size() != data_block_size_) return false;
    if(!data_is_memory_) {
        std::copy_n(data_buffer_.begin(), out.size(), out.begin());
        data_dir_ = DataDirection::None;
        state_ = kTransfer;
        return true;
    }
    // The next block past the end sets out-of-range for the next R1 and leaves the data phase
    // open.
    if(data_next_block_ >= blocks_) {
        pending_error_bits_ |= kOutOfRange;
        return false;
    }
    if(!read_image(data_next_block_ * kBlock, out)) return false;
    ++data_next_block_;
    ++data_blocks_moved_;
    // A multi-block read stays in the data state until CMD12.
    if(!data_multi_) {
        data_dir_ = DataDirection::None;
        state_ = kTransfer;
    }
    return true;
}

bool Card::write_block(std::span<const uint8_t> in) {
    if(data_dir_ != DataDirection::ToCard || in.size() != data_block_size_) return false;
    if(data_next_block_ >= blocks_) {
        pending_error_bits_ |= kOutOfRange;
        return false;
    }
    const off_t offset = static_cast<off_t>(data_next_block_ * kBlock);
    // A short or failed write returns false without advancing, so the same block is written again
    // on retry.
    if(::pwrite(fd_, in.data(), in.size(), offset) != static_cast<ssize_t>(in.size())) return false;
    // The copy read ahead holds what the file holds.
    const uint64_t from = std::max<uint64_t>(offset, ahead_offset_);
    const uint64_t to = std::min<uint64_t>(offset + in.size(), ahead_offset_ + ahead_.size());
    // The overlapping bytes are patched into the read-ahead copy so later reads do not return
    // stale data.
    if(from < to) std::memcpy(ahead_.data() + (from - ahead_offset_), in.data() + (from - offset), to - from);
    const uint64_t written = data_next_block_++;
    ++data_blocks_moved_;
    wrote_ = true;
    // The callback receives the block number just written, after the counters have advanced.
    if(faults_.on_block_written) faults_.on_block_written(written);
    if(!data_multi_) {
        data_dir_ = DataDirection::None;
        finish_write_phase();
    }
    return true;
}

void Card::finish_write_phase() {
    // Programming itself is instant; a card stuck in it never comes back.
    state_ = (wrote_ && faults_.stuck_programming) ? kProgram : kTransfer;
}

} // namespace vesk::sim
