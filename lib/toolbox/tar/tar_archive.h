#pragma once
// Tar archives on the storage: unpacking every folder and regular file of an archive under a
// destination folder, plain or from a compressed stream file.

#include <stdbool.h>
#include <stdint.h>

#include <storage.h>
#include <vesk/core/vesk_string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarArchive TarArchive;

typedef enum {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h', // a compressed stream file with its "HSDS" header
} TarOpenMode;

// Called before each entry; false skips it.
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);
// May rewrite a file's name before its path is built.
typedef void (*TarArchiveNameConverter)(VeskString* name);

TarArchive* tar_archive_alloc(Storage* storage);
// Closes the archive if open.
void tar_archive_free(TarArchive* archive);

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);
void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);

// Position and size of the archive file; false for an archive open for writing (or closed).
bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total);

// Extracts every entry under `destination`; false at the first entry that cannot be handled.
bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter);

// Walks every entry as unpacking would (headers, checksums, sizes, names, a compressed
// stream to its end) without creating anything; false at the first entry unpacking would
// fail on for reasons of the archive itself.
bool tar_archive_check(TarArchive* archive, const char* destination, TarArchiveNameConverter converter);
// Sets `path` to `destination` joined with `name` (path_concat) and tells whether what was
// appended names something inside the destination: at least one component that is not "."
// and none that is ".." ("/" and "\\" both separate).
bool tar_archive_join_inside(const char* destination, const char* name, VeskString* path);

#ifdef __cplusplus
}
#endif
