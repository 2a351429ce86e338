/*
 * Builds and splits storage paths in place on VeskStrings. A shared cleanup step trims surrounding
 * white space and strips trailing slashes. path_append joins a cleaned suffix with exactly one
 * "/", and path_concat runs path_append on a fresh copy so the caller's inputs are left as they
 * were. path_extract_dirname cuts a cleaned path at its last slash.
 */
#include "path.h"

#include <vesk/core/vesk_check.h>

namespace {

constexpr const char* kWhiteSpace = " \n\r\t";

// White space is trimmed first so that slashes hidden behind it are also dropped: " /data/ \n"
// becomes "/data". A path made only of slashes becomes empty.
void path_cleanup(VeskString* path) {
    vesk_string_trim(path, kWhiteSpace);
    size_t size = vesk_string_size(path);
    while(size > 0 && vesk_string_get_char(path, size - 1) == '/') size--;
    vesk_string_left(path, size);
}

} // namespace

extern "C" {

void path_append(VeskString* path, const char* suffix) {
    vesk_check(path);
    vesk_check(suffix);
    // Copied first: the suffix may point into `path` itself.
    VeskString* tail = vesk_string_alloc_set_str(suffix);
    vesk_string_trim(tail, kWhiteSpace);
    vesk_string_trim(tail, "/");
    path_cleanup(path);
    vesk_string_cat_printf(path, "/%s", vesk_string_get_cstr(tail));
    vesk_string_free(tail);
}

void path_concat(const char* path, const char* suffix, VeskString* out_path) {
    vesk_check(path);
    vesk_check(suffix);
    vesk_check(out_path);
    VeskString* joined = vesk_string_alloc_set_str(path);
    path_append(joined, suffix);
    vesk_string_set(out_path, joined);
    vesk_string_free(joined);
}

void path_extract_dirname(const char* path, VeskString* dirname) {
    vesk_check(path);
    vesk_check(dirname);
    VeskString* folder = vesk_string_alloc_set_str(path);
    path_cleanup(folder);
    // Only a found slash shortens the text, so "name" stays "name", while "/a" yields the empty
    // string because its slash sits at index 0.
    const size_t last_separator = vesk_string_search_rchar(folder, '/', 0);
    if(last_separator != VESK_STRING_FAILURE) vesk_string_left(folder, last_separator);
    vesk_string_set(dirname, folder);
    vesk_string_free(folder);
}

} // extern "C"
