/*
 * Implements a growable C string whose form depends on heap. When heap is null, the text and its
 * zero sit in small and the length sits in small[7]; otherwise heap holds capacity bytes and size
 * gives the length. Edits go through a few helpers: ensure grows to 1.5 times the bytes needed,
 * set_capacity moves text between the two forms, and set_length records the length and writes the
 * terminator. replace_at carries set, set_str and cat, and it copies any source that lies inside
 * the string before editing. printf formats into a 64-byte stack buffer first and replaces the
 * text only once formatting is done.
 */
#include "vesk_string.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vesk_check.h"

namespace {

// Short texts (up to 6 bytes) live in `small`, whose last byte holds their length; only
// longer ones take a heap buffer. Paths pieces, tags and labels are mostly that short.
constexpr size_t kSmallCapacity = 7;

} // namespace

struct VeskString {
    char* heap; // none in the short form
    // Length, used in the long form only; the short form keeps it in small[7].
    size_t size;
    // Bytes in heap, terminator included, used in the long form only.
    size_t capacity;
    char small[8];
};

namespace {

bool is_short(const VeskString* s) {
    return s->heap == nullptr;
}

char* data(VeskString* s) {
    return is_short(s) ? s->small : s->heap;
}

const char* data(const VeskString* s) {
    return is_short(s) ? s->small : s->heap;
}

size_t length(const VeskString* s) {
    // Read as unsigned so the length byte gives 0..6 rather than a negative value.
    return is_short(s) ? static_cast<unsigned char>(s->small[7]) : s->size;
}

size_t capacity(const VeskString* s) {
    return is_short(s) ? kSmallCapacity : s->capacity;
}

void set_length(VeskString* s, size_t size) {
    if(is_short(s)) {
        s->small[7] = static_cast<char>(size);
    } else {
        s->size = size;
    }
    // Writes the terminator at index size, so callers keep size below capacity. In the short form,
    // size 7 would overwrite the length byte.
    data(s)[size] = '\0';
}

// Moves the text into a buffer of exactly `new_capacity` bytes (short form when it fits).
void set_capacity(VeskString* s, size_t new_capacity) {
    const size_t size = length(s);
    // The short form needs no capacity record. A long string returns to it when asked for 7 or
    // fewer bytes, which reserve allows only when length + 1 fits.
    if(new_capacity <= kSmallCapacity) {
        if(!is_short(s)) {
            char* old = s->heap;
            // heap is cleared first so that set_length treats the string as short and stores the
            // length in small[7].
            s->heap = nullptr;
            memcpy(s->small, old, size);
            free(old);
            set_length(s, size);
        }
        return;
    }
    // A request for the same capacity does nothing, which avoids a needless copy.
    if(!is_short(s) && s->capacity == new_capacity) return;
    char* buffer = static_cast<char*>(malloc(new_capacity));
    // size + 1 also copies the terminator. Callers always pass at least length + 1, so the new
    // buffer is big enough.
    memcpy(buffer, data(s), size + 1);
    if(!is_short(s)) free(s->heap);
    s->heap = buffer;
    s->capacity = new_capacity;
    s->size = size;
}

// Makes room for a text of `size` bytes plus its terminating zero.
void ensure(VeskString* s, size_t size) {
    // Size 6 fits the short form (capacity 7). Size 7 needs 8 bytes, so the buffer grows to 8 + 4
    // = 12.
    if(size >= capacity(s)) {
        const size_t needed = size + 1;
        // Aborts when size + 1 wraps to 0 or the 1.5x growth overflows size_t.
        if(needed == 0 || needed + needed / 2 < needed) abort();
        set_capacity(s, needed + needed / 2);
    }
}

bool points_into(const VeskString* s, const char* text) {
    const char* begin = data(s);
    // Compares against the whole buffer, not only the text, so a pointer past the terminator also
    // counts as inside.
    return text >= begin && text < begin + capacity(s);
}

void check_string(const VeskString* s) {
    vesk_assert_text(s);
}

} // namespace

extern "C" {

VeskString* vesk_string_alloc(void) {
    return static_cast<VeskString*>(malloc(sizeof(VeskString)));
}

VeskString* vesk_string_alloc_set_str(const char* text) {
    VeskString* s = vesk_string_alloc();
    vesk_string_set_str(s, text);
    return s;
}

VeskString* vesk_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VeskString* s = vesk_string_alloc_vprintf(format, args);
    va_end(args);
    return s;
}

VeskString* vesk_string_alloc_vprintf(const char* format, va_list args) {
    VeskString* s = vesk_string_alloc();
    vesk_string_vprintf(s, format, args);
    return s;
}

void vesk_string_free(VeskString* s) {
    check_string(s);
    if(!is_short(s)) free(s->heap);
    free(s);
}

void vesk_string_reserve(VeskString* s, size_t new_capacity) {
    check_string(s);
    const size_t minimum = length(s) + 1;
    // Never below length + 1, so reserving 0 shrinks to fit: length 3 goes back to the short form,
    // and length 20 goes to a 21-byte buffer.
    set_capacity(s, new_capacity > minimum ? new_capacity : minimum);
}

void vesk_string_reset(VeskString* s) {
    check_string(s);
    if(!is_short(s)) free(s->heap);
    // All zero bytes form the empty short form: heap is null, the length byte is 0, and small[0]
    // serves as the terminator.
    memset(s, 0, sizeof(*s));
}

size_t vesk_string_size(const VeskString* s) {
    check_string(s);
    return length(s);
}

bool vesk_string_empty(const VeskString* s) {
    return vesk_string_size(s) == 0;
}

char vesk_string_get_char(const VeskString* s, size_t index) {
    check_string(s);
    vesk_assert_text(index < length(s));
    return data(s)[index];
}

const char* vesk_string_get_cstr(const VeskString* s) {
    check_string(s);
    return data(s);
}

bool vesk_string_is_long(const VeskString* s) {
    check_string(s);
    return !is_short(s);
}

void vesk_string_set_str(VeskString* s, const char* text) {
    // Replaces the whole current text, from 0 over its full length.
    vesk_string_replace_at(s, 0, vesk_string_size(s), text);
}

void vesk_string_set(VeskString* s, const VeskString* source) {
    check_string(source);
    // Setting a string from itself works because replace_at sees that the source lies inside it
    // and copies it first.
    vesk_string_set_str(s, data(source));
}

void vesk_string_push_back(VeskString* s, char c) {
    check_string(s);
    const size_t size = length(s);
    // ensure(size + 1) leaves room for the new character and for the terminator that set_length
    // writes.
    ensure(s, size + 1);
    data(s)[size] = c;
    set_length(s, size + 1);
}

void vesk_string_cat_str(VeskString* s, const char* text) {
    const size_t size = vesk_string_size(s);
    vesk_string_replace_at(s, size, 0, text);
}

void vesk_string_cat(VeskString* s, const VeskString* other) {
    check_string(other);
    vesk_string_cat_str(s, data(other));
}

void vesk_string_replace_at(VeskString* s, size_t pos, size_t len, const char* text) {
    check_string(s);
    vesk_assert_text(text);
    const size_t size = length(s);
    // Written as len <= size - pos, so pos + len cannot overflow.
    vesk_assert_text(pos <= size && len <= size - pos);
    // A source inside this string would move or be overwritten while we edit; work from a copy.
    if(points_into(s, text)) {
        // The copy lives in its own allocation, so the recursive call takes the normal path.
        VeskString* copy = vesk_string_alloc_set_str(text);
        vesk_string_replace_at(s, pos, len, data(copy));
        vesk_string_free(copy);
        return;
    }
    const size_t text_size = strlen(text);
    const size_t new_size = size - len + text_size;
    ensure(s, new_size);
    char* d = data(s);
    // Shifts the tail after the replaced span to its new place, and memmove handles the overlap.
    // For "abcdef" with pos 1, len 2 and text "XYZW", the tail "def" moves from 3 to 5 and "XYZW"
    // lands at 1, giving "aXYZWdef".
    memmove(d + pos + text_size, d + pos + len, size - pos - len);
    memcpy(d + pos, text, text_size);
    set_length(s, new_size);
}

int vesk_string_vprintf(VeskString* s, const char* format, va_list args) {
    check_string(s);
    // The arguments may point into this very string, so its text must stay intact until the
    // new text is complete: format into a separate buffer and swap it in.
    char local[64];
    va_list copy;
    va_copy(copy, args);
    // The va_copy keeps args usable for the second formatting pass that a longer result needs.
    const int result = vsnprintf(local, sizeof(local), format, copy);
    va_end(copy);
    if(result < 0) {
        // A formatting error leaves the string empty and passes the negative result on.
        set_length(s, 0);
        return result;
    }
    const size_t size = static_cast<size_t>(result);
    // A result below 64 bytes was formatted completely, since 63 characters plus the zero fit.
    if(size < sizeof(local)) {
        ensure(s, size);
        memcpy(data(s), local, size);
        set_length(s, size);
        return result;
    }
    const size_t needed = size + 1;
    if(needed + needed / 2 < needed) abort();
    char* buffer = static_cast<char*>(malloc(needed + needed / 2));
    // The second pass formats straight into the new buffer while the old text still exists for
    // arguments that point into it; the old heap is freed only afterwards.
    vsnprintf(buffer, needed, format, args);
    if(!is_short(s)) free(s->heap);
    s->heap = buffer;
    // For example, a result of 100 gives needed 101 and capacity 151.
    s->capacity = needed + needed / 2;
    set_length(s, size);
    return result;
}

int vesk_string_printf(VeskString* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = vesk_string_vprintf(s, format, args);
    va_end(args);
    return result;
}

int vesk_string_cat_vprintf(VeskString* s, const char* format, va_list args) {
    check_string(s);
    VeskString* tail = vesk_string_alloc();
    // Formats into a separate string, so s is not touched while arguments that may point into it
    // are read. The result returned is the appended length.
    const int result = vesk_string_vprintf(tail, format, args);
    vesk_string_cat(s, tail);
    vesk_string_free(tail);
    return result;
}

int vesk_string_cat_printf(VeskString* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = vesk_string_cat_vprintf(s, format, args);
    va_end(args);
    return result;
}

int vesk_string_cmp_str(const VeskString* a, const char* text) {
    check_string(a);
    vesk_assert_text(text);
    // Ordering follows strcmp: the sign of the first differing byte.
    return strcmp(data(a), text);
}

int vesk_string_cmp(const VeskString* a, const VeskString* b) {
    check_string(b);
    return vesk_string_cmp_str(a, data(b));
}

bool vesk_string_start_with_str(const VeskString* s, const char* text) {
    check_string(s);
    vesk_assert_text(text);
    const size_t text_size = strlen(text);
    return text_size <= length(s) && memcmp(data(s), text, text_size) == 0;
}

bool vesk_string_end_with_str(const VeskString* s, const char* text) {
    check_string(s);
    vesk_assert_text(text);
    const size_t size = length(s);
    const size_t text_size = strlen(text);
    return text_size <= size && memcmp(data(s) + size - text_size, text, text_size) == 0;
}

size_t vesk_string_search_str(const VeskString* s, const char* needle, size_t start) {
    check_string(s);
    vesk_assert_text(needle);
    vesk_assert_text(start <= length(s));
    // Starting at the length searches the empty tail, which matches only an empty needle and
    // returns start.
    const char* found = strstr(data(s) + start, needle);
    return found ? static_cast<size_t>(found - data(s)) : VESK_STRING_FAILURE;
}

size_t vesk_string_search_char(const VeskString* s, char c, size_t start) {
    check_string(s);
    const size_t size = length(s);
    vesk_assert_text(start <= size);
    // The search is limited to size - start bytes, so searching for '\0' never matches the
    // terminator.
    const void* found = memchr(data(s) + start, c, size - start);
    return found ? static_cast<size_t>(static_cast<const char*>(found) - data(s)) : VESK_STRING_FAILURE;
}

size_t vesk_string_search_rchar(const VeskString* s, char c, size_t start) {
    check_string(s);
    const size_t size = length(s);
    vesk_assert_text(start <= size);
    // Scans down from the last character to start inclusive: "a/b/c" with '/' and start 0 returns
    // 3.
    for(size_t i = size; i > start; i--) {
        if(data(s)[i - 1] == c) return i - 1;
    }
    return VESK_STRING_FAILURE;
}

void vesk_string_left(VeskString* s, size_t index) {
    check_string(s);
    // Keeps the first index characters; an index at or past the length leaves the string
    // unchanged.
    if(index < length(s)) set_length(s, index);
}

void vesk_string_right(VeskString* s, size_t index) {
    check_string(s);
    const size_t size = length(s);
    // Drops the first index characters: "hello" with index 2 becomes "llo", and an index at or
    // past the length empties the string.
    if(index >= size) {
        set_length(s, 0);
        return;
    }
    char* d = data(s);
    memmove(d, d + index, size - index);
    set_length(s, size - index);
}

void vesk_string_trim(VeskString* s, const char* chars) {
    check_string(s);
    vesk_assert_text(chars);
    size_t size = length(s);
    // strchr matches '\0' for any chars, so the trailing loop explicitly stops at a zero byte.
    const char* d = data(s);
    while(size > 0 && strchr(chars, d[size - 1]) && d[size - 1] != '\0') size--;
    size_t begin = 0;
    while(begin < size && strchr(chars, d[begin])) begin++;
    // Cuts the tail first, then drops the leading run: " ab " trimmed of ' ' becomes " ab", then
    // "ab"; a text made only of trim characters ends up empty.
    set_length(s, size);
    vesk_string_right(s, begin);
}

} // extern "C"
