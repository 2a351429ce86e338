// The SD/MMC driver on the simulated CPU against the SDMMC1 and card models.

#include <gtest/gtest.h>

#include <cstring>

#include "sdmmc_world.hpp"

namespace {

using namespace sdmmc_test;
using vesk::sim::CardFaults;
using vesk::sim::CardKind;
namespace model = vesk::sim::sdmmc;

// 64 MiB is 131072 blocks of 512 bytes.
constexpr uint64_t kCardBytes = 64u << 20;

// Looks for a command in the card model's log that matches both index and argument.
bool commands_include(uint32_t index, uint32_t argument) {
    for(const auto& c : model::command_log()) {
        if(c.index == index && c.argument == argument) return true;
    }
    return false;
}

// Counts the logged commands with this index, whatever their arguments.
size_t count_commands(uint32_t index) {
    size_t n = 0;
    for(const auto& c : model::command_log()) n += c.index == index;
    return n;
}

const char* kind_name(CardKind kind) {
    switch(kind) {
    case CardKind::Sdhc:
        return "Sdhc";
    case CardKind::SdscV1:
        return "SdscV1";
    case CardKind::EmmcHighCapacity:
        return "EmmcHighCapacity";
    case CardKind::MmcLowCapacity:
        return "MmcLowCapacity";
    }
    return "Unknown";
}

// argument_of_block_1000 is what CMD24 carries for block 1000: 1000 for a card addressed by block,
// and 1000 * 512 = 512000 for one addressed by byte.
struct KindCase {
    CardKind kind;
    VeskHalSdType type;
    VeskHalSdVersion version;
    uint32_t argument_of_block_1000;
};

// Lets googletest print a case by its kind's name.
void PrintTo(const KindCase& c, std::ostream* os) {
    *os << kind_name(c.kind);
}

class SdmmcCardKind : public ::testing::TestWithParam<KindCase> {};

// Every card kind: identification, capacity, the fastest clock its mode allows (never more),
// and blocks landing where the card's addressing puts them.
TEST_P(SdmmcCardKind, IdentifiesAndMovesBlocks) {
    {
        const KindCase& c = GetParam();
        CardImage image(kCardBytes);
        ASSERT_TRUE(model::insert_card(c.kind, image.path()));
        // Seeding the pattern with the kind gives each kind different data.
        const std::vector<uint8_t> data = pattern(3 * 512, static_cast<uint8_t>(c.kind));
        // Blocks 2000 to 2002 are written straight into the image, so the read checks the driver's
        // addressing on its own, apart from its write.
        image.write(2000, data);
        bool init = false, wrote = false, read = false;
        VeskHalSdInfo info{};
        std::vector<uint8_t> back(3 * 512);
        SdmmcWorld world([&] {
            init = vesk_hal_sdmmc_init_card();
            vesk_hal_sdmmc_get_card_info(&info);
            // Writes only the first 512 bytes of `data`, to block 1000. The image at that block
            // and the CMD24 argument are checked afterwards.
            wrote = vesk_hal_sdmmc_write_blocks(data.data(), 1000, 1, 1000);
            read = vesk_hal_sdmmc_read_blocks(back.data(), 2000, 3, 1000);
        });
        ASSERT_TRUE(world.run());
        EXPECT_TRUE(init);
        EXPECT_TRUE(wrote);
        EXPECT_TRUE(read);
        EXPECT_TRUE(vesk_hal_sd_alive());
        EXPECT_EQ(info.type, c.type);
        // The version is checked only for the two SD types.
        if(c.type == VeskHalSdTypeHCXC || c.type == VeskHalSdTypeSC) {
            EXPECT_EQ(info.version, c.version);
        }
        EXPECT_EQ(info.logical_block_count, kCardBytes / 512);
        EXPECT_EQ(info.logical_block_size, 512u);
        EXPECT_EQ(back, data);
        const std::vector<uint8_t> first(data.begin(), data.begin() + 512);
        EXPECT_EQ(image.read(1000, 1), first);
        EXPECT_TRUE(commands_include(24, c.argument_of_block_1000));
        EXPECT_EQ(model::clock_violations(), 0u);
        EXPECT_EQ(model::card().bus_width(), 4u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SdmmcCardKind,
    ::testing::Values(KindCase{CardKind::Sdhc, VeskHalSdTypeHCXC, VeskHalSdVersion2, 1000},
                      KindCase{CardKind::SdscV1, VeskHalSdTypeSC, VeskHalSdVersion1, 512000},
                      KindCase{CardKind::EmmcHighCapacity, VeskHalSdTypeMMCHighCapacity, VeskHalSdVersion1, 1000},
                      KindCase{CardKind::MmcLowCapacity, VeskHalSdTypeMMCLowCapacity, VeskHalSdVersion1, 512000}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return kind_name(info.param.kind); });

TEST(SdmmcDriver, SdCardRegistersDecoded) {
    CardImage image(kCardBytes);
    ASSERT_TRUE(model::insert_card(CardKind::Sdhc, image.path()));
    VeskHalSdInfo info{};
    SdmmcWorld world([&] {
        vesk_hal_sdmmc_init_card();
        vesk_hal_sdmmc_get_card_info(&info);
    });
    ASSERT_TRUE(world.run());
    EXPECT_EQ(info.manufacturer_id, 0x1D);
    EXPECT_STREQ(info.oem_id, "VS");
    EXPECT_STREQ(info.product_name, "VSKSD");
    EXPECT_EQ(info.product_revision_major, 2);
    EXPECT_EQ(info.product_revision_minor, 1);
    EXPECT_EQ(info.product_serial_number, 0x12345678u);
    EXPECT_EQ(info.manufacturing_month, 6);
    EXPECT_EQ(info.manufacturing_year, 2024);
    EXPECT_EQ(info.speed, VeskHalSdSpeedHigh);
}

// Range checks in 64 bits; 0 blocks touch nothing; a misaligned buffer goes block by block.
TEST(SdmmcDriver, RangesAndBufferAlignment) {
    CardImage image(kCardBytes);
    ASSERT_TRUE(model::insert_card(CardKind::Sdhc, image.path()));
    const std::vector<uint8_t> data = pattern(4 * 512, 9);
    image.write(100, data);
    // The last block is 131071.
    const uint32_t last = kCardBytes / 512 - 1;
    // The starting values are the opposites of the expected results, so a call that never ran
    // makes the checks fail.
    bool zero = false, past_end = true, wrapped = true, last_block = false, odd = false;
    size_t commands_before = 0, commands_after = 0;
    std::vector<uint8_t> raw(4 * 512 + 1);
    SdmmcWorld world([&] {
        vesk_hal_sdmmc_init_card();
        commands_before = model::command_log().size();
        // A read of 0 blocks reports success, and the unchanged command count shows that nothing
        // was sent.
        zero = vesk_hal_sdmmc_read_blocks(raw.data(), 0, 0, 100);
        commands_after = model::command_log().size();
        past_end = vesk_hal_sdmmc_read_blocks(raw.data(), last, 2, 100);
        // 0xFFFFFFFF + 2 wraps to 1 in 32 bits, and only a 64-bit range check rejects it.
        wrapped = vesk_hal_sdmmc_read_blocks(raw.data(), 0xFFFFFFFFu, 2, 100);
        last_block = vesk_hal_sdmmc_read_blocks(raw.data(), last, 1, 100);
        // Starting at raw.data() + 1 makes the buffer misaligned, so the driver reads block by
        // block; the command log is checked for that.
        odd = vesk_hal_sdmmc_read_blocks(raw.data() + 1, 100, 4, 100);
    });
    ASSERT_TRUE(world.run());
    EXPECT_TRUE(zero);
    EXPECT_EQ(commands_before, commands_after);
    EXPECT_FALSE(past_end);
    EXPECT_FALSE(wrapped);
    EXPECT_TRUE(last_block);
    EXPECT_TRUE(odd);
    EXPECT_TRUE(vesk_hal_sd_alive());
    EXPECT_NE(SdmmcWorld::log().find("[E][VeskHalSDMMC] \033[0mAddress out of range"), std::string::npos);
    EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 1, raw.end()), data);
    // Four single-block reads for the odd buffer, no multi-block one.
    for(uint32_t b = 100; b < 104; ++b) EXPECT_TRUE(commands_include(17, b));
    EXPECT_FALSE(commands_include(18, 100));
}

TEST(SdmmcDriver, NoCardFailsBothSequences) {
    CardImage image(kCardBytes);
    ASSERT_TRUE(model::insert_card(CardKind::Sdhc, image.path()));
    // With no card, identification fails both as an MMC and as an SD card, and the later read
    // fails as well.
    model::faults().no_card = true;
    bool init = true, read = true;
    std::vector<uint8_t> buffer(512);
    SdmmcWorld world([&] {
        init = vesk_hal_sdmmc_init_card();
        read = vesk_hal_sdmmc_read_blocks(buffer.data(), 0, 1, 100);
    });
    ASSERT_TRUE(world.run());
    EXPECT_FALSE(init);
    EXPECT_FALSE(read);
    EXPECT_FALSE(vesk_hal_sd_alive());
    const std::string log = SdmmcWorld::log();
    EXPECT_NE(log.find("MMC init failed, trying SD card"), std::string::npos);
    EXPECT_NE(log.find("SD card init failed"), std::string::npos);
}

} // namespace

namespace vesk::sim {
// Declared in the namespace of CardKind, so googletest finds it through argument-dependent lookup
// when printing parameters.
void PrintTo(CardKind kind, std::ostream* os) {
    *os << kind_name(kind);
}
} // namespace vesk::sim

namespace {

class SdmmcNeverReady : public ::testing::TestWithParam<CardKind> {};

// A card that never gets ready: 0xFFFF attempts of CMD1 (an MMC) and of ACMD41 (an SD card).
TEST_P(SdmmcNeverReady, GivesUpAfterAllAttempts) {
    {
        const CardKind kind = GetParam();
        CardImage image(8u << 20);
        ASSERT_TRUE(model::insert_card(kind, image.path()));
        model::faults().never_ready = true;
        bool init = true;
        SdmmcWorld world([&] { init = vesk_hal_sdmmc_init_card(); });
        // 600 s of virtual time, enough for 0xFFFF attempts.
        ASSERT_TRUE(world.run(600000));
        EXPECT_FALSE(init);
        // For the SD card the count is of CMD41, the second half of each ACMD41 attempt. For the
        // MMC it is the count of CMD1.
        const uint32_t index = kind == CardKind::Sdhc ? 41 : 1;
        EXPECT_EQ(count_commands(index), 0xFFFFu);
        const std::string log = SdmmcWorld::log();
        const std::string line = kind == CardKind::Sdhc ? "sdmmc_power_on failed with error 0x01000000"
                                                        : "sdmmc_mmc_power_on failed with error 0x01000000";
        EXPECT_NE(log.find(line), std::string::npos);
        EXPECT_NE(log.find("SD card init failed"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SdmmcNeverReady, ::testing::Values(CardKind::EmmcHighCapacity, CardKind::Sdhc),
                         [](const ::testing::TestParamInfo<CardKind>& info) { return kind_name(info.param); });

TEST(SdmmcDriver, LockedCardIsRefused) {
    CardImage image(kCardBytes);
    ASSERT_TRUE(model::insert_card(CardKind::Sdhc, image.path()));
    // The card is locked, so identification fails at the card status check.
    model::faults().locked = true;
    bool init = true;
    SdmmcWorld world([&] { init = vesk_hal_sdmmc_init_card(); });
    ASSERT_TRUE(world.run());
    EXPECT_FALSE(init);
    EXPECT_NE(SdmmcWorld::log().find("sd_mmc_get_card_status failed"), std::string::npos);
}

// inject changes the card's faults after identification. write selects a write or a read,
// timeout_ms is the caller's limit, and log_line is the error line the log must contain.
struct TransferFault {
    const char* name;
    void (*inject)(CardFaults&);
    bool write;
    size_t timeout_ms;
    const char* log_line;
};

void PrintTo(const TransferFault& fault, std::ostream* os) {
    *os << fault.name;
}

class SdmmcTransferFault : public ::testing::TestWithParam<TransferFault> {};

// Faults during a transfer: the call fails with its log line, the card is no longer alive,
// the next call fails without touching the bus, and the data path is left stopped.
TEST_P(SdmmcTransferFault, StopsTheDataPath) {
    {
        const TransferFault& fault = GetParam();
        CardImage image(kCardBytes);
        ASSERT_TRUE(model::insert_card(CardKind::Sdhc, image.path()));
        // Every case starts with no faults, and only this case's inject adds one.
        model::faults() = CardFaults{};
        std::vector<uint8_t> buffer = pattern(8 * 512, 3);
        bool first = true, second = true;
        size_t commands_before_second = 0, commands_after_second = 0;
        SdmmcWorld world([&] {
            ASSERT_TRUE(vesk_hal_sdmmc_init_card());
            fault.inject(model::faults());
            // Eight blocks at block 16; 16 is the 0x00000010 in the expected log lines.
            first = fault.write ? vesk_hal_sdmmc_write_blocks(buffer.data(), 16, 8, fault.timeout_ms)
                                : vesk_hal_sdmmc_read_blocks(buffer.data(), 16, 8, fault.timeout_ms);
            commands_before_second = model::command_log().size();
            second = vesk_hal_sdmmc_read_blocks(buffer.data(), 0, 1, 50);
            commands_after_second = model::command_log().size();
        });
        ASSERT_TRUE(world.run());
        EXPECT_FALSE(first);
        EXPECT_FALSE(second);
        // An equal command count shows that the second read failed without sending any command.
        EXPECT_EQ(commands_before_second, commands_after_second);
        EXPECT_FALSE(vesk_hal_sd_alive());
        EXPECT_NE(SdmmcWorld::log().find(fault.log_line), std::string::npos) << SdmmcWorld::log();
        EXPECT_FALSE(vesk_sim_irq_is_enabled(78));
    }
}

// Each case injects one fault and expects one log line. DataTimeout gets a 1000 ms limit so the
// card's data timeout can surface as an error. With 50 ms, as in DataEndLost, the caller gives up
// first and logs a timeout instead.
const TransferFault kTransferFaults[] = {
    {"DataCrc", [](CardFaults& f) { f.data_crc_errors = 1; }, false, 50,
     "DMA operation error 0x00000002 for 8 blocks at 0x00000010"},
    {"DataTimeout", [](CardFaults& f) { f.data_timeouts = 1; }, false, 1000,
     "DMA operation error 0x00000008 for 8 blocks at 0x00000010"},
    {"WriteCrc", [](CardFaults& f) { f.data_crc_errors = 1; }, true, 50,
     "DMA operation error 0x00000002 for 8 blocks at 0x00000010"},
    {"DataEndLost", [](CardFaults& f) { f.data_end_lost = true; }, false, 50,
     "DMA operation timeout for 8 blocks at 0x00000010"},
    {"StuckProgramming", [](CardFaults& f) { f.stuck_programming = true; }, true, 50,
     "sdmmc_wait_for_transfer_state failed after DMA for 8 blocks at 0x00000010"},
    {"CommandCrc", [](CardFaults& f) { f.response_crc = {18}; }, false, 50,
     "SDMMC_CmdReadMultiBlock failed with error 0x00000001"},
    {"StatusSilentAfterWrite", [](CardFaults& f) { f.no_response = {13}; }, true, 20,
     "sdmmc_wait_for_transfer_state failed after DMA for 8 blocks at 0x00000010"},
    {"WriteCommandRefused", [](CardFaults& f) { f.no_response = {25}; }, true, 50,
     "sdmmc_write_blocks_dma call failed for 8 blocks at 0x00000010"},
};
INSTANTIATE_TEST_SUITE_P(Faults, SdmmcTransferFault, ::testing::ValuesIn(kTransferFaults),
                         [](const ::testing::TestParamInfo<TransferFault>& info) { return info.param.name; });

// A card that answers late: the caller has given up, and nothing may land in its buffer.
TEST(SdmmcDriver, LateDataNeverReachesTheBufferAfterATimeout) {
    CardImage image(kCardBytes);
    ASSERT_TRUE(model::insert_card(CardKind::Sdhc, image.path()));
    // Blocks 16 to 23 hold known data. The buffer is filled with 0xEE, so any late data landing in
    // it would show.
    image.write(16, pattern(8 * 512, 1));
    std::vector<uint8_t> buffer(8 * 512, 0xEE);
    bool read = true;
    SdmmcWorld world([&] {
        ASSERT_TRUE(vesk_hal_sdmmc_init_card());
        model::faults().data_delay_ns = 150000000; // inside the host's data timer, past the caller's limit
        read = vesk_hal_sdmmc_read_blocks(buffer.data(), 16, 8, 50);
    });
    ASSERT_TRUE(world.run());
    // Runs another second of virtual time after the body has returned, so the card's late data has
    // had time to arrive.
    world.run_ms(1000);
    EXPECT_FALSE(read);
    EXPECT_EQ(buffer, std::vector<uint8_t>(8 * 512, 0xEE));
    EXPECT_NE(SdmmcWorld::log().find("DMA operation timeout for 8 blocks at 0x00000010"), std::string::npos);
    // The open multi-block read was stopped.
    EXPECT_EQ(model::command_log().back().index, 12u);
}

// Under the kernel the completion comes through an event flag; a lost end still times out.
TEST(SdmmcDriver, CompletionThroughTheKernelFlag) {
    CardImage image(kCardBytes);
    ASSERT_TRUE(model::insert_card(CardKind::Sdhc, image.path()));
    const std::vector<uint8_t> data = pattern(16 * 512, 4);
    std::vector<uint8_t> back(data.size());
    bool wrote = false, read = false, lost = true;
    double lost_ms = 0;
    // Passing true makes the driver wait on the kernel's event flag rather than polling.
    SdmmcWorld world(
        [&] {
            ASSERT_TRUE(vesk_hal_sdmmc_init_card());
            wrote = vesk_hal_sdmmc_write_blocks(data.data(), 8, 16, 1000);
            read = vesk_hal_sdmmc_read_blocks(back.data(), 8, 16, 1000);
            // The lost end is injected only after one good write and one good read, so those two
            // complete through the flag.
            model::faults().data_end_lost = true;
            const uint64_t start = vesk_sim_now_ns();
            lost = vesk_hal_sdmmc_read_blocks(back.data(), 8, 16, 200);
            lost_ms = static_cast<double>(vesk_sim_now_ns() - start) / 1e6;
        },
        true);
    ASSERT_TRUE(world.run());
    EXPECT_TRUE(wrote);
    EXPECT_TRUE(read);
    EXPECT_EQ(back, data);
    EXPECT_FALSE(lost);
    // The wait must last at least the 200 ms limit and less than twice that.
    EXPECT_GE(lost_ms, 200.0);
    EXPECT_LT(lost_ms, 400.0);
}

// A multi-megabyte transfer in one piece stays one DMA operation per 65535 blocks at most.
TEST(SdmmcDriver, LargeAlignedTransfer) {
    CardImage image(kCardBytes);
    ASSERT_TRUE(model::insert_card(CardKind::Sdhc, image.path()));
    const std::vector<uint8_t> data = pattern(4u << 20, 5);
    std::vector<uint8_t> back(data.size());
    bool wrote = false, read = false;
    SdmmcWorld world([&] {
        ASSERT_TRUE(vesk_hal_sdmmc_init_card());
        // 4 MiB is 8192 blocks, starting at block 4096. One CMD25 and one CMD18 show that the
        // transfer was not broken up.
        wrote = vesk_hal_sdmmc_write_blocks(data.data(), 4096, static_cast<uint32_t>(data.size() / 512), 10000);
        read = vesk_hal_sdmmc_read_blocks(back.data(), 4096, static_cast<uint32_t>(back.size() / 512), 10000);
    });
    ASSERT_TRUE(world.run());
    EXPECT_TRUE(wrote);
    EXPECT_TRUE(read);
    EXPECT_EQ(back, data);
    EXPECT_EQ(image.read(4096, static_cast<uint32_t>(data.size() / 512)), data);
    EXPECT_EQ(count_commands(25), 1u);
    EXPECT_EQ(count_commands(18), 1u);
}

// More blocks than the data length register holds: split into operations it can hold.
TEST(SdmmcDriver, TransferBeyondOneOperationIsSplit) {
    CardImage image(kCardBytes);
    ASSERT_TRUE(model::insert_card(CardKind::Sdhc, image.path()));
    // 65540 blocks: one operation of 65535 blocks at block 64, then 5 more at block 64 + 65535 =
    // 65599.
    constexpr uint32_t kBlocks = 65535 + 5;
    const std::vector<uint8_t> data = pattern(size_t{kBlocks} * 512, 8);
    image.write(64, data);
    std::vector<uint8_t> back(data.size());
    bool read = false;
    SdmmcWorld world([&] {
        ASSERT_TRUE(vesk_hal_sdmmc_init_card());
        read = vesk_hal_sdmmc_read_blocks(back.data(), 64, kBlocks, 10000);
    });
    ASSERT_TRUE(world.run());
    EXPECT_TRUE(read);
    // EXPECT_TRUE with == avoids googletest printing two 32 MiB vectors when they differ.
    EXPECT_TRUE(back == data);
    EXPECT_TRUE(commands_include(18, 64));
    EXPECT_TRUE(commands_include(18, 64 + 65535));
}

} // namespace
