#pragma once
// The update package's manifest: what the package holds and whom it is for, read from JSON.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <vesk/core/vesk_string.h>
#include <storage.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UpdateManifest UpdateManifest;

typedef enum {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,
    UpdateManifestPath917Radio = 3,
    UpdateManifestPathDfu = 4,
} UpdateManifestPath;

// The numeric keys. A number that is negative, has a fractional part or does not fit in
// 32 bits is stored as 0 and marked invalid: it never matches anything.
typedef enum {
    UpdateManifestNumberVersion = 0,
    UpdateManifestNumberTarget = 1,
    UpdateManifestNumberStageCrc32 = 2,
} UpdateManifestNumber;

// A manifest file larger than this is refused unread.
#define UPDATE_MANIFEST_MAX_SIZE (64u * 1024u)

UpdateManifest* updater_manifest_alloc(void);
// Accepts NULL.
void updater_manifest_free(UpdateManifest* update_manifest);

// Reads the whole open file from its current position and parses it.
bool updater_manifest_init_from_file(UpdateManifest* update_manifest, File* file);
bool updater_manifest_init_from_memory(UpdateManifest* update_manifest, const uint8_t* json_data, size_t json_size);

// Makes every non-empty path field `prefix`/field.
void updater_manifest_prefix_paths(UpdateManifest* update_manifest, const char* prefix);

// NULL for any value outside UpdateManifestPath.
const VeskString* updater_manifest_get_path(const UpdateManifest* update_manifest, UpdateManifestPath which);
const VeskString* updater_manifest_get_name(const UpdateManifest* update_manifest);

uint32_t updater_manifest_get_version(const UpdateManifest* update_manifest);
uint8_t updater_manifest_get_target(const UpdateManifest* update_manifest);
uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* update_manifest);
// False when the key held a number that cannot be an unsigned 32-bit integer.
bool updater_manifest_is_number_valid(const UpdateManifest* update_manifest, UpdateManifestNumber which);

#ifdef __cplusplus
}
#endif
