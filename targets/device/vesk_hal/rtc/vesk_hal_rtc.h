#pragma once
// The real-time clock on the 32.768 kHz crystal: started early, seeded with 2025-01-01 on
// the first start of a backup domain (marker 0x10F1 in backup register 0), read as date and
// time or as a Unix-style timestamp. When the crystal or the backup domain does not answer
// in time the system runs without the clock: timestamps are 0.

#include <stdbool.h>
#include <stdint.h>

#include <datetime.h>

#ifdef __cplusplus
extern "C" {
#endif

// The first-start marker in backup register 0.
#define VESK_HAL_RTC_FIRST_START_MARKER 0x10F1u

// Clock source (the crystal, after a backup-domain reset when it is not already the source),
// the RTC's clocks.
void vesk_hal_rtc_init_early(void);
void vesk_hal_rtc_deinit_early(void);
// 24-hour format at 1 Hz, backup registers open to unprivileged code, the default date on a
// first start; logs "Init OK".
void vesk_hal_rtc_init(void);

// Not from interrupts; a null pointer is a failed check.
void vesk_hal_rtc_get_datetime(DateTime* datetime);
void vesk_hal_rtc_set_datetime(DateTime* datetime);
// Seconds since 1970 of the current date and time; 0 when the clock does not run.
uint32_t vesk_hal_rtc_get_timestamp(void);
// Waits until the calendar's shadow registers have caught up (unless they are bypassed).
void vesk_hal_rtc_sync_shadow(void);

#ifdef __cplusplus
}
#endif
