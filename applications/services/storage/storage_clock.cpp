// Volume timestamps come from the real-time clock (0 while it does not run).

#include <vesk_hal_rtc.h>

#include "storage_i.h"

extern "C" uint32_t storage_clock_timestamp(void) {
    return vesk_hal_rtc_get_timestamp();
}
