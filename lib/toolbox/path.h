#pragma once
// Joining and splitting storage paths held in VeskStrings. Surrounding white space and
// trailing separators never end up doubled or dangling in the result.

#include <vesk/core/vesk_string.h>

#ifdef __cplusplus
extern "C" {
#endif

// Appends "/" and `suffix` (without its surrounding white space and "/") to `path`, after
// stripping `path`'s surrounding white space and trailing "/".
void path_append(VeskString* path, const char* suffix);

// `out_path` = `path` joined with `suffix` as by path_append.
void path_concat(const char* path, const char* suffix, VeskString* out_path);

// The folder part of `path` (everything before its last "/"); a path without "/" is its own
// folder.
void path_extract_dirname(const char* path, VeskString* dirname);

#ifdef __cplusplus
}
#endif
