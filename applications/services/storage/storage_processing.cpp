// Carrying out one request on the service thread: resolve the virtual path, pick the volume,
// apply the service-wide rules (volume ready, read-only volume, one handle per path) and call
// the volume's backend.

#include <array>
#include <string.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_event_flag.h>

#include "storage_i.h"
#include "storage_path.h"
#include "storages/storage_ext.h"

// App-data and app-assets aliases expand to these folders plus "/<appid>" on the card volume.
#define APPS_DATA_PATH STORAGE_EXT_PATH_PREFIX "/apps_data"
#define APPS_ASSETS_PATH STORAGE_EXT_PATH_PREFIX "/apps_assets"

namespace {

// The length of a volume root ("/ext", "/bkp").
constexpr size_t kRootLength = 4;

// Every backend call goes through the volume's FS_Api table, which storage_ext_init sets.
const FS_Api& api(StorageData* volume) {
    return *volume->fs_api;
}

// The volume of a resolved path, or none with the reason.
StorageData* storage_get_data(Storage* app, VeskString* path, FS_Error* error) {
    // Only a root followed by the end of the text or by '/' is accepted: "/ext" and "/ext/a" pass,
    // "/extra" does not.
    const StorageType type = storage_get_type_by_path(path);
    if(type == ST_MAX) {
        *error = FSE_INVALID_NAME;
        return nullptr;
    }
    StorageData* volume = &app->storage[type];
    // Path commands that use this reach their backend only for a volume whose status is
    // StorageStatusOK.
    if(volume->status != StorageStatusOK) {
        *error = FSE_NOT_READY;
        return nullptr;
    }
    *error = FSE_OK;
    return volume;
}

// The path in the backend's own form: its prefix, then the path without the volume root.
const char* cstr_storage_path(Storage* app, VeskString* path) {
    const StorageType type = storage_get_type_by_path(path);
    // Callers only get here after storage_get_data has accepted the same path, so any other type
    // means that order was broken.
    if(type != ST_BKP && type != ST_EXT) vesk_crash("Invalid storage type");
    StorageData* volume = &app->storage[type];
    // The result lives in app->path_storage, which each call overwrites; "/ext" alone gives just
    // the prefix, and "/ext/a" appends "/a" to it.
    vesk_string_set_str(app->path_storage, api(volume).storage.prefix(volume));
    vesk_string_cat_str(app->path_storage, vesk_string_get_cstr(path) + kRootLength);
    return vesk_string_get_cstr(app->path_storage);
}

// The volume holding the handle's open entry (the last of both lists that matches).
StorageData* storage_get_storage_by_file(Storage* app, File* file) {
    // Both volumes are checked without stopping early; if none holds the handle, its error is set
    // and callers return their failure default.
    StorageData* found = nullptr;
    for(StorageData& volume : app->storage) {
        if(storage_has_file(file, &volume)) found = &volume;
    }
    if(!found) file->error_id = FSE_INVALID_PARAMETER;
    return found;
}

VeskString* resolve(Storage* app, const char* path, VeskThreadId thread_id, bool create_folders) {
    // The returned string is the shared app->path_aliased, so a second resolve in one request
    // overwrites the first result.
    vesk_string_set_str(app->path_aliased, path);
    storage_process_alias(app, app->path_aliased, thread_id, create_folders);
    return app->path_aliased;
}

// An open that creates or truncates changes the volume as much as one that writes.
bool storage_open_changes_volume(FS_AccessMode access_mode, FS_OpenMode open_mode) {
    // Read access with only FSOM_CREATE_ALWAYS counts as a change, because that open can create or
    // truncate the file.
    constexpr uint8_t kCreatingModes = FSOM_OPEN_ALWAYS | FSOM_OPEN_APPEND | FSOM_CREATE_NEW | FSOM_CREATE_ALWAYS;
    return (access_mode & FSAM_WRITE) || (open_mode & kCreatingModes);
}

void storage_publish(Storage* app, StorageEventType type) {
    const StorageEvent event = {.type = type};
    vesk_pubsub_publish(app->pubsub, &event);
}

// The path is used as given, without aliasing; storage_process_alias calls this with null fileinfo
// only to test whether a folder exists.
FS_Error storage_process_common_stat(Storage* app, VeskString* path, FileInfo* fileinfo) {
    FS_Error error;
    StorageData* volume = storage_get_data(app, path, &error);
    if(!volume) return error;
    return api(volume).common.stat(volume, cstr_storage_path(app, path), fileinfo);
}

FS_Error storage_process_common_mkdir(Storage* app, VeskString* path) {
    FS_Error error;
    StorageData* volume = storage_get_data(app, path, &error);
    if(!volume) return error;
    // The read-only test comes first, so a refused mkdir never calls storage_data_timestamp.
    if(storage_is_read_only(volume)) return FSE_DENIED;
    storage_data_timestamp(volume);
    return api(volume).common.mkdir(volume, cstr_storage_path(app, path));
}

// The rules every open shares: the resolved path (left in path_aliased) names a volume that is
// ready, and no other handle holds the same object. None, with the reason in the handle, else.
StorageData* storage_open_volume(Storage* app, File* file, const char* path, VeskThreadId thread_id) {
    // create_folders is true, so opening an app-data path first creates the app's folder if it is
    // missing.
    VeskString* resolved = resolve(app, path, thread_id, true);
    FS_Error error;
    StorageData* volume = storage_get_data(app, resolved, &error);
    if(!volume) {
        file->error_id = error;
    } else if(storage_path_already_open(resolved, volume)) {
        file->error_id = FSE_ALREADY_OPEN;
        volume = nullptr;
    }
    return volume;
}

/* Handlers, one per command */

using Handler = void (*)(Storage* app, SAData* data, SAReturn* ret);

void file_open(Storage* app, SAData* data, SAReturn* ret) {
    const SADataFOpen& args = data->fopen;
    File* file = args.file;
    // Starts as failure so every early return reports false, with the reason left in
    // file->error_id.
    ret->bool_value = false;
    StorageData* volume = storage_open_volume(app, file, args.path, args.thread_id);
    if(!volume) return;
    // path_aliased still holds the path resolved by storage_open_volume, because nothing in
    // between resolves again.
    VeskString* path = app->path_aliased;
    if(storage_open_changes_volume(args.access_mode, args.open_mode)) {
        if(storage_is_read_only(volume)) {
            file->error_id = FSE_DENIED;
            return;
        }
        storage_data_timestamp(volume);
    }
    // The entry is pushed before the backend open because the backend attaches its object to it; a
    // later close releases both whether or not the open worked.
    storage_push_storage_file(file, path, volume);
    ret->bool_value =
        api(volume).file.open(volume, file, cstr_storage_path(app, path), args.access_mode, args.open_mode);
}

void file_close(Storage* app, SAData* data, SAReturn* ret) {
    File* file = data->file.file;
    StorageData* volume = storage_get_storage_by_file(app, file);
    ret->bool_value = false;
    if(!volume) return;
    // The backend close runs before the pop because it finds its object through this entry.
    ret->bool_value = api(volume).file.close(volume, file);
    storage_pop_storage_file(file, volume);
    // The event is published after the pop, so listeners see the path no longer held.
    storage_publish(app, StorageEventTypeFileClose);
}

void file_read(Storage* app, SAData* data, SAReturn* ret) {
    const SADataFRead& args = data->fread;
    StorageData* volume = storage_get_storage_by_file(app, args.file);
    ret->uint16_value = 0;
    if(!volume) return;
    // The cast keeps the whole count, since a request asks for at most 65535 bytes.
    ret->uint16_value = static_cast<uint16_t>(api(volume).file.read(volume, args.file, args.buff, args.bytes_to_read));
}

void file_write(Storage* app, SAData* data, SAReturn* ret) {
    const SADataFWrite& args = data->fwrite;
    StorageData* volume = storage_get_storage_by_file(app, args.file);
    ret->uint16_value = 0;
    if(!volume) return;
    // Checked on every write, not only at open, because backup_read_only can make a volume
    // read-only while a handle is open.
    if(storage_is_read_only(volume)) {
        args.file->error_id = FSE_DENIED;
        return;
    }
    storage_data_timestamp(volume);
    ret->uint16_value =
        static_cast<uint16_t>(api(volume).file.write(volume, args.file, args.buff, args.bytes_to_write));
}

void file_seek(Storage* app, SAData* data, SAReturn* ret) {
    const SADataFSeek& args = data->fseek;
    StorageData* volume = storage_get_storage_by_file(app, args.file);
    // The && ensures the backend is not called when no volume holds the handle.
    ret->bool_value = volume && api(volume).file.seek(volume, args.file, args.offset, args.from_start);
}

// One body serves both tell and size; kHandlers picks the backend member through the template
// argument.
template <uint64_t (*const FS_File_Api::*query)(void*, File*)>
void file_query(Storage* app, SAData* data, SAReturn* ret) {
    File* file = data->file.file;
    StorageData* volume = storage_get_storage_by_file(app, file);
    ret->uint64_value = volume ? (api(volume).file.*query)(volume, file) : 0;
}

// Serves truncate and sync; both change the file, so the read-only and timestamp rules of write
// apply.
template <bool (*const FS_File_Api::*change)(void*, File*)>
void file_change(Storage* app, SAData* data, SAReturn* ret) {
    File* file = data->file.file;
    StorageData* volume = storage_get_storage_by_file(app, file);
    ret->bool_value = false;
    if(!volume) return;
    if(storage_is_read_only(volume)) {
        file->error_id = FSE_DENIED;
        return;
    }
    storage_data_timestamp(volume);
    ret->bool_value = (api(volume).file.*change)(volume, file);
}

void file_eof(Storage* app, SAData* data, SAReturn* ret) {
    File* file = data->file.file;
    StorageData* volume = storage_get_storage_by_file(app, file);
    ret->bool_value = volume && api(volume).file.eof(volume, file);
}

void dir_open(Storage* app, SAData* data, SAReturn* ret) {
    const SADataDOpen& args = data->dopen;
    File* file = args.file;
    ret->bool_value = false;
    StorageData* volume = storage_open_volume(app, file, args.path, args.thread_id);
    if(!volume) return;
    VeskString* path = app->path_aliased;
    // Directories share the files' list, so an open directory also blocks a second open or a
    // remove of the same path.
    storage_push_storage_file(file, path, volume);
    ret->bool_value = api(volume).dir.open(volume, file, cstr_storage_path(app, path));
}

void dir_close(Storage* app, SAData* data, SAReturn* ret) {
    File* file = data->file.file;
    StorageData* volume = storage_get_storage_by_file(app, file);
    ret->bool_value = false;
    if(!volume) return;
    ret->bool_value = api(volume).dir.close(volume, file);
    storage_pop_storage_file(file, volume);
    storage_publish(app, StorageEventTypeDirClose);
}

void dir_read(Storage* app, SAData* data, SAReturn* ret) {
    const SADataDRead& args = data->dread;
    StorageData* volume = storage_get_storage_by_file(app, args.file);
    ret->bool_value = volume && api(volume).dir.read(volume, args.file, args.fileinfo, args.name, args.name_length);
}

void dir_rewind(Storage* app, SAData* data, SAReturn* ret) {
    File* file = data->file.file;
    StorageData* volume = storage_get_storage_by_file(app, file);
    ret->bool_value = volume && api(volume).dir.rewind(volume, file);
}

void common_timestamp(Storage* app, SAData* data, SAReturn* ret) {
    const SADataCTimestamp& args = data->ctimestamp;
    VeskString* path = resolve(app, args.path, args.thread_id, false);
    // The volume check writes its error straight into the reply; the timestamp is written only
    // when the volume is ready and the pointer is not null.
    StorageData* volume = storage_get_data(app, path, &ret->error_value);
    if(volume && args.timestamp) *args.timestamp = storage_data_get_timestamp(volume);
}

void common_stat(Storage* app, SAData* data, SAReturn* ret) {
    const SADataCStat& args = data->cstat;
    VeskString* path = resolve(app, args.path, args.thread_id, false);
    ret->error_value = storage_process_common_stat(app, path, args.fileinfo);
}

void common_remove(Storage* app, SAData* data, SAReturn* ret) {
    const SADataPath& args = data->path;
    VeskString* path = resolve(app, args.path, args.thread_id, false);
    StorageData* volume = storage_get_data(app, path, &ret->error_value);
    if(!volume) return;
    // Tested before read-only, so a path that is in use reports FSE_ALREADY_OPEN even on a
    // read-only volume.
    if(storage_path_already_open(path, volume)) {
        ret->error_value = FSE_ALREADY_OPEN;
    } else if(storage_is_read_only(volume)) {
        ret->error_value = FSE_DENIED;
    } else {
        storage_data_timestamp(volume);
        ret->error_value = api(volume).common.remove(volume, cstr_storage_path(app, path));
    }
}

void common_mkdir(Storage* app, SAData* data, SAReturn* ret) {
    const SADataPath& args = data->path;
    // Resolves with create_folders true, so the app's own folder exists before the new folder goes
    // inside it.
    VeskString* path = resolve(app, args.path, args.thread_id, true);
    ret->error_value = storage_process_common_mkdir(app, path);
}

void common_fs_info(Storage* app, SAData* data, SAReturn* ret) {
    const SADataCFSInfo& args = data->cfsinfo;
    VeskString* path = resolve(app, args.fs_path, args.thread_id, false);
    ret->error_value = storage_process_common_fs_info(app, path, args.total_space, args.free_space, args.is_read_only);
}

template <FS_Error (*const FS_Storage_Api::*operation)(void*)>
void sd_volume_change(Storage* app, SAData* data, SAReturn* ret) {
    const SADataPath& args = data->path;
    // Serves format, unmount and mount, all of which change the volume as a whole.
    VeskString* path = resolve(app, args.path, args.thread_id, false);
    StorageData* volume = storage_get_data(app, path, &ret->error_value);
    if(!volume) return;
    if(storage_is_read_only(volume)) {
        ret->error_value = FSE_DENIED;
        return;
    }
    ret->error_value = (api(volume).storage.*operation)(volume);
    // The timestamp is taken after the operation, whether or not it succeeded.
    storage_data_timestamp(volume);
}

void sd_make_partitions(Storage* app, SAData* data, SAReturn* ret) {
    // The path is compared literally, without resolving, because partitioning rewrites the whole
    // card.
    if(strcmp(data->path.path, "/") != 0) {
        ret->error_value = FSE_INVALID_NAME;
        return;
    }
    // Every volume is rewritten, so a single read-only one refuses the whole request.
    for(StorageData& volume : app->storage) {
        if(storage_is_read_only(&volume)) {
            ret->error_value = FSE_DENIED;
            return;
        }
    }
    // Works on the card's drive directly, not through a volume's table.
    ret->error_value = storage_ext_mk_partitions();
    // Every volume is timestamped, even when partitioning failed.
    for(StorageData& volume : app->storage) {
        storage_data_timestamp(&volume);
    }
}

void sd_info(Storage* app, SAData* data, SAReturn* ret) {
    const SAInfo& args = data->sdinfo;
    VeskString* path = resolve(app, args.path, args.thread_id, false);
    StorageData* volume = storage_get_data(app, path, &ret->error_value);
    if(!volume) return;
    ret->error_value = api(volume).storage.info(volume, args.info);
    storage_data_timestamp(volume);
}

void sd_status(Storage* app, SAData* data, SAReturn* ret) {
    const SADataPath& args = data->path;
    VeskString* path = resolve(app, args.path, args.thread_id, false);
    storage_get_data(app, path, &ret->error_value);
}

void common_resolve_path(Storage* app, SAData* data, SAReturn* ret) {
    (void)ret;
    const SADataCResolvePath& args = data->cresolvepath;
    // Expands the caller's own string in place, creating the app folder if needed.
    storage_process_alias(app, args.path, args.thread_id, true);
}

void common_equivalent_path(Storage* app, SAData* data, SAReturn* ret) {
    const SADataCEquivPath& args = data->cequivpath;
    VeskString* paths[2] = {vesk_string_alloc_set_str(args.path1), vesk_string_alloc_set_str(args.path2)};
    for(VeskString* path : paths) {
        while(vesk_string_end_with_str(path, "/")) vesk_string_left(path, vesk_string_size(path) - 1);
        storage_process_alias(app, path, args.thread_id, false);
        storage_path_fold(path);
    }
    // Example: path1 "/ext/a" and path2 "/ext/a/b" become "/ext/a/" and "/ext/a/b/"; cutting path2
    // to 7 characters gives "/ext/a/", which matches. "/ext/ab" becomes "/ext/ab/", is cut to
    // "/ext/ab" and does not match.
    if(args.check_subdir) {
        vesk_string_cat_str(paths[0], "/");
        vesk_string_cat_str(paths[1], "/");
        if(vesk_string_size(paths[1]) > vesk_string_size(paths[0])) {
            vesk_string_left(paths[1], vesk_string_size(paths[0]));
        }
    }
    ret->bool_value = false;
    FS_Error error;
    StorageData* volume = storage_get_data(app, paths[0], &error);
    // Only path1's volume must be ready; both paths must lie on the same volume, and letter case
    // is then compared the way that volume's backend compares it.
    if(volume && storage_get_type_by_path(paths[0]) == storage_get_type_by_path(paths[1])) {
        ret->bool_value =
            api(volume).common.equivalent_path(vesk_string_get_cstr(paths[0]), vesk_string_get_cstr(paths[1]));
    }
    for(VeskString* path : paths) vesk_string_free(path);
}

void backup_read_only(Storage* app, SAData* data, SAReturn* ret) {
    // Sets the backup volume's flag directly, without checking that the volume is ready.
    storage_set_read_only(&app->storage[ST_BKP], data->readonly.readonly);
    ret->bool_value = true;
}

// Indexed by StorageCommand.
constexpr std::array<Handler, StorageCommandBackupReadOnly + 1> kHandlers{
    file_open,
    file_close,
    file_read,
    file_write,
    file_seek,
    file_query<&FS_File_Api::tell>,
    file_change<&FS_File_Api::truncate>,
    file_query<&FS_File_Api::size>,
    file_change<&FS_File_Api::sync>,
    file_eof,
    dir_open,
    dir_close,
    dir_read,
    dir_rewind,
    common_timestamp,
    common_stat,
    common_remove,
    common_mkdir,
    common_fs_info,
    sd_volume_change<&FS_Storage_Api::format>,
    sd_make_partitions,
    sd_volume_change<&FS_Storage_Api::unmount>,
    sd_info,
    sd_status,
    common_resolve_path,
    sd_volume_change<&FS_Storage_Api::mount>,
    common_equivalent_path,
    backup_read_only,
};

} // namespace

extern "C" {

// A path shorter than the root fails the strncmp tests; for example "/ex" differs from "/ext" at
// its terminator.
StorageType storage_get_type_by_path(VeskString* path) {
    const char* text = vesk_string_get_cstr(path);
    if(vesk_string_size(path) > kRootLength && text[kRootLength] != '/') return ST_MAX;
    if(strncmp(text, STORAGE_EXT_PATH_PREFIX, kRootLength) == 0) return ST_EXT;
    if(strncmp(text, STORAGE_BKP_PATH_PREFIX, kRootLength) == 0) return ST_BKP;
    return ST_MAX;
}

void storage_process_alias(Storage* app, VeskString* path, VeskThreadId thread_id, bool create_folders) {
    const char* appid = vesk_thread_get_appid(thread_id);
    if(vesk_string_start_with_str(path, STORAGE_APP_DATA_PATH_PREFIX)) {
        VeskString* app_folder = vesk_string_alloc_printf(APPS_DATA_PATH "/%s", appid);
        // Stat failing is taken to mean the folder is missing; apps_data is made first and then
        // the app folder, and mkdir errors such as the folder already existing are ignored.
        if(create_folders && storage_process_common_stat(app, app_folder, nullptr) != FSE_OK) {
            VeskString* apps_data = vesk_string_alloc_set_str(APPS_DATA_PATH);
            storage_process_common_mkdir(app, apps_data);
            storage_process_common_mkdir(app, app_folder);
            vesk_string_free(apps_data);
        }
        // Only the prefix is replaced, so the prefix followed by "/x" becomes APPS_DATA_PATH
        // "/<appid>/x".
        vesk_string_replace_at(path, 0, strlen(STORAGE_APP_DATA_PATH_PREFIX), vesk_string_get_cstr(app_folder));
        vesk_string_free(app_folder);
    } else if(vesk_string_start_with_str(path, STORAGE_APP_ASSETS_PATH_PREFIX)) {
        // Asset folders are never created here, only mapped.
        VeskString* app_folder = vesk_string_alloc_printf(APPS_ASSETS_PATH "/%s", appid);
        vesk_string_replace_at(path, 0, strlen(STORAGE_APP_ASSETS_PATH_PREFIX), vesk_string_get_cstr(app_folder));
        vesk_string_free(app_folder);
    }
}

FS_Error storage_process_common_fs_info(Storage* app, VeskString* path, uint64_t* total_space, uint64_t* free_space,
                                        bool* is_read_only) {
    FS_Error error;
    StorageData* volume = storage_get_data(app, path, &error);
    if(!volume) return error;
    // The read-only answer is written before the backend call, even if that call then fails.
    if(is_read_only) *is_read_only = storage_is_read_only(volume);
    return api(volume).common.fs_info(volume, cstr_storage_path(app, path), total_space, free_space);
}

void storage_process_message(Storage* app, StorageMessage* message) {
    // An unknown command runs no handler, but the lock is still set below, so the client is not
    // left waiting.
    if(message->command < kHandlers.size()) {
        kHandlers[message->command](app, message->data, message->return_data);
    }
    // The shared scratch strings are cleared before signalling, so no request's path carries over
    // into the next.
    vesk_string_reset(app->path_aliased);
    vesk_string_reset(app->path_storage);
    // After this the client may reuse or free data and return_data; nothing here touches them
    // afterwards.
    vesk_event_flag_set(message->lock, StorageRequestDoneFlag);
}

} // extern "C"
