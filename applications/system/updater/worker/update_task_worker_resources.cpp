// The resources stages: the files and folders of the previous install (listed in its
// manifest) are removed, then the package's archive is unpacked into "/ext", which brings the
// manifest for the next update.

#include "update_task_i.h"

#include <resource_manifest.h>
#include <tar/tar_archive.h>
#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_log.h>

#define TAG "UpdateTask"

namespace {

constexpr const char* kResourcesRoot = STORAGE_EXT_PATH_PREFIX;
constexpr const char* kResourcesManifest = STORAGE_EXT_PATH_PREFIX "/Manifest";

void report(UpdateTask* update_task, uint32_t done, uint32_t count) {
    update_task_set_progress(update_task, UpdateTaskStageProgress, static_cast<uint8_t>(done * 100 / count));
}

// Removes one entry of the old manifest. A name that would reach outside "/ext" (or be "/ext"
// itself) is refused: the manifest is only a file on the card.
void remove_entry(UpdateTask* update_task, const ResourceManifestEntry* entry, VeskString* path) {
    const char* name = vesk_string_get_cstr(entry->name);
    if(!tar_archive_join_inside(kResourcesRoot, name, path)) {
        VESK_LOG_E(TAG, "Not removing '%s': outside %s", name, kResourcesRoot);
        return;
    }
    if(entry->type == ResourceManifestEntryTypeDirectory) {
        VESK_LOG_D(TAG, "Removing folder %s", vesk_string_get_cstr(path));
    } else {
        VESK_LOG_D(TAG, "Removing %s", vesk_string_get_cstr(path));
    }
    const FS_Error error = storage_common_remove(update_task->storage, vesk_string_get_cstr(path));
    if(error != FSE_OK) {
        VESK_LOG_E(TAG, "%s remove failed, cause %s", vesk_string_get_cstr(path), storage_error_get_desc(error));
    }
}

// What the unpack callback needs: the task to report to and the archive to measure.
struct UnpackProgress {
    UpdateTask* update_task;
    TarArchive* archive;
};

} // namespace

extern "C" {

void update_task_cleanup_resources(UpdateTask* update_task) {
    vesk_check(update_task);
    VESK_LOG_D(TAG, "Cleaning up old manifest");
    ResourceManifestReader* reader = resource_manifest_reader_alloc(update_task->storage);
    if(!resource_manifest_reader_open(reader, kResourcesManifest)) {
        VESK_LOG_W(TAG, "No existing manifest");
        resource_manifest_reader_free(reader);
        return;
    }

    // Both counts start at 1, so the percentages stay below 100.
    uint32_t file_count = 1;
    uint32_t folder_count = 1;
    for(ResourceManifestEntry* entry; (entry = resource_manifest_reader_next(reader));) {
        if(entry->type == ResourceManifestEntryTypeFile) file_count++;
        if(entry->type == ResourceManifestEntryTypeDirectory) folder_count++;
    }
    resource_manifest_rewind(reader);
    VeskString* path = vesk_string_alloc();

    update_task_set_progress(update_task, UpdateTaskStageResourcesFileCleanup, 0);
    uint32_t done = 0;
    for(ResourceManifestEntry* entry; (entry = resource_manifest_reader_next(reader));) {
        if(entry->type != ResourceManifestEntryTypeFile) continue;
        report(update_task, done++, file_count);
        remove_entry(update_task, entry, path);
    }

    // Backward, after every file: folders listed after their parents go first.
    update_task_set_progress(update_task, UpdateTaskStageResourcesDirCleanup, 0);
    done = 0;
    for(ResourceManifestEntry* entry; (entry = resource_manifest_reader_previous(reader));) {
        if(entry->type != ResourceManifestEntryTypeDirectory) continue;
        report(update_task, done++, folder_count);
        remove_entry(update_task, entry, path);
    }

    vesk_string_free(path);
    resource_manifest_reader_free(reader);
}

bool update_task_resource_unpack_cb(const char* name, bool is_directory, void* context) {
    (void)name;
    (void)is_directory;
    const auto* progress = static_cast<const UnpackProgress*>(context);
    int32_t processed = 0;
    int32_t total = 0;
    if(tar_archive_get_read_progress(progress->archive, &processed, &total)) {
        const int32_t percent = static_cast<int32_t>(int64_t(processed) * 100 / (int64_t(total) + 1));
        update_task_set_progress(progress->update_task, UpdateTaskStageProgress, static_cast<uint8_t>(percent));
    }
    return true;
}

bool update_task_handle_resources(UpdateTask* update_task) {
    vesk_check(update_task);
    if(!(update_task->state.groups & UpdateTaskStageGroupResources)) return true;
    TarArchive* archive = tar_archive_alloc(update_task->storage);

    const UpdateManifest* manifest = update_config_get_manifest(update_task->config);
    const char* archive_path = vesk_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPathResources));
    if(!tar_archive_open(archive, archive_path, TarOpenModeRead)) {
        VESK_LOG_E(TAG, "Cannot open resources archive %s", archive_path);
        tar_archive_free(archive);
        return false;
    }

    // The whole archive is checked before the old resources go: a damaged one fails the
    // unpack stage and leaves "/ext" as it was.
    if(!tar_archive_check(archive, kResourcesRoot, nullptr)) {
        update_task_set_progress(update_task, UpdateTaskStageResourcesFileUnpack, 0);
        tar_archive_free(archive);
        return false;
    }

    update_task_cleanup_resources(update_task);
    update_task_set_progress(update_task, UpdateTaskStageResourcesFileUnpack, 0);

    UnpackProgress progress = {update_task, archive};
    tar_archive_set_file_callback(archive, update_task_resource_unpack_cb, &progress);
    const bool success = tar_archive_unpack_to(archive, kResourcesRoot, nullptr);
    tar_archive_free(archive);
    return success;
}

} // extern "C"
