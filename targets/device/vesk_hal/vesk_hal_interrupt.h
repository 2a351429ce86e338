#pragma once
// Interrupt naming for crash reports.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Name of an exception number (core exception, or 16 + device interrupt); none when unnamed.
const char* vesk_hal_interrupt_get_name(uint32_t exception_number);

#ifdef __cplusplus
}
#endif
