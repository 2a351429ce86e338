// A memory card on the SD/MMC bus, at the level of its command protocol: the card states,
// the registers it reports (OCR, CID, CSD, SCR, SD status, EXT_CSD), the responses, and the
// data blocks it sends or takes. Its storage is an image file. The host controller model
// drives it; it knows nothing about registers or time, so it can be tested on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <vector>

namespace vesk::sim {

enum class CardKind {
    Sdhc,             // SD v2, high capacity, block addressed
    SdscV1,           // SD v1.x, standard capacity, byte addressed
    EmmcHighCapacity, // eMMC, sector addressed, capacity in EXT_CSD
    MmcLowCapacity,   // MMC, byte addressed, capacity in the CSD
};

// Faults a test can inject. Counters count down as the fault is used; kForever never ends.
struct CardFaults {
    static constexpr uint32_t kForever = 0xFFFFFFFFu;
    bool no_card = false;            // nothing on the bus answers
    std::set<uint32_t> no_response;  // command indexes left unanswered (ACMDn as 100 + n)
    std::set<uint32_t> response_crc; // command indexes whose responses arrive corrupted
    bool never_ready = false;        // CMD1 / ACMD41 report busy for ever
    uint32_t data_crc_errors = 0;    // data blocks that fail their CRC
    // Every data block of the card's storage at or beyond this block fails its CRC.
    uint64_t data_errors_from_block = UINT64_MAX;
    // Once this many more data blocks of the card's storage have moved, every later one fails
    // its CRC (kForever: never).
    uint32_t data_errors_after_blocks = kForever;
    uint32_t data_timeouts = 0;     // block commands after which no data ever moves
    uint64_t data_delay_ns = 0;     // the first block of each transfer starts this late
    bool data_end_lost = false;     // the data moves, but the host never sees its end
    bool stuck_programming = false; // after a write the card stays busy programming
    bool locked = false;            // password-locked card
    // Called after every block stored in the image (block number); a test or the front end
    // counts writes with it (a power cut after the Nth write).
    std::function<void(uint64_t block)> on_block_written;
};

// One response as it appears on the command line.
struct CardResponse {
    enum Kind { None, Short, ShortNoCrc, Long } kind = None;
    std::array<uint32_t, 4> words{}; // words[0] = bits 127..96 of a long response / the short one
    bool crc_error = false;          // arrives corrupted
};

enum class DataDirection { None, ToHost, ToCard };

class Card {
public:
    static constexpr size_t kBlock = 512;

    // The image file (an open descriptor the card takes over) gives the capacity, rounded
    // down to what the card's registers can express.
    Card(CardKind kind, int image_fd);
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    bool open_ok() const { return fd_ >= 0; }
    CardKind kind() const { return kind_; }
    uint64_t block_count() const { return blocks_; }
    CardFaults& faults() { return faults_; }

    // Power cycle: back to idle, 1-bit bus, default timing.
    void power_up();

    // A command with its argument; None when the card stays silent.
    CardResponse command(uint32_t index, uint32_t argument);

    // The data phase opened by the last command.
    DataDirection data_direction() const { return data_dir_; }
    size_t data_block_size() const { return data_block_size_; }
    // Next block towards the host (false: nothing more comes; the host's data timer runs out).
    bool read_block(std::span<uint8_t> out);
    // Next block from the host; false: the card rejects it (CRC status error).
    bool write_block(std::span<const uint8_t> in);
    // Whether the next block of the open data phase is to be corrupted (consumes the fault).
    bool take_data_crc_fault();
    // Whether this data phase never moves any data (consumes the fault).
    bool take_data_timeout_fault();

    // Bus configuration the card is in, for the host to match.
    unsigned bus_width() const { return bus_width_; }
    bool ddr() const { return ddr_; }
    // Highest bus clock the card's current mode allows.
    uint32_t max_clock_hz() const;

    uint32_t state() const { return state_; }
    uint32_t rca() const { return rca_; }

private:
    CardResponse r1(uint32_t extra_status = 0);
    CardResponse no_response_illegal();
    CardResponse plain_command(uint32_t index, uint32_t argument);
    CardResponse app_command(uint32_t index, uint32_t argument);
    CardResponse block_command(uint32_t index, uint32_t argument);
    CardResponse mmc_switch(uint32_t argument);
    bool is_mmc() const { return kind_ == CardKind::EmmcHighCapacity || kind_ == CardKind::MmcLowCapacity; }
    bool block_addressed() const { return kind_ == CardKind::Sdhc || kind_ == CardKind::EmmcHighCapacity; }
    void build_registers();
    void open_data(DataDirection dir, size_t block_size, bool multi);
    void finish_write_phase();
    uint32_t status_word() const;
    bool read_image(uint64_t offset, std::span<uint8_t> out);

    CardKind kind_;
    int fd_ = -1;
    uint64_t blocks_ = 0;
    // The image around the last block read, from one read of the file: files and directories
    // are read a block at a time, and a call into the kernel costs more than the copy. A block
    // written goes to the file at once and into this copy.
    static constexpr size_t kReadAheadBlocks = 32;
    std::vector<uint8_t> ahead_;
    uint64_t ahead_offset_ = 0;
    CardFaults faults_;

    uint32_t state_ = 0;
    uint32_t rca_ = 0;
    bool app_cmd_ = false;
    bool illegal_pending_ = false;
    bool cmd8_seen_ = false;
    uint32_t busy_polls_ = 0;
    uint32_t block_len_ = kBlock;
    unsigned bus_width_ = 1;
    bool ddr_ = false;
    bool high_speed_ = false;
    uint32_t pending_error_bits_ = 0;

    DataDirection data_dir_ = DataDirection::None;
    size_t data_block_size_ = 0;
    bool data_multi_ = false;
    bool data_is_memory_ = false;
    uint64_t data_next_block_ = 0;
    size_t data_blocks_moved_ = 0;
    std::array<uint8_t, kBlock> data_buffer_{}; // register contents sent through the data line
    bool wrote_ = false;

    std::array<uint32_t, 4> cid_{};
    std::array<uint32_t, 4> csd_{};
    std::array<uint8_t, 512> ext_csd_{};
    std::array<uint8_t, 64> sd_status_{};
    std::array<uint8_t, 8> scr_{};
};

// Card status bits (R1).
namespace card_status {
constexpr uint32_t kOutOfRange = 1u << 31;
constexpr uint32_t kAddressError = 1u << 30;
constexpr uint32_t kBlockLenError = 1u << 29;
constexpr uint32_t kLocked = 1u << 25;
constexpr uint32_t kIllegalCommand = 1u << 22;
constexpr uint32_t kReadyForData = 1u << 8;
constexpr uint32_t kSwitchError = 1u << 7;
constexpr uint32_t kAppCmd = 1u << 5;
} // namespace card_status

// CURRENT_STATE values.
namespace card_state {
constexpr uint32_t kIdle = 0, kReady = 1, kIdent = 2, kStandby = 3, kTransfer = 4, kData = 5, kReceive = 6,
                   kProgram = 7, kDisconnect = 8, kInactive = 15;
}

} // namespace vesk::sim
