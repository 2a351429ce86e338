// The simulated real-time clock and backup registers, for tests: the calendar as it runs,
// presets, and the writes the RTC refused.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint16_t year; // 2000 to 2099
    uint8_t month, day, hour, minute, second;
    uint8_t weekday; // 1 (Monday) to 7
} VeskSimRtcCalendar;

// The calendar now (virtual time), as the RTC counts it.
VeskSimRtcCalendar vesk_sim_rtc_calendar(void);
// Sets the calendar as if an earlier boot had (marks it initialised).
void vesk_sim_rtc_set_calendar(const VeskSimRtcCalendar* calendar);
// Whether the calendar counts: RTC enabled, clocked from a running crystal, not in
// initialisation mode.
bool vesk_sim_rtc_counting(void);
uint32_t vesk_sim_rtc_backup_register(uint32_t index);
void vesk_sim_rtc_set_backup_register(uint32_t index, uint32_t value);
// Writes the RTC ignored: write protection on, backup domain not writable, a calendar or
// prescaler write outside initialisation mode.
uint32_t vesk_sim_rtc_refused_writes(void);

#ifdef __cplusplus
}
#endif
