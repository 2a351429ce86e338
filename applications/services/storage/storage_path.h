#pragma once
// Path texts in the form the volumes parse them, so that two spellings of one object are
// recognised as one.

#include <stdbool.h>

#include <vesk/core/vesk_string.h>

#include "storage_i.h"

#ifdef __cplusplus
extern "C" {
#endif

// Rewrites a path in place: runs of "/" or "\" become one "/", no separator at the end,
// and each name loses its trailing spaces and dots (the volume ignores them).
void storage_path_fold(VeskString* path);

// Whether two virtual paths on one volume name the same object, letter case compared the
// way the volume's backend does.
bool storage_path_same_object(StorageData* storage, const VeskString* path1, const VeskString* path2);

#ifdef __cplusplus
}
#endif
