// The RTC on the simulated backup domain: the first start's date and marker, a calendar that
// runs at 1 Hz and rolls over like the host's, the marker that keeps a set date, a crystal
// that never starts (bounded waits, timestamps 0), the loss of the backup domain's supply,
// and misuse.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>

#include <vesk_core_regs.h>
#include <vesk_hal_rtc.h>

#include "clock/vesk_hal_rcc_regs.h"
#include "hal_board.hpp"
#include "vesk_sim_backup_sram.h"
#include "vesk_sim_rcc.h"
#include "vesk_sim_rtc.h"

namespace {

using vesk::test::crash_head;
using vesk::test::info_line;
using vesk::test::PrintTo;

// The board with the layer's early start-up done; `before_boot` changes the models first.
class RtcBoard {
public:
    // The hook runs before world.start, so changes to the models, such as a cut backup-domain
    // supply or a dead crystal, are already in place when the layer's early start-up first reads
    // the backup domain.
    explicit RtcBoard(const std::function<void()>& before_boot = {}) {
        if(before_boot) before_boot();
        world.start([] { vesk::test::start_runtime(); });
    }
    // Runs body in a task on the simulated board within max_ms of virtual time and returns true
    // when it finished; RtcMisuse expects false when a failed check halts the board instead.
    bool run(const std::function<void()>& body, uint32_t max_ms = 20000) { return world.run_in_task(10, body, max_ms); }
    std::string log() const { return world.log(); }

    vesk::sim::World world;
};

// Compares all seven fields the driver reads and writes, weekday included, so a calendar that
// rolls the date but not the weekday still fails.
bool same(const DateTime& a, const DateTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second && a.weekday == b.weekday;
}

// Gives failure messages such as "2025-01-01 00:00:00 wd3"; snprintf truncates anything longer
// than the 40-byte buffer.
std::string text(const DateTime& d) {
    char out[40];
    snprintf(out, sizeof(out), "%04u-%02u-%02u %02u:%02u:%02u wd%u", d.year, d.month, d.day, d.hour, d.minute, d.second,
             d.weekday);
    return out;
}

// A board's backup domain either ran before (the crystal clocking the RTC, as the simulated
// board starts) or is fresh after its supply was lost (the driver starts the crystal).
struct DomainCase {
    const char* name;
    // When set, the test cuts the backup domain's supply before boot, so the RTC is not clocked
    // from the crystal and early start-up must reset the domain and start the crystal itself.
    bool fresh;
};

class RtcFirstStart : public testing::TestWithParam<DomainCase> {};

TEST_P(RtcFirstStart, SeedsTheDateAndTheClockRunsAt1Hz) {
    RtcBoard board([] {
        if(GetParam().fresh) vesk_sim_backup_domain_power_loss();
    });
    DateTime start{};
    uint32_t timestamp = 0;
    ASSERT_TRUE(board.run([&] {
        vesk_hal_rtc_init();
        vesk_hal_rtc_get_datetime(&start);
        timestamp = vesk_hal_rtc_get_timestamp();
    }));
    // The initialiser order is hour, minute, second, day, month, year, weekday: 2025-01-01
    // 00:00:00, a Wednesday, which is 3 when Monday is 1.
    EXPECT_TRUE(same(start, DateTime{0, 0, 0, 1, 1, 2025, 3})) << text(start);
    // 1735689600 is the Unix time of midnight UTC on 2025-01-01, the seeded date.
    EXPECT_EQ(timestamp, 1735689600u);
    EXPECT_EQ(vesk_sim_rtc_backup_register(0), VESK_HAL_RTC_FIRST_START_MARKER);
    EXPECT_NE(board.log().find(info_line("VeskHalRtc", "Init OK")), std::string::npos);

    // Three virtual seconds must add exactly 3, which needs the prescalers 127 and 255: 32768 /
    // 128 / 256 = 1 Hz.
    board.world.run_for(3000);
    ASSERT_TRUE(board.run([&] { timestamp = vesk_hal_rtc_get_timestamp(); }));
    EXPECT_EQ(timestamp, 1735689603u) << "1 Hz from the crystal";
    const VeskSimRtcCalendar calendar = vesk_sim_rtc_calendar();
    EXPECT_EQ(calendar.year, 2025);
    EXPECT_EQ(calendar.second, 3);
    // A refused write would mean a register was written while the keys were not given or the
    // domain was closed.
    EXPECT_EQ(vesk_sim_rtc_refused_writes(), 0u) << "every write with the protection lifted and the domain open";
    const uint32_t bdcr = vesk_sim_rcc_register(VESK_RCC_BDCR);
    EXPECT_EQ(bdcr & VESK_RCC_BDCR_RTCSEL, VESK_RCC_BDCR_RTCSEL_LSE);
    EXPECT_EQ(bdcr & VESK_RCC_BDCR_LSEDRV, 0u) << "lowest drive";
}

INSTANTIATE_TEST_SUITE_P(Domains, RtcFirstStart,
                         testing::Values(DomainCase{"RanBefore", false}, DomainCase{"Fresh", true}),
                         vesk::test::RowName());

TEST(Rtc, SetDateRollsOverAsTheHostCalendarDoes) {
    RtcBoard board;
    DateTime later{};
    uint32_t timestamp = 0;
    ASSERT_TRUE(board.run([&] {
        vesk_hal_rtc_init();
        // 2024-02-29 23:59:58, a Thursday (4). Three seconds later it is 00:00:01 on Friday,
        // 2024-03-01 (weekday 5), which crosses the end of a leap February.
        DateTime leap_night{23, 59, 58, 29, 2, 2024, 4};
        vesk_hal_rtc_set_datetime(&leap_night);
    }));
    board.world.run_for(3000);
    ASSERT_TRUE(board.run([&] {
        vesk_hal_rtc_get_datetime(&later);
        timestamp = vesk_hal_rtc_get_timestamp();
    }));
    EXPECT_TRUE(same(later, DateTime{0, 0, 1, 1, 3, 2024, 5})) << text(later);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean March 2024; timegm treats the
    // fields as UTC, so the driver's timestamp must match the host's own conversion.
    std::tm host{};
    host.tm_year = 124;
    host.tm_mon = 2;
    host.tm_mday = 1;
    host.tm_sec = 1;
    EXPECT_EQ(timestamp, static_cast<uint32_t>(timegm(&host)));
}

TEST(Rtc, TheMarkerKeepsASetDateAcrossInitialisations) {
    RtcBoard board;
    DateTime after{};
    ASSERT_TRUE(board.run([&] {
        vesk_hal_rtc_init();
        DateTime set{12, 0, 0, 6, 5, 2031, 2};
        vesk_hal_rtc_set_datetime(&set);
        // BKP0R already holds the marker, so this init skips the seed and keeps the date set
        // above.
        vesk_hal_rtc_init(); // as the next start's
        vesk_hal_rtc_get_datetime(&after);
    }));
    EXPECT_EQ(after.year, 2031);
    EXPECT_EQ(after.month, 5);
    EXPECT_EQ(after.day, 6);
}

class RtcDeadCrystal : public testing::TestWithParam<DomainCase> {};

TEST_P(RtcDeadCrystal, LeavesTheSystemRunningWithoutTheClock) {
    RtcBoard board([] {
        if(GetParam().fresh) vesk_sim_backup_domain_power_loss();
        vesk_sim_rcc_set_oscillator_dead(VESK_SIM_RCC_LSE, true);
    });
    // Starts at 1 so that the expected 0 proves the driver wrote it.
    uint32_t timestamp = 1;
    ASSERT_TRUE(board.run([&] {
        vesk_hal_rtc_init();
        timestamp = vesk_hal_rtc_get_timestamp();
    }));
    EXPECT_EQ(timestamp, 0u);
    EXPECT_NE(board.log().find("[E][VeskHalRtc] \033[0mNo clock: timestamps are 0\r\n"), std::string::npos)
        << board.log();
    // Init returned at the missing clock before the marker check, so neither the marker nor the
    // date was written.
    EXPECT_FALSE(vesk_sim_rtc_counting());
    EXPECT_NE(vesk_sim_rtc_backup_register(0), VESK_HAL_RTC_FIRST_START_MARKER) << "no date seeded";
    // A fresh domain waits for the crystal, for five seconds at most; not the boot.
    EXPECT_LT(board.world.now_ms(), 7000.0);
}

INSTANTIATE_TEST_SUITE_P(Domains, RtcDeadCrystal,
                         testing::Values(DomainCase{"RanBefore", false}, DomainCase{"Fresh", true}),
                         vesk::test::RowName());

TEST(Rtc, LosingTheBackupDomainSupplyClearsClockMarkerAndRecord) {
    RtcBoard board;
    ASSERT_TRUE(board.run([] { vesk_hal_rtc_init(); }));
    ASSERT_TRUE(vesk_sim_rtc_counting());
    ASSERT_NE(vesk_sim_backup_sram()[0], 0) << "the boot-mode record was written";

    // Afterwards the clock stops, and BKP0R, BDCR and the whole backup SRAM read 0, so the next
    // start counts as a first start again.
    vesk_sim_backup_domain_power_loss();
    EXPECT_FALSE(vesk_sim_rtc_counting());
    EXPECT_EQ(vesk_sim_rtc_backup_register(0), 0u);
    EXPECT_EQ(vesk_sim_rcc_register(VESK_RCC_BDCR), 0u);
    // ASSERT stops at the first nonzero byte and prints its index.
    for(uint32_t i = 0; i < VESK_SIM_BACKUP_SRAM_SIZE; i++) ASSERT_EQ(vesk_sim_backup_sram()[i], 0) << i;
}

struct MisuseCase {
    const char* name;
    // Chooses whether call runs from the harness interrupt after a normal boot or directly in the
    // test's task.
    bool in_interrupt;
    void (*call)();
};

class RtcMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(RtcMisuse, IsAFailedCheck) {
    RtcBoard board;
    const MisuseCase& c = GetParam();
    if(c.in_interrupt) {
        // The empty body only boots the board, so the log port is up before the interrupt runs.
        ASSERT_TRUE(board.run([] {})) << "booted, the log on its port";
        EXPECT_FALSE(board.world.run_in_interrupt(c.call));
    } else {
        EXPECT_FALSE(board.run(c.call));
    }
    EXPECT_TRUE(board.world.halted()) << board.log();
    // The crash line's prefix names the context: the harness IRQ's exception number for an
    // interrupt, "[test] " for the task.
    const std::string context =
        c.in_interrupt ? "[ISR " + std::to_string(VESK_EXCEPTION_FIRST_IRQ + vesk::sim::World::kHarnessIrq) + "] "
                       : "[test] ";
    EXPECT_NE(board.log().find(crash_head(context, "vesk_check failed")), std::string::npos) << board.log();
}

// The Null rows fail vesk_check(datetime). The interrupt row fails the earlier check against
// interrupt context, before the pointer is looked at.
INSTANTIATE_TEST_SUITE_P(Cases, RtcMisuse,
                         testing::Values(MisuseCase{"GetNull", false, [] { vesk_hal_rtc_get_datetime(nullptr); }},
                                         MisuseCase{"SetNull", false, [] { vesk_hal_rtc_set_datetime(nullptr); }},
                                         MisuseCase{"GetInInterrupt", true,
                                                    [] {
                                                        DateTime d;
                                                        vesk_hal_rtc_get_datetime(&d);
                                                    }}),
                         vesk::test::RowName());

} // namespace
