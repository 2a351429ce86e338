#pragma once
// Unsigned numbers from text, with the reason when there is none.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,     // a doubled sign, or "-" where negatives are not allowed
    StrintParseAbsentError = 2,   // no digits
    StrintParseOverflowError = 3, // the value exceeds the type
} StrintParseError;

// Parses `str` after leading white space: an optional sign, a prefix ("0x" hexadecimal,
// "0b" binary, a leading "0" octal) and the digits. `base` 0 takes the prefix's base;
// any other base replaces it (the prefix is skipped all the same). `end` (just after the
// number) and `out` may be null and are only written on success.
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif
