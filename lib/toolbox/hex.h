#pragma once
// Hexadecimal text to bytes. Failed conversions leave their outputs untouched.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// "0"-"9", "A"-"F", "a"-"f" to 0..15.
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);

// Two hexadecimal characters, high nibble first, to one byte.
bool hex_char_to_uint8(char hi, char low, uint8_t* value);

// Converts `value_str` pair by pair into consecutive bytes of `value` (sized by the caller
// for half the text's length) until the text ends or a pair fails; a last single
// character is ignored. Returns whether the last pair converted, so a text shorter than
// two characters gives false.
bool hex_chars_to_uint8(const char* value_str, uint8_t* value);

#ifdef __cplusplus
}
#endif
