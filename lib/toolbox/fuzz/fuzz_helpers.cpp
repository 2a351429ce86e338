// libFuzzer target: the path, number and hexadecimal helpers against plain references of
// their documented rules, with every result a terminated text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <hex.h>
#include <path.h>
#include <strint.h>
#include <vesk/core/vesk_string.h>

namespace {

void require(bool condition) {
    if(!condition) std::abort();
}

bool blank(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Strips spaces, newlines, carriage returns and tabs from both ends, then, with slashes set, every
// leading and trailing slash as well; e.g. " /a/b/ " gives "a/b".
std::string trim(std::string text, bool slashes) {
    while(!text.empty() && blank(text.front())) text.erase(0, 1);
    while(!text.empty() && blank(text.back())) text.pop_back();
    if(slashes) {
        while(!text.empty() && text.front() == '/') text.erase(0, 1);
        while(!text.empty() && text.back() == '/') text.pop_back();
    }
    return text;
}

// Reference for the first argument of a path join: blanks are trimmed and trailing slashes dropped
// while leading ones stay, so "/ext/" gives "/ext".
std::string cleaned(const std::string& path) {
    std::string text = trim(path, false);
    while(!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

int digit(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'z') return c - 'a' + 10;
    if(c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // 99 exceeds every radix up to 36, so any other character ends a digit run and fails the
    // hexadecimal check.
    return 99;
}

// The number rules, written out: blanks, one sign, prefix, digits below the base.
StrintParseError reference_strint(const char* text, const char** end, uint32_t* out, uint8_t base) {
    const char* p = text;
    while(*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    bool negative = false;
    if(*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
        if(*p == '+' || *p == '-') return StrintParseSignError;
    }
    if(negative) return StrintParseSignError;
    unsigned inferred = 10;
    if(p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        inferred = 16;
        p += 2;
    } else if(p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        inferred = 2;
        p += 2;
    } else if(p[0] == '0') {
        inferred = 8;
        p++;
    }
    // An explicit base overrides the prefix, but the prefix is still skipped, so with base 10 the
    // text "0x12" reads as 12.
    const unsigned radix = base ? base : inferred;
    uint64_t value = 0;
    bool any = false;
    for(; digit(*p) < int(radix); p++) {
        value = value * radix + unsigned(digit(*p));
        // The value is checked in 64 bits after every digit, so 4294967296 overflows on its last
        // digit before anything can wrap.
        if(value > UINT32_MAX) return StrintParseOverflowError;
        any = true;
    }
    if(!any && inferred != 8) return StrintParseAbsentError;
    *end = p;
    *out = static_cast<uint32_t>(value);
    return StrintParseNoError;
}

void check_terminated(const VeskString* string) {
    require(std::strlen(vesk_string_get_cstr(string)) == vesk_string_size(string));
}

} // namespace

// Byte 0 picks the base and the rest is text; the part before its first NUL feeds every helper as
// a C string.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 2) return 0;
    const uint8_t selector = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string first = text.substr(0, text.find('\0'));

    // Numbers, in every base the parser takes.
    const uint8_t base = selector % 37 == 1 ? 0 : selector % 37;
    char* end = nullptr;
    uint32_t value = 0;
    const char* reference_end = nullptr;
    uint32_t reference_value = 0;
    // selector % 37 gives 0 to 36, with 1 turned into 0, and both parsers must report the same
    // error, and on success the same value and end pointer.
    const StrintParseError error = strint_to_uint32(first.c_str(), &end, &value, base);
    const StrintParseError expected = reference_strint(first.c_str(), &reference_end, &reference_value, base);
    require(error == expected);
    if(error == StrintParseNoError) require(value == reference_value && end == reference_end);

    // Hexadecimal pairs: each pair a byte, up to the first pair that is not one.
    uint8_t bytes[4096];
    if(first.size() / 2 <= sizeof(bytes)) {
        const bool converted = hex_chars_to_uint8(first.c_str(), bytes);
        bool all = first.size() >= 2;
        for(size_t pair = 0; pair < first.size() / 2; pair++) {
            const int hi = digit(first[pair * 2]), lo = digit(first[pair * 2 + 1]);
            if(hi > 15 || lo > 15) {
                all = false;
                break;
            }
            require(bytes[pair] == hi * 16 + lo);
        }
        require(converted == all);
    }

    // Paths: the suffix after the first NUL, when there is one.
    const size_t split = text.find('\0');
    // The text after the first NUL, up to the next NUL, is the second path argument; with no NUL
    // it is empty.
    const std::string suffix = split == std::string::npos ? "" : text.substr(split + 1);
    const std::string second = suffix.substr(0, suffix.find('\0'));
    VeskString* path = vesk_string_alloc();
    path_concat(first.c_str(), second.c_str(), path);
    check_terminated(path);
    // Expected join: the cleaned first path, one slash, then the second path with blanks and
    // slashes trimmed from both ends; e.g. "/ext/" and " /a/ " give "/ext/a".
    require(std::string(vesk_string_get_cstr(path)) == cleaned(first) + "/" + trim(second, true));
    path_extract_dirname(first.c_str(), path);
    check_terminated(path);
    const std::string clean = cleaned(first);
    const size_t slash = clean.rfind('/');
    // Expected dirname: the cleaned path up to its last slash, or the whole cleaned path when it
    // has none, so "/ext/a" gives "/ext" and "a" gives "a".
    require(std::string(vesk_string_get_cstr(path)) == (slash == std::string::npos ? clean : clean.substr(0, slash)));
    vesk_string_free(path);
    return 0;
}
