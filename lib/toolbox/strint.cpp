#include "strint.h"

#include <vesk/core/vesk_check.h>

namespace {

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Digit value of `c` in any base up to 36, or 36 for a character that is no digit.
uint8_t digit_value(char c) {
    if(c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if(c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 10);
    if(c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 10);
    return 36;
}

bool starts_with_prefix(const char* text, char letter) {
    return text[0] == '0' && (text[1] == letter || text[1] == letter - 'a' + 'A');
}

// Shared core of the typed parsers: `negative_limit` is the largest magnitude a negative
// number may have (0: no negatives), `positive_limit` the largest positive value.
StrintParseError strint_to_uint64_internal(const char* str, char** end, uint64_t* out, uint8_t base,
                                           uint64_t negative_limit, uint64_t positive_limit) {
    vesk_check(str);
    // Every non-digit maps to 36: a larger base would take the terminator for a digit.
    vesk_check(base <= 36);
    const char* p = str;
    while(is_space(*p)) p++;

    bool negative = false;
    if(*p == '+' || *p == '-') {
        negative = (*p == '-');
        p++;
        if(*p == '+' || *p == '-') return StrintParseSignError;
    }
    if(negative && negative_limit == 0) return StrintParseSignError;

    uint8_t inferred_base = 10;
    if(starts_with_prefix(p, 'x')) {
        inferred_base = 16;
        p += 2;
    } else if(starts_with_prefix(p, 'b')) {
        inferred_base = 2;
        p += 2;
    } else if(*p == '0') {
        inferred_base = 8;
        p++;
    }
    const uint64_t effective_base = base != 0 ? base : inferred_base;
    const uint64_t limit = negative ? negative_limit : positive_limit;

    uint64_t value = 0;
    bool any_digit = false;
    for(uint8_t digit = digit_value(*p); digit < effective_base; digit = digit_value(*++p)) {
        if(digit > limit || value > limit / effective_base || value * effective_base > limit - digit) {
            return StrintParseOverflowError;
        }
        value = value * effective_base + digit;
        any_digit = true;
    }
    // A lone "0" is the number zero, not an empty octal number.
    if(!any_digit && inferred_base != 8) return StrintParseAbsentError;

    if(end) *end = const_cast<char*>(p);
    if(out) *out = negative ? (0 - value) : value;
    return StrintParseNoError;
}

} // namespace

extern "C" StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    uint64_t value = 0;
    const StrintParseError error = strint_to_uint64_internal(str, end, &value, base, 0, UINT32_MAX);
    if(error == StrintParseNoError && out) *out = static_cast<uint32_t>(value);
    return error;
}
