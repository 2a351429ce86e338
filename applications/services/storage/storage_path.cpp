// The volume decides whether two names are one file (its name parsing folds separators and
// drops trailing dots and spaces, its lookup ignores letter case); the rules that protect
// open files must see paths the same way, or a second spelling slips past them.

#include "storage_path.h"

#include <stdlib.h>
#include <string.h>

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

} // namespace

extern "C" {

void storage_path_fold(VeskString* path) {
    const size_t length = vesk_string_size(path);
    char* text = static_cast<char*>(malloc(length + 1));
    memcpy(text, vesk_string_get_cstr(path), length + 1);

    size_t out = 0;
    size_t i = 0;
    while(i < length) {
        if(is_separator(text[i])) {
            while(i < length && is_separator(text[i])) i++;
            text[out++] = '/';
            continue;
        }
        const size_t name_start = out;
        while(i < length && !is_separator(text[i])) text[out++] = text[i++];
        while(out > name_start && (text[out - 1] == ' ' || text[out - 1] == '.')) out--;
        if(out == name_start && out > 0) out--; // an empty name takes its separator along
    }
    while(out > 1 && text[out - 1] == '/') out--;
    text[out] = '\0';
    vesk_string_set_str(path, text);
    free(text);
}

bool storage_path_same_object(StorageData* storage, const VeskString* path1, const VeskString* path2) {
    VeskString* folded1 = vesk_string_alloc_set_str(vesk_string_get_cstr(path1));
    VeskString* folded2 = vesk_string_alloc_set_str(vesk_string_get_cstr(path2));
    storage_path_fold(folded1);
    storage_path_fold(folded2);
    const bool same =
        storage->fs_api->common.equivalent_path(vesk_string_get_cstr(folded1), vesk_string_get_cstr(folded2));
    vesk_string_free(folded1);
    vesk_string_free(folded2);
    return same;
}

} // extern "C"
