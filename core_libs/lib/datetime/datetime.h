#pragma once
// Calendar arithmetic of the real-time clock: leap years, month lengths and the Unix-style
// timestamp of a date and time. The clock holds local time; no zone is applied.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t hour;    // 0 to 23
    uint8_t minute;  // 0 to 59
    uint8_t second;  // 0 to 59
    uint8_t day;     // 1 to 31
    uint8_t month;   // 1 to 12
    uint16_t year;   // full year
    uint8_t weekday; // 1 (Monday) to 7
} DateTime;

// Seconds since 1970-01-01 00:00:00 of `datetime` (1970 to 2105). A null pointer is a
// failed check.
uint32_t datetime_datetime_to_timestamp(DateTime* datetime);
// The Gregorian rule: every fourth year, but not centuries unless divisible by 400.
bool datetime_is_leap_year(uint16_t year);
// Days of `month` (1 to 12; anything else is a failed check).
uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month);

#ifdef __cplusplus
}
#endif
