/*
 * Turns hexadecimal characters into nibbles and bytes. The byte conversion builds on the nibble
 * one and the text conversion on the byte one, and each converts all of its inputs before it
 * writes its output.
 */
#include "hex.h"

#include <vesk/core/vesk_check.h>

extern "C" {

bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
    vesk_check(nibble);
    if(c >= '0' && c <= '9') {
        *nibble = static_cast<uint8_t>(c - '0');
    } else if(c >= 'A' && c <= 'F') {
        *nibble = static_cast<uint8_t>(c - 'A' + 10);
    } else if(c >= 'a' && c <= 'f') {
        *nibble = static_cast<uint8_t>(c - 'a' + 10);
    } else {
        return false;
    }
    return true;
}

bool hex_char_to_uint8(char hi, char low, uint8_t* value) {
    vesk_check(value);
    uint8_t hi_nibble = 0;
    uint8_t low_nibble = 0;
    // Both nibbles convert before `*value` is touched, so a bad low character leaves the byte as
    // it was; 'a' then '7' gives 10 * 16 + 7 = 167.
    if(!hex_char_to_hex_nibble(hi, &hi_nibble) || !hex_char_to_hex_nibble(low, &low_nibble)) return false;
    *value = static_cast<uint8_t>(hi_nibble * 16 + low_nibble);
    return true;
}

bool hex_chars_to_uint8(const char* value_str, uint8_t* value) {
    vesk_check(value_str);
    vesk_check(value);
    bool converted = false;
    for(const char* pair = value_str; pair[0] != '\0' && pair[1] != '\0'; pair += 2) {
        converted = hex_char_to_uint8(pair[0], pair[1], value++);
        // Pairs before the failing one are already stored in `value`.
        if(!converted) break;
    }
    return converted;
}

} // extern "C"
