/*
 * Parametrised checks that every injected controller fault or bad argument ends the driver call in
 * a crash report with the expected message. Each case sets its fault on the fresh model before
 * boot, runs one driver call in a task, and expects the task not to return and the log to hold the
 * crash message. Cases that expect kFailedCheck match the generic check-failure text, while the
 * others match a specific timeout or error message. A last test shows that the page bound still
 * lets the last page of a smaller flash be programmed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "flash_world.hpp"

using namespace vesk::test;

extern "C" void vesk_hal_flash_unlock(void);

namespace {

constexpr uint64_t kSeconds = 1000000000ull;
constexpr const char* kFailedCheck = "vesk_check failed";

// Changes one of the model's timings through a pointer to member and keeps the others as read.
void slow(uint64_t VeskSimFlashTimings::*field, uint64_t ns) {
    VeskSimFlashTimings timings{};
    vesk_sim_flash_get_timings(&timings);
    timings.*field = ns;
    vesk_sim_flash_set_timings(&timings);
}

// Always writes page 1; the static zero buffer is a full page, so any length up to 8192 can be
// passed.
void program(uint16_t length) {
    static uint8_t data[8192];
    vesk_hal_flash_program_page(1, data, length);
}

struct FaultCase {
    const char* name;
    // Runs as FlashWorld's configure step, before the runtime starts.
    std::function<void()> fault; // applied to the fresh controller
    std::function<void()> call;
    const char* crash;
};

void erase() {
    vesk_hal_flash_erase(1);
}

void init_with_pull_up() {
    vesk_hal_flash_init();
}

void pull_up_set() {
    vesk_sim_flash_set_option_bits(VESK_FLASH_OPTR_PA15_PUPEN);
}

// The lengths pick how many operations a call makes: 128, 256 and 384 bytes are one, two and three
// bursts; 16 is one quad-word; 20 and 40 are two and three quad-words; 130 is one burst followed
// by one quad-word.
const FaultCase kCases[] = {
    {"BusyBeforeErase", [] { vesk_sim_flash_hold_status(VESK_FLASH_NSSR_BSY, 0); }, erase, "BSY timeout: Erase pre-op"},
    {"EraseNeverEnds", [] { slow(&VeskSimFlashTimings::erase_ns, 4 * kSeconds); }, erase, "erase timeout"},
    {"EraseError", [] { vesk_sim_flash_fail_operation(VESK_FLASH_NSSR_WRPERR, 0); }, erase, kFailedCheck},
    {"BusyBeforeBurst", [] { vesk_sim_flash_hold_status(VESK_FLASH_NSSR_BSY, 1); }, [] { program(128); },
     "BSY timeout: Burst pre-op"},
    {"WindowOpenBeforeBurst", [] { vesk_sim_flash_hold_status(VESK_FLASH_NSSR_WDW, 1); }, [] { program(128); },
     kFailedCheck},
    {"BurstWindowNeverCloses", [] { vesk_sim_flash_set_window_stuck(true); }, [] { program(128); },
     "BSY/WDW timeout: Burst write"},
    {"BurstNeverEnds", [] { slow(&VeskSimFlashTimings::burst_ns, 2 * kSeconds); }, [] { program(256); },
     "BSY clear timeout: Burst write"},
    {"BurstError", [] { vesk_sim_flash_fail_operation(VESK_FLASH_NSSR_PGAERR, 2); }, [] { program(384); },
     kFailedCheck},
    {"BusyBeforeQuadWord", [] { vesk_sim_flash_hold_status(VESK_FLASH_NSSR_BSY, 1); }, [] { program(16); },
     "BSY timeout: QW pre-write"},
    {"WindowOpenBeforeQuadWord", [] { vesk_sim_flash_hold_status(VESK_FLASH_NSSR_WDW, 2); }, [] { program(130); },
     "WDW timeout: QW pre-write"},
    {"QuadWordWindowNeverCloses", [] { vesk_sim_flash_set_window_stuck(true); }, [] { program(16); },
     "WDW timeout: QW write"},
    {"QuadWordNeverEnds", [] { slow(&VeskSimFlashTimings::quad_word_ns, 2 * kSeconds); }, [] { program(20); },
     "BSY clear timeout: QW write"},
    {"QuadWordError", [] { vesk_sim_flash_fail_operation(VESK_FLASH_NSSR_PROGERR, 2); }, [] { program(40); },
     "error: QW write"},
    {"BusyBeforeOptions", [] { pull_up_set(), vesk_sim_flash_hold_status(VESK_FLASH_NSSR_BSY, 0); }, init_with_pull_up,
     "BSY timeout"},
    {"OptionsNeverEnd", [] { pull_up_set(), slow(&VeskSimFlashTimings::option_ns, 1500000000ull); }, init_with_pull_up,
     "BSY timeout: programming option bytes"},
    {"OptionWriteError", [] { pull_up_set(), vesk_sim_flash_fail_operation(VESK_FLASH_NSSR_OPTWERR, 0); },
     init_with_pull_up, kFailedCheck},
    {"OptionSequenceError", [] { pull_up_set(), vesk_sim_flash_fail_operation(VESK_FLASH_NSSR_PGSERR, 0); },
     init_with_pull_up, kFailedCheck},
    // Bad arguments and broken lock states.
    {"LengthZero", [] {}, [] { program(0); }, kFailedCheck},
    {"LengthBeyondPage", [] {}, [] { program(8193); }, kFailedCheck},
    {"NoData", [] {}, [] { vesk_hal_flash_program_page(1, nullptr, 16); }, kFailedCheck},
    {"PageBeyondFlashErase", [] { vesk_sim_flash_set_size_word(1024); }, [] { vesk_hal_flash_erase(128); },
     kFailedCheck},
    {"PageBeyondFlashProgram", [] { vesk_sim_flash_set_size_word(1024); },
     [] {
         // Page 200 lies past the 128 pages a 1024 KB flash has.
         static uint8_t data[16];
         vesk_hal_flash_program_page(200, data, 16);
     },
     kFailedCheck},
    {"UnlockTwice", [] {}, [] { vesk_hal_flash_unlock(), vesk_hal_flash_unlock(); }, kFailedCheck},
};

// The fixture has no body; each test's parameters come from kCases.
class FlashFault : public testing::TestWithParam<FaultCase> {};

// gtest prints a failing case by its name through this, not as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

TEST_P(FlashFault, EndsInTheCrashReport) {
    // The case's fault is passed as configure, so it takes effect before boot.
    FlashWorld board(GetParam().fault);
    EXPECT_FALSE(board.run(GetParam().call));
    // On failure the whole log is printed, to show which crash, if any, was reported.
    EXPECT_TRUE(board.crashed_with(GetParam().crash)) << board.world.log();
}

// Each case's name becomes its test name, so names must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Controller, FlashFault, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The last page a smaller flash has is still in reach.
TEST(FlashFaultFree, LastPageOfASmallFlash) {
    // 1024 KB is 128 pages, so page 127 is the last one.
    FlashWorld board([] { vesk_sim_flash_set_size_word(1024); });
    EXPECT_TRUE(board.run([] {
        // The first byte is 1 and the rest are 0, so byte 0 of page 127 shows that the write
        // landed.
        static uint8_t data[16] = {1};
        vesk_hal_flash_program_page(127, data, 16);
    }));
    EXPECT_EQ(FlashWorld::page(127)[0], 1);
}
