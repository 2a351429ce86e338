#pragma once
// The resources manifest: a text file of the version, the time stamp, the folders and the files
// (with hash and size) that a resources install put under "/ext", one per line.

#include <stdbool.h>
#include <stdint.h>

#include <storage.h>
#include <vesk/core/vesk_string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ResourceManifestEntryTypeUnknown = 0,
    ResourceManifestEntryTypeVersion = 1,
    ResourceManifestEntryTypeTimestamp = 2,
    ResourceManifestEntryTypeDirectory = 3,
    ResourceManifestEntryTypeFile = 4,
} ResourceManifestEntryType;

typedef struct {
    ResourceManifestEntryType type;
    VeskString* name; // path relative to "/ext", or the version or time stamp text
    uint32_t size;    // file lines only
    uint8_t hash[16]; // file lines only
} ResourceManifestEntry;

typedef struct ResourceManifestReader ResourceManifestReader;

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage);
void resource_manifest_reader_free(ResourceManifestReader* reader);
// Opens an existing file.
bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* filename);

// The next entry, or null at the end of the file or at a file line whose size is unreadable
// (which ends the reading until a rewind). The entry is the reader's, overwritten by every read.
ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader);
// The entry of the line before the last one handed out (or before the place where the reading
// ended), walking back to the first line; then null.
ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader);
bool resource_manifest_rewind(ResourceManifestReader* reader);

#ifdef __cplusplus
}
#endif
