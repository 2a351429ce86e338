// Calendar arithmetic: the fixed dates of the clock's life, leap years, and every month
// start and leap day from 1970 to 2105 against the host's calendar functions.

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include <datetime.h>

#include "hal_board.hpp"

namespace {

using vesk::test::HalBoard;
using vesk::test::PrintTo;

// One known date with its seconds since 1970-01-01 00:00:00.
struct DateCase {
    const char* name;
    DateTime datetime;
    uint32_t timestamp;
};

// Fields run hour, minute, second, day, month, year, weekday, with Monday as 1, so the Thursday
// epoch is 4. FirstStart is LastSecondOf2024 plus one second. LastRepresentableYear reaches
// 4294967295, the largest uint32_t.
const DateCase kDates[] = {
    {"Epoch", {0, 0, 0, 1, 1, 1970, 4}, 0},
    {"LeapDayOf2000Passed", {0, 0, 0, 1, 3, 2000, 3}, 951868800},
    {"FirstStart", {0, 0, 0, 1, 1, 2025, 3}, 1735689600},
    {"LastSecondOf2024", {23, 59, 59, 31, 12, 2024, 2}, 1735689599},
    {"LeapDay2024", {12, 30, 15, 29, 2, 2024, 4}, 1709209815},
    {"LastRepresentableYear", {6, 28, 15, 7, 2, 2106, 7}, 4294967295u},
};

class DateTimestamp : public testing::TestWithParam<DateCase> {};

TEST_P(DateTimestamp, CountsSecondsSince1970) {
    HalBoard board;
    DateTime datetime = GetParam().datetime;
    // Starts at 1 rather than 0, so the Epoch row's expected 0 shows the call really wrote it.
    uint32_t timestamp = 1;
    ASSERT_TRUE(board.run([&] { timestamp = datetime_datetime_to_timestamp(&datetime); }));
    EXPECT_EQ(timestamp, GetParam().timestamp);
}

INSTANTIATE_TEST_SUITE_P(Dates, DateTimestamp, testing::ValuesIn(kDates), vesk::test::RowName());

TEST(DateTime, LeapYearsAndMonthLengths) {
    HalBoard board;
    bool leap[6] = {};
    uint8_t february = 0, leap_february = 0, december = 0;
    ASSERT_TRUE(board.run([&] {
        // 1900 and 2100 are divisible by 100 but not 400, so they are not leap years. 2000 and
        // 2400 are divisible by 400, so they are.
        const uint16_t years[] = {1900, 2000, 2023, 2024, 2100, 2400};
        for(size_t i = 0; i < 6; i++) leap[i] = datetime_is_leap_year(years[i]);
        february = datetime_get_days_per_month(false, 2);
        leap_february = datetime_get_days_per_month(true, 2);
        december = datetime_get_days_per_month(true, 12);
    }));
    EXPECT_FALSE(leap[0]) << "1900";
    EXPECT_TRUE(leap[1]) << "2000";
    EXPECT_FALSE(leap[2]) << "2023";
    EXPECT_TRUE(leap[3]) << "2024";
    EXPECT_FALSE(leap[4]) << "2100";
    EXPECT_TRUE(leap[5]) << "2400";
    EXPECT_EQ(february, 28);
    EXPECT_EQ(leap_february, 29);
    EXPECT_EQ(december, 31);
}

TEST(DateTime, AgreesWithTheHostCalendar) {
    std::vector<DateTime> dates;
    // Stops at 2105 because 2106 passes 4294967295 after 7 February.
    for(uint16_t year = 1970; year <= 2105; year++) {
        // The weekday is 1 throughout; timegm ignores tm_wday, so only the date and time fields
        // are compared.
        for(uint8_t month = 1; month <= 12; month++) dates.push_back({23, 59, 58, 1, month, year, 1});
        dates.push_back({7, 6, 5, 28, 2, year, 1});
        if(year % 4 == 0) dates.push_back({7, 6, 5, 29, 2, year, 1}); // 2100: one day on, as for the host
    }
    std::vector<uint32_t> ours(dates.size());
    HalBoard board;
    ASSERT_TRUE(board.run([&] {
        for(size_t i = 0; i < dates.size(); i++) ours[i] = datetime_datetime_to_timestamp(&dates[i]);
    }));
    for(size_t i = 0; i < dates.size(); i++) {
        std::tm t{};
        t.tm_year = dates[i].year - 1900;
        t.tm_mon = dates[i].month - 1;
        t.tm_mday = dates[i].day;
        t.tm_hour = dates[i].hour;
        t.tm_min = dates[i].minute;
        t.tm_sec = dates[i].second;
        // timegm rolls an invalid date forward, so 29 February 2100 becomes 1 March on the host
        // side. ASSERT stops at the first disagreement.
        ASSERT_EQ(ours[i], static_cast<uint32_t>(timegm(&t)))
            << dates[i].year << "-" << int{dates[i].month} << "-" << int{dates[i].day};
    }
}

// A null date, and months outside 1 to 12, must fail a check.
const vesk::test::CrashCase kMisuse[] = {
    {"NullDate", "vesk_check failed", [] { datetime_datetime_to_timestamp(nullptr); }},
    {"MonthZero", "vesk_check failed", [] { datetime_get_days_per_month(false, 0); }},
    {"Month13", "vesk_check failed", [] { datetime_get_days_per_month(true, 13); }},
};

class DateTimeMisuse : public testing::TestWithParam<vesk::test::CrashCase> {};

TEST_P(DateTimeMisuse, IsAFailedCheck) {
    vesk::test::expect_crash(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, DateTimeMisuse, testing::ValuesIn(kMisuse), vesk::test::RowName());

} // namespace
