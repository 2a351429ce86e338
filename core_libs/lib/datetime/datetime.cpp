/*
 * Turns a calendar date and time into seconds since 1970 by counting whole years, then the months
 * before it in its own year, then days and the time of day.
 */
#include "datetime.h"

#include <vesk/core/vesk_check.h>

namespace {

constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint16_t kEpochYear = 1970;

// Row 0 holds common years, row 1 leap years.
constexpr uint8_t datetime_days_per_month[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

} // namespace

extern "C" {

bool datetime_is_leap_year(uint16_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month) {
    vesk_check(month >= 1 && month <= 12);
    return datetime_days_per_month[leap_year ? 1 : 0][month - 1];
}

uint32_t datetime_datetime_to_timestamp(DateTime* datetime) {
    vesk_check(datetime);
    uint32_t leap_years = 0, other_years = 0;
    // Counts every year from 1970 up to the one before; for 1973-03-01 that is 1096 days, plus 59
    // for January and February, giving 1155 days or 99792000 seconds.
    for(uint16_t year = kEpochYear; year < datetime->year; year++) {
        if(datetime_is_leap_year(year)) {
            leap_years++;
        } else {
            other_years++;
        }
    }
    uint32_t days = leap_years * 366 + other_years * 365;
    const bool leap = datetime_is_leap_year(datetime->year);
    for(uint8_t month = 1; month < datetime->month; month++) days += datetime_get_days_per_month(leap, month);
    days += datetime->day - 1u;
    return days * kSecondsPerDay + datetime->hour * 3600u + datetime->minute * 60u + datetime->second;
}

} // extern "C"
