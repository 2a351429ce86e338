// Volume timestamps come from the real-time clock when the hardware layer has one.

#include "storage_i.h"

extern "C" {

// Declared weak: an image without the clock still stamps its volumes (with 0).
__attribute__((weak)) uint32_t vesk_hal_rtc_get_timestamp(void);

uint32_t storage_clock_timestamp(void) {
    return vesk_hal_rtc_get_timestamp ? vesk_hal_rtc_get_timestamp() : 0;
}

} // extern "C"
