#pragma once
// Finds the update package through the pointer file and loads and checks its manifest.

#include <stdbool.h>

#include <vesk/core/vesk_string.h>
#include <storage.h>

#include "update_manifest.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_CONFIG_POINTER_FILE "/ext/.sys_update.txt"

typedef enum {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
} UpdateConfigValidation;

typedef struct UpdateConfig UpdateConfig;

// The manifest path named by the pointer file, exactly as stored (at most 255 bytes).
bool update_config_read_pointer_file(Storage* storage, VeskString* manifest_path_output);

UpdateConfig* update_config_alloc(void);
void update_config_free(UpdateConfig* state);

UpdateConfigValidation update_config_load(UpdateConfig* state, const char* update_manifest_path);
const UpdateManifest* update_config_get_manifest(const UpdateConfig* state);

#ifdef __cplusplus
}
#endif
