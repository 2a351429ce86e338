/*
 * Declares the C interface of an opaque string type: creating it empty, from text or from a printf
 * format, and freeing it; reading its size and characters; setting, appending and formatting into
 * it; comparing, searching and editing it in place. Every operation takes the object by pointer,
 * so callers never see its layout, and the extern "C" block keeps the names unmangled for C and
 * C++ callers alike.
 */
#pragma once
// VeskString: the system's owned, growable byte string.

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The largest size_t value, made by casting -1; no character index into a string held in memory
// can reach it.
#define VESK_STRING_FAILURE ((size_t)-1)

// Only declared here, so callers hold pointers and go through these functions for every access.
typedef struct VeskString VeskString;

VeskString* vesk_string_alloc(void);
VeskString* vesk_string_alloc_set_str(const char* text);
// The format attribute lets GCC and Clang check the variadic arguments against the format text:
// argument 1 is the format, and checking starts at argument 2.
VeskString* vesk_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
VeskString* vesk_string_alloc_vprintf(const char* format, va_list args);
void vesk_string_free(VeskString* string);

void vesk_string_reserve(VeskString* string, size_t capacity);
void vesk_string_reset(VeskString* string);
size_t vesk_string_size(const VeskString* string);
bool vesk_string_empty(const VeskString* string);
char vesk_string_get_char(const VeskString* string, size_t index);
const char* vesk_string_get_cstr(const VeskString* string);

void vesk_string_set(VeskString* string, const VeskString* source);
void vesk_string_set_str(VeskString* string, const char* text);
void vesk_string_push_back(VeskString* string, char c);
void vesk_string_cat(VeskString* string, const VeskString* other);
void vesk_string_cat_str(VeskString* string, const char* text);
// Here the string comes first, so the format is argument 2 and checking starts at 3.
int vesk_string_printf(VeskString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int vesk_string_vprintf(VeskString* string, const char* format, va_list args);
int vesk_string_cat_printf(VeskString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int vesk_string_cat_vprintf(VeskString* string, const char* format, va_list args);

int vesk_string_cmp(const VeskString* a, const VeskString* b);
int vesk_string_cmp_str(const VeskString* a, const char* text);
bool vesk_string_start_with_str(const VeskString* string, const char* text);
bool vesk_string_end_with_str(const VeskString* string, const char* text);

size_t vesk_string_search_str(const VeskString* string, const char* needle, size_t start);
size_t vesk_string_search_char(const VeskString* string, char c, size_t start);
size_t vesk_string_search_rchar(const VeskString* string, char c, size_t start);

void vesk_string_replace_at(VeskString* string, size_t pos, size_t len, const char* text);
void vesk_string_left(VeskString* string, size_t index);
void vesk_string_right(VeskString* string, size_t index);
void vesk_string_trim(VeskString* string, const char* chars);

// Whether the text lives in a separate heap buffer (long form).
bool vesk_string_is_long(const VeskString* string);

#ifdef __cplusplus
}
#endif
