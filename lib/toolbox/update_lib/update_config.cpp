/*
 * Locates and checks an update package. The pointer file names the manifest. An UpdateConfig loads
 * that manifest, puts the manifest's folder in front of its paths, and checks the version, the
 * hardware target and the stage file's checksum. The config owns the storage record, one File
 * handle and the parsed manifest. The handle is used first for the manifest and then for the stage
 * file. Callers allocate, load, read the result through update_config_get_manifest, then free.
 * Every load returns with the handle closed.
 */
#include "update_config.h"

#include <stdlib.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_log.h>
#include <vesk/core/vesk_record.h>
#include <toolbox/crc32_calc.h>
#include <toolbox/path.h>
#include <vesk_hal_version.h>

#define TAG "Updater"

// The pointer file holds at most this many bytes of path; the rest is ignored.
#define UPDATE_POINTER_MAX_PATH 255u

// The handle in file is shared by update_config_load and check_manifest. It must be closed between
// the manifest read and the stage open.
struct UpdateConfig {
    Storage* storage;
    File* file;
    UpdateManifest* config;
};

extern "C" {

// The output is reset first, so after any failure the caller sees an empty string.
bool update_config_read_pointer_file(Storage* storage, VeskString* manifest_path_output) {
    vesk_check(storage);
    vesk_check(manifest_path_output);

    File* file = storage_file_alloc(storage);
    vesk_string_reset(manifest_path_output);
    VESK_LOG_D(TAG, "Reading ptr: %s", UPDATE_CONFIG_POINTER_FILE);

    bool success = false;
    if(!storage_file_open(file, UPDATE_CONFIG_POINTER_FILE, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VESK_LOG_E(TAG, "Ptr open failed: %s, Err: %s", UPDATE_CONFIG_POINTER_FILE,
                   storage_error_get_desc(storage_file_get_error(file)));
    } else {
        // One byte past the limit, so the terminator fits at buffer[count] even when all 255 bytes
        // are read.
        char buffer[UPDATE_POINTER_MAX_PATH + 1];
        // A longer file yields its first 255 bytes. Nothing is trimmed, so a trailing line feed in
        // the file stays part of the path.
        const size_t count = storage_file_read(file, buffer, UPDATE_POINTER_MAX_PATH);
        const FS_Error error = storage_file_get_error(file);
        // An empty pointer file (count 0) fails the same way a read error does.
        if(error == FSE_OK && count > 0 && count <= UPDATE_POINTER_MAX_PATH) {
            buffer[count] = '\0';
            vesk_string_set_str(manifest_path_output, buffer);
            VESK_LOG_D(TAG, "Update path read: '%s'", buffer);
            success = true;
        } else {
            VESK_LOG_E(TAG, "Ptr read failed: %s, Bytes: %d", storage_error_get_desc(error), static_cast<int>(count));
        }
    }

    // The handle is freed on every path and closed only if the open succeeded.
    if(storage_file_is_open(file)) storage_file_close(file);
    storage_file_free(file);
    return success;
}

UpdateConfig* update_config_alloc(void) {
    UpdateConfig* state = static_cast<UpdateConfig*>(malloc(sizeof(UpdateConfig)));
    // The storage record stays open until update_config_free closes it.
    state->storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    state->file = storage_file_alloc(state->storage);
    state->config = updater_manifest_alloc();
    return state;
}

void update_config_free(UpdateConfig* state) {
    vesk_check(state);
    // Frees in reverse order of allocation, so the File handle goes before the record it came from
    // is closed.
    updater_manifest_free(state->config);
    storage_file_free(state->file);
    vesk_record_close(RECORD_STORAGE);
    free(state);
}

const UpdateManifest* update_config_get_manifest(const UpdateConfig* state) {
    vesk_check(state);
    return state->config;
}

namespace {

// Everything after the manifest is read and prefixed: the file handle is free again.
UpdateConfigValidation check_manifest(UpdateConfig* state) {
    const UpdateManifest* manifest = state->config;

    // Checks run in order: version, target, stage path, stage checksum. The first failure decides
    // the result. A version of 1.5 or -1 is stored as 0 and flagged, so it fails both tests.
    const uint32_t version = updater_manifest_get_version(manifest);
    if(version != 1 || !updater_manifest_is_number_valid(manifest, UpdateManifestNumberVersion)) {
        VESK_LOG_E(TAG, "Manifest version mismatch: expected %d, got %lu", 1, static_cast<unsigned long>(version));
        return UpdateConfigValidationOutdatedManifestVersion;
    }

    const uint8_t target = updater_manifest_get_target(manifest);
    const uint8_t device_target = vesk_hal_version_get_hw_target();
    // The device target is compared with the manifest target, which holds only the low eight bits
    // of the JSON value.
    if(target != device_target || !updater_manifest_is_number_valid(manifest, UpdateManifestNumberTarget)) {
        VESK_LOG_E(TAG, "Target mismatch: manifest for '%u', device is '%u'", target, device_target);
        return UpdateConfigValidationTargetMismatch;
    }

    const VeskString* stage = updater_manifest_get_path(manifest, UpdateManifestPathStage);
    if(vesk_string_empty(stage)) {
        VESK_LOG_E(TAG, "Stage path is empty in manifest");
        return UpdateConfigValidationStageMissing;
    }

    const char* stage_path = vesk_string_get_cstr(stage);
    // Opens the stage file on state->file, which update_config_load closed before calling here.
    if(!storage_file_open(state->file, stage_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VESK_LOG_E(TAG, "Failed to open stage file %s", stage_path);
        return UpdateConfigValidationStageMissing;
    }
    const uint32_t crc = crc32_calc_file(state->file, nullptr, nullptr);
    storage_file_close(state->file);

    const uint32_t expected = updater_manifest_get_updater_stage_crc32(manifest);
    // The validity test matters when the stored checksum is 0. A manifest checksum of -1 is stored
    // as 0 and flagged, so even a stage whose CRC is 0 fails.
    if(crc != expected || !updater_manifest_is_number_valid(manifest, UpdateManifestNumberStageCrc32)) {
        VESK_LOG_E(TAG, "Stage %s CRC mismatch: expected %08lX, got %08lX", stage_path,
                   static_cast<unsigned long>(expected), static_cast<unsigned long>(crc));
        return UpdateConfigValidationStageIntegrityError;
    }
    return UpdateConfigValidationOK;
}

} // namespace

UpdateConfigValidation update_config_load(UpdateConfig* state, const char* update_manifest_path) {
    vesk_check(state);
    vesk_check(update_manifest_path);

    VeskString* folder = vesk_string_alloc();
    // Relative paths in the manifest are resolved against this folder, the one holding the
    // manifest file.
    path_extract_dirname(update_manifest_path, folder);

    UpdateConfigValidation result;
    if(!storage_file_open(state->file, update_manifest_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VESK_LOG_E(TAG, "Failed to open manifest '%s'", update_manifest_path);
        result = UpdateConfigValidationManifestPathInvalid;
    } else if(!updater_manifest_init_from_file(state->config, state->file)) {
        VESK_LOG_E(TAG, "Failed to read manifest '%s'", update_manifest_path);
        result = UpdateConfigValidationManifestInvalid;
    } else {
        // Closed before check_manifest, which opens the stage file on this same handle.
        storage_file_close(state->file);
        // Each call prepends the folder again, so it runs once per load. Empty paths stay empty,
        // so a missing stage is still reported as missing.
        updater_manifest_prefix_paths(state->config, vesk_string_get_cstr(folder));
        VESK_LOG_I(TAG, "Updater stage from manifest: %s",
                   vesk_string_get_cstr(updater_manifest_get_path(state->config, UpdateManifestPathStage)));
        result = check_manifest(state);
    }

    // Nothing stays open after a load, whatever its result.
    if(storage_file_is_open(state->file)) storage_file_close(state->file);
    vesk_string_free(folder);
    return result;
}

} // extern "C"
