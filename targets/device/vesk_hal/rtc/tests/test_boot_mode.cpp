// The boot-mode record in the backup SRAM as the layer's early start-up finds it: a valid
// record is kept word for word and its flags take effect, anything else is reset to boot
// mode Normal without flags, and flags the record cannot hold are never set.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

#include <vesk/core/vesk_log.h>
#include <vesk_hal_nvm.h>

#include "hal_board.hpp"
#include "vesk_sim_backup_sram.h"

namespace {

using vesk::test::PrintTo;

using Record = std::array<uint32_t, 6>; // magic, version, flags, boot mode, fault data, switch position

void store(const Record& record) {
    std::memcpy(vesk_sim_backup_sram(), record.data(), sizeof(record));
}

Record stored() {
    Record record{};
    std::memcpy(record.data(), vesk_sim_backup_sram(), sizeof(record));
    return record;
}

// The board booted through the layer's early start-up over a backup SRAM the test fills first.
class BootRecordBoard {
public:
    explicit BootRecordBoard(const Record& record) {
        store(record);
        world.start([] { vesk::test::start_runtime(); });
    }
    bool run(const std::function<void()>& body) { return world.run_in_task(10, body, 2000); }

    vesk::sim::World world;
};

constexpr uint32_t kMagic = VESK_HAL_NVM_MAGIC;
constexpr uint32_t kDebug = 1u << VeskHalNvmFlagDebug;
constexpr uint32_t kDetailedFilename = 1u << VeskHalNvmFlagDetailedFilename;
constexpr Record kReset = {kMagic, VESK_HAL_NVM_VERSION, 0, VeskHalNvmBootModeNormal, 0, 0};

struct RecordCase {
    const char* name;
    Record before;
    Record after;
    VeskHalNvmBootMode boot_mode;
    VeskLogLevel level; // the default level reads back as Info
};

const RecordCase kRecords[] = {
    {"ValidWithDebugKept",
     {kMagic, 1, kDebug | kDetailedFilename, VeskHalNvmBootModeUpdate, 7, 9},
     {kMagic, 1, kDebug | kDetailedFilename, VeskHalNvmBootModeUpdate, 7, 9},
     VeskHalNvmBootModeUpdate,
     VeskLogLevelDebug},
    {"ValidWithoutDebugKept",
     {kMagic, 1, kDetailedFilename, VeskHalNvmBootModeUpdate, 0, 0},
     {kMagic, 1, kDetailedFilename, VeskHalNvmBootModeUpdate, 0, 0},
     VeskHalNvmBootModeUpdate,
     VeskLogLevelInfo},
    // An invalid record's words are garbage throughout: the reset clears the reserved words and
    // the boot mode's padding too.
    {"OtherMagic", {0xB00B0004, 1, kDebug, 0xFFFFFF01, 7, 9}, kReset, VeskHalNvmBootModeNormal, VeskLogLevelInfo},
    {"OtherVersion", {kMagic, 2, kDebug, 0xFFFFFF01, 7, 9}, kReset, VeskHalNvmBootModeNormal, VeskLogLevelInfo},
    {"Erased", {}, kReset, VeskHalNvmBootModeNormal, VeskLogLevelInfo},
};

class BootRecord : public testing::TestWithParam<RecordCase> {};

TEST_P(BootRecord, IsKeptWhenValidAndResetOtherwise) {
    const RecordCase& c = GetParam();
    BootRecordBoard board(c.before);
    VeskHalNvmBootMode mode{};
    VeskLogLevel level{};
    ASSERT_TRUE(board.run([&] {
        mode = vesk_hal_nvm_get_boot_mode();
        level = vesk_log_get_level();
    }));
    EXPECT_EQ(stored(), c.after);
    EXPECT_EQ(mode, c.boot_mode);
    EXPECT_EQ(level, c.level);
}

INSTANTIATE_TEST_SUITE_P(Records, BootRecord, testing::ValuesIn(kRecords), vesk::test::RowName());

TEST(BootRecord, FlagsAreTheirBitsAndNoneBeyondTheWord) {
    BootRecordBoard board({kMagic, 1, 0xFFFFFFFFu & ~kDetailedFilename, VeskHalNvmBootModeNormal, 0, 0});
    bool debug = false, detailed = true, internal = false, beyond = true;
    ASSERT_TRUE(board.run([&] {
        debug = vesk_hal_nvm_is_flag_set(VeskHalNvmFlagDebug);
        detailed = vesk_hal_nvm_is_flag_set(VeskHalNvmFlagDetailedFilename);
        internal = vesk_hal_nvm_is_flag_set(VeskHalNvmFlagStorageFormatInternal);
        beyond = vesk_hal_nvm_is_flag_set(static_cast<VeskHalNvmFlag>(32)) ||
                 vesk_hal_nvm_is_flag_set(static_cast<VeskHalNvmFlag>(40));
    }));
    EXPECT_TRUE(debug);
    EXPECT_FALSE(detailed);
    EXPECT_TRUE(internal);
    EXPECT_FALSE(beyond) << "a flag numbered 32 or more is never set";
}

TEST(BootRecord, AResetByTheImageGoesBackToNormalWithoutFlags) {
    BootRecordBoard board({kMagic, 1, kDebug, VeskHalNvmBootModeUpdate, 7, 9});
    VeskHalNvmBootMode mode = VeskHalNvmBootModeUpdate;
    bool debug = true;
    ASSERT_TRUE(board.run([&] {
        vesk_hal_nvm_reset();
        mode = vesk_hal_nvm_get_boot_mode();
        debug = vesk_hal_nvm_is_flag_set(VeskHalNvmFlagDebug);
    }));
    EXPECT_EQ(stored(), kReset);
    EXPECT_EQ(mode, VeskHalNvmBootModeNormal);
    EXPECT_FALSE(debug);
}

} // namespace
