// The card model against the SD and MMC command protocol, without the host controller.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "sim_card.hpp"

namespace {

using vesk::sim::Card;
using vesk::sim::CardKind;
using vesk::sim::CardResponse;
using vesk::sim::DataDirection;
namespace status = vesk::sim::card_status;
namespace state = vesk::sim::card_state;

// tmpfile gives an already-removed temporary file, and the dup keeps a descriptor to it open after
// fclose, so the image lasts as long as that descriptor does; ftruncate then sizes it to `bytes`
// without writing any data.
int image_fd(uint64_t bytes) {
    FILE* file = tmpfile();
    const int fd = dup(fileno(file));
    fclose(file);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
    return fd;
}

// Reads bits msb down to lsb of a 128-bit register held as four words, most significant word
// first: bit 127 is bit 31 of reg[0], and bit 0 is bit 0 of reg[3]. Each step shifts in one more
// bit, so the result is msb-first; for example, field(csd, 127, 126) returns the two top bits.
uint32_t field(const std::array<uint32_t, 4>& reg, unsigned msb, unsigned lsb) {
    uint64_t value = 0;
    for(unsigned bit = msb + 1; bit-- > lsb;) value = (value << 1) | ((reg[3 - bit / 32] >> (bit % 32)) & 1u);
    return static_cast<uint32_t>(value);
}

// Brings an SD card to the transfer state the way a host does; returns its address.
uint32_t sd_to_transfer(Card& card, bool v2) {
    // CMD0 puts the card in the idle state, whatever state it was in.
    card.command(0, 0);
    // A version 2 card echoes the CMD8 argument, the voltage bit with the check pattern, as a
    // short response. A version 1 card stays silent, and the host issues CMD0 again before going
    // on.
    if(v2) {
        const CardResponse r7 = card.command(8, 0x1AA);
        EXPECT_EQ(r7.kind, CardResponse::Short);
        EXPECT_EQ(r7.words[0], 0x1AAu);
    } else {
        EXPECT_EQ(card.command(8, 0x1AA).kind, CardResponse::None);
        card.command(0, 0);
    }
    CardResponse ocr;
    // Each ACMD41 attempt is CMD55 followed by CMD41, and the argument asks for high capacity. The
    // loop stops once bit 31 of the OCR is set, which means the card is ready, or after 10
    // attempts.
    for(int i = 0; i < 10 && !(ocr.words[0] >> 31); ++i) {
        EXPECT_EQ(card.command(55, 0).kind, CardResponse::Short);
        ocr = card.command(41, 0xC1100000u);
    }
    EXPECT_TRUE(ocr.words[0] >> 31);
    // CMD2 returns the CID as a long response. CMD3 returns the card's address in the upper 16
    // bits, CMD9 returns the CSD for that address, and CMD7 selects the card.
    EXPECT_EQ(card.command(2, 0).kind, CardResponse::Long);
    const uint32_t rca = card.command(3, 0).words[0] >> 16;
    EXPECT_NE(rca, 0u);
    EXPECT_EQ(card.command(9, rca << 16).kind, CardResponse::Long);
    EXPECT_EQ(card.command(7, rca << 16).kind, CardResponse::Short);
    EXPECT_EQ(card.state(), state::kTransfer);
    return rca;
}

TEST(SdCardModel, SdhcIdentifiesAsHighCapacityAndReadsWritesByBlockNumber) {
    Card card(CardKind::Sdhc, image_fd(64u << 20));
    const uint32_t rca = sd_to_transfer(card, true);
    // CMD0 sends the card back to idle, so identification has to run again from the start.
    card.command(0, 0);
    // Capacity status appears only once the card is ready.
    sd_to_transfer(card, true);
    (void)rca;

    EXPECT_EQ(card.block_count(), (64u << 20) / 512);
    std::vector<uint8_t> block(512, 0xA5);
    // On a high-capacity card the argument is a block number, so 1000 means block 1000. The card
    // stays in the receive state until write_block supplies the data.
    ASSERT_EQ(card.command(24, 1000).kind, CardResponse::Short);
    EXPECT_EQ(card.state(), state::kReceive);
    ASSERT_TRUE(card.write_block(block));
    EXPECT_EQ(card.state(), state::kTransfer);
    std::vector<uint8_t> back(512);
    ASSERT_EQ(card.command(17, 1000).words[0] & (status::kOutOfRange | status::kAddressError), 0u);
    ASSERT_TRUE(card.read_block(back));
    EXPECT_EQ(back, block);
    // Past the end: refused in the response.
    EXPECT_TRUE(card.command(17, static_cast<uint32_t>(card.block_count())).words[0] & status::kOutOfRange);
}

TEST(SdCardModel, CsdCapacityMatchesImageForEachKind) {
    struct Case {
        CardKind kind;
        uint64_t bytes;
    };
    // Checks capacity for each kind: 256 MiB gives 524288 blocks, 128 MiB gives 262144 blocks and
    // 32 MiB gives 65536 blocks.
    for(const Case c : {Case{CardKind::Sdhc, 256u << 20}, Case{CardKind::SdscV1, 128u << 20},
                        Case{CardKind::MmcLowCapacity, 32u << 20}}) {
        Card card(c.kind, image_fd(c.bytes));
        EXPECT_EQ(card.block_count(), c.bytes / 512);
    }
    Card sdhc(CardKind::Sdhc, image_fd(256u << 20));
    const uint32_t rca = sd_to_transfer(sdhc, true);
    // CMD7 with address 0 deselects the card, which returns it to standby, the state in which CMD9
    // is answered.
    sdhc.command(7, 0);
    const CardResponse csd = sdhc.command(9, rca << 16);
    // A CSD structure value of 1 is the version 2.0 layout.
    EXPECT_EQ(field(csd.words, 127, 126), 1u);
    // In the version 2.0 layout, C_SIZE + 1 counts 512 KiB units of 1024 blocks each. 256 MiB is
    // 524288 blocks, so C_SIZE must be 511.
    EXPECT_EQ((field(csd.words, 69, 48) + 1) * 1024ull, (256u << 20) / 512);

    Card v1(CardKind::SdscV1, image_fd(128u << 20));
    const uint32_t rca1 = sd_to_transfer(v1, false);
    v1.command(7, 0);
    const CardResponse csd1 = v1.command(9, rca1 << 16);
    // In the version 1 layout, bytes = (C_SIZE + 1) << (C_SIZE_MULT + 2) << READ_BL_LEN, and
    // dividing by 512 turns that into blocks.
    const uint64_t blocks = (field(csd1.words, 73, 62) + 1ull)
                            << (field(csd1.words, 49, 47) + 2) << field(csd1.words, 83, 80);
    EXPECT_EQ(blocks / 512, (128u << 20) / 512);
}

TEST(SdCardModel, StandardCapacityUsesByteAddresses) {
    Card card(CardKind::SdscV1, image_fd(16u << 20));
    sd_to_transfer(card, false);
    // A standard-capacity card takes byte addresses. 1000 is not a multiple of 512, so the card
    // flags an address error, while 1000 * 512 = 512000 is block 1000 and is accepted.
    EXPECT_TRUE(card.command(17, 1000).words[0] & status::kAddressError);
    const CardResponse ok = card.command(17, 1000 * 512);
    EXPECT_EQ(ok.words[0] & status::kAddressError, 0u);
    EXPECT_EQ(card.data_direction(), DataDirection::ToHost);
}

TEST(SdCardModel, MmcSwitchesWidthAndTiming) {
    Card card(CardKind::EmmcHighCapacity, image_fd(8u << 20));
    card.command(0, 0);
    // An MMC does not answer CMD55, and that silence is how a host tells an MMC apart from an SD
    // card.
    EXPECT_EQ(card.command(55, 0).kind, CardResponse::None); // not an SD card
    CardResponse ocr;
    // CMD1 is repeated until bit 31, ready, is set. The top byte 0xC0 means ready together with
    // sector addressing.
    for(int i = 0; i < 10 && !(ocr.words[0] >> 31); ++i) ocr = card.command(1, 0xC0FF8000u);
    EXPECT_EQ(ocr.words[0] >> 24, 0xC0u);
    card.command(2, 0);
    // On an MMC, CMD3 assigns the address the host chooses, here 2, instead of returning one.
    card.command(3, 2u << 16);
    card.command(7, 2u << 16);
    // On an MMC, CMD8 reads the 512-byte EXT_CSD. Bytes 212 to 215 hold the sector count,
    // little-endian.
    ASSERT_EQ(card.command(8, 2u << 16).kind, CardResponse::Short);
    std::vector<uint8_t> ext(512);
    ASSERT_TRUE(card.read_block(ext));
    EXPECT_EQ(ext[212] | ext[213] << 8 | ext[214] << 16 | ext[215] << 24, (8u << 20) / 512);
    EXPECT_EQ(card.max_clock_hz(), 26000000u);
    // Dual data rate needs high-speed timing first.
    card.command(6, 0x03B70500);
    EXPECT_TRUE(card.command(13, 2u << 16).words[0] & status::kSwitchError);
    // First BUS_WIDTH 1 (4 bits, single data rate), then byte 185 (HS_TIMING) set to 1. After
    // those two switches the dual-data-rate width is accepted, and the clock limit rises from 26
    // to 52 MHz.
    card.command(6, 0x03B70100);
    card.command(6, 0x03B90100);
    card.command(6, 0x03B70500);
    EXPECT_FALSE(card.command(13, 2u << 16).words[0] & status::kSwitchError);
    EXPECT_EQ(card.bus_width(), 4u);
    EXPECT_TRUE(card.ddr());
    EXPECT_EQ(card.max_clock_hz(), 52000000u);
}

TEST(SdCardModel, InjectedFaults) {
    Card card(CardKind::Sdhc, image_fd(8u << 20));
    // With never_ready set, 20 ACMD41 attempts all come back without the ready bit.
    card.faults().never_ready = true;
    card.command(0, 0);
    card.command(8, 0x1AA);
    for(int i = 0; i < 20; ++i) {
        card.command(55, 0);
        EXPECT_FALSE(card.command(41, 0xC1100000u).words[0] >> 31);
    }
    card.faults().never_ready = false;
    // Identification still succeeds while the card is locked. The lock shows in the CMD13 status,
    // and CMD24 is refused as illegal.
    card.faults().locked = true;
    card.faults().stuck_programming = true;
    const uint32_t rca = sd_to_transfer(card, true);
    EXPECT_TRUE(card.command(13, rca << 16).words[0] & status::kLocked);
    EXPECT_TRUE(card.command(24, 0).words[0] & status::kIllegalCommand);
    card.faults().locked = false;
    card.command(24, 0);
    std::vector<uint8_t> block(512);
    ASSERT_TRUE(card.write_block(block));
    // Bits 12 to 9 of the status are the current state. With stuck_programming set, the card stays
    // in programming after the block is written.
    EXPECT_EQ((card.command(13, rca << 16).words[0] >> 9) & 0xF, state::kProgram);
    // With no_card set, even CMD13 gets no response.
    card.faults().no_card = true;
    EXPECT_EQ(card.command(13, rca << 16).kind, CardResponse::None);
}

} // namespace
