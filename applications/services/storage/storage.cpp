// The storage service: owns the card's two volumes, mounts them at start and then carries
// out the requests of its queue one at a time.

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_log.h>
#include <vesk/core/vesk_memmgr.h>
#include <vesk/core/vesk_record.h>

#include "storage_i.h"
#include "storages/storage_ext.h"

#define TAG "Storage"

// A first partition above this is a layout from before the backup volume had its size.
#define STORAGE_BACKUP_MAX_BYTES 0x200FFFFFULL

namespace {

// Mounts the backup volume, checks its size, seals it and mounts the main volume. Any failure
// leaves both volumes not ready.
void storage_mount_volumes(Storage* app) {
    StorageData* backup = &app->storage[ST_BKP];
    StorageData* main_volume = &app->storage[ST_EXT];

    const FS_Error bsp = storage_ext_init_bsp();
    if(bsp != FSE_OK) {
        VESK_LOG_E(TAG, "Storage bsp init failed: %d", bsp);
        return;
    }
    if(storage_ext_mount(backup) != FSE_OK) {
        VESK_LOG_E(TAG, "Backup mount failed: %s", storage_data_status_text(backup));
        return;
    }

    uint64_t total_space = 0;
    VeskString* backup_root = vesk_string_alloc_set_str(STORAGE_BKP_PATH_PREFIX);
    const FS_Error check = storage_process_common_fs_info(app, backup_root, &total_space, nullptr, nullptr);
    vesk_string_free(backup_root);
    vesk_string_reset(app->path_storage);
    if(check != FSE_OK) {
        VESK_LOG_E(TAG, "Backup check failed: %s", storage_data_status_text(backup));
        storage_ext_unmount(backup);
        return;
    }
    if(total_space > STORAGE_BACKUP_MAX_BYTES) {
        VESK_LOG_E(TAG, "Backup partition is too big, probably old partition table, size: %lluMiB",
                   static_cast<unsigned long long>(total_space >> 20));
        storage_ext_unmount(backup);
        return;
    }

    storage_set_read_only(backup, true);
    if(storage_ext_mount(main_volume) != FSE_OK) {
        VESK_LOG_E(TAG, "External mount failed: %s", storage_data_status_text(main_volume));
    }
}

} // namespace

extern "C" {

Storage* storage_app_alloc(void) {
    auto* app = static_cast<Storage*>(malloc(sizeof(Storage)));
    app->message_queue = vesk_message_queue_alloc(STORAGE_QUEUE_LENGTH, sizeof(StorageMessage));
    app->pubsub = vesk_pubsub_alloc();
    app->path_aliased = vesk_string_alloc();
    app->path_storage = vesk_string_alloc();
    vesk_string_reserve(app->path_aliased, STORAGE_PATH_RESERVE);
    vesk_string_reserve(app->path_storage, STORAGE_PATH_RESERVE);

    for(StorageData& volume : app->storage) {
        storage_data_init(&volume);
        storage_data_timestamp(&volume);
    }
    storage_ext_init(&app->storage[ST_BKP], 0);
    storage_ext_init(&app->storage[ST_EXT], 1);
    for(StorageData& volume : app->storage) {
        storage_set_read_only(&volume, false);
    }

    storage_mount_volumes(app);
    return app;
}

int32_t storage_srv(void* p) {
    (void)p;
    Storage* app = storage_app_alloc();
    vesk_record_create(RECORD_STORAGE, app);

    StorageMessage message;
    while(true) {
        if(vesk_message_queue_get(app->message_queue, &message, VeskWaitForever) == VeskStatusOk) {
            storage_process_message(app, &message);
        }
    }
}

VeskPubSub* storage_get_pubsub(Storage* storage) {
    vesk_check(storage);
    return storage->pubsub;
}

} // extern "C"
