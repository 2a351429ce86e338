// The client side: each call fills a request on the caller's stack, hands it to the service's
// queue and sleeps on its own completion flag until the service has carried it out.

#include <stdio.h>
#include <string.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_log.h>
#include <vesk/core/vesk_memmgr.h>

#include "storage_i.h"

#define TAG "StorageApi"

namespace {

// Trace lines show pointers relative to the SRAM the image runs from.
constexpr uintptr_t kSramBase = 0x20000000;

// Subtracts the SRAM base for trace output only, so an object at 0x20001234 prints as 0x1234.
const void* sram_offset(const void* pointer) {
    return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(pointer) - kSramBase);
}

// Takes the integer form because a handle's file_id is stored as uintptr_t.
const void* sram_offset(uintptr_t address) {
    return reinterpret_cast<const void*>(address - kSramBase);
}

// The message, the result and the caller's SAData all live on the calling thread's stack. They
// stay valid because this function blocks until the service sets the done flag on the message's
// lock. Each call allocates its own flag, so several threads can have requests queued at once
// without waking each other. The result starts zeroed, so fields the service leaves unset read as
// zero or false.
SAReturn storage_request(Storage* storage, StorageCommand command, SAData* data) {
    vesk_check(storage);
    SAReturn ret = {};
    StorageMessage message = {
        .lock = vesk_event_flag_alloc(),
        .command = command,
        .data = data,
        .return_data = &ret,
    };
    // The wait has no timeout: the caller stays blocked while the queue, STORAGE_QUEUE_LENGTH
    // deep, is full.
    vesk_check(vesk_message_queue_put(storage->message_queue, &message, VeskWaitForever) == VeskStatusOk);
    vesk_event_flag_wait(message.lock, StorageRequestDoneFlag, VeskFlagWaitAny, VeskWaitForever);
    vesk_event_flag_free(message.lock);
    return ret;
}

// Handles from storage_file_alloc always carry their storage; this check catches a null or foreign
// handle before anything is queued.
Storage* storage_of(File* file) {
    vesk_check(file);
    vesk_check(file->storage);
    return file->storage;
}

// A request about a handle and nothing else.
SAReturn storage_file_request(File* file, StorageCommand command) {
    // Every other member of the union stays zeroed; only the handle travels with the command.
    SAData data = {};
    data.file.file = file;
    return storage_request(storage_of(file), command, &data);
}

// A request about a path and nothing else, on behalf of the calling thread.
FS_Error storage_path_request(Storage* storage, StorageCommand command, const char* path) {
    SAData data = {};
    // The caller's thread id goes with the path so that "/data" and "/assets" can be resolved for
    // the calling application and not for the service thread.
    data.path = {.path = path, .thread_id = vesk_thread_get_current_id()};
    return storage_request(storage, command, &data).error_value;
}

// Runs on the service thread for every event on the pubsub. Only file and directory closes set the
// bit; mount and unmount events do not.
void storage_close_event_callback(const void* message, void* context) {
    const auto* event = static_cast<const StorageEvent*>(message);
    if(event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        vesk_event_flag_set(static_cast<VeskEventFlag*>(context), StorageEventFlagFileClose);
    }
}

// Sends an open request again each time some handle closes, for as long as the path is held
// by another handle.
bool storage_open_waiting(File* file, StorageCommand command, SAData* data) {
    // The subscription is made before the first attempt. A close that happens between a refused
    // attempt and the wait below still sets the flag, so the wait returns at once and does not
    // miss it.
    Storage* storage = storage_of(file);
    VeskEventFlag* flag = vesk_event_flag_alloc();
    VeskPubSubSubscription* subscription = vesk_pubsub_subscribe(storage->pubsub, storage_close_event_callback, flag);
    bool result;
    while(true) {
        // The handle is marked as the kind being opened on every attempt, before the request is
        // sent.
        file->type = command == StorageCommandDirOpen ? FileTypeOpenDir : FileTypeOpenFile;
        result = storage_request(storage, command, data).bool_value;
        // error_id is written into the handle by the service. Any error other than
        // FSE_ALREADY_OPEN ends the loop. A close of any entry on the storage wakes the loop, so
        // the request is simply retried until the path is free.
        if(result || file->error_id != FSE_ALREADY_OPEN) break;
        vesk_event_flag_wait(flag, StorageEventFlagFileClose, VeskFlagWaitAny, VeskWaitForever);
    }
    vesk_pubsub_unsubscribe(storage->pubsub, subscription);
    vesk_event_flag_free(flag);
    return result;
}

// Reads or writes in requests of at most 65535 bytes.
template <typename Chunk>
size_t storage_transfer(File* file, size_t count, Chunk chunk) {
    // Chunks are at most UINT16_MAX bytes because the per-request size and the returned count are
    // 16-bit. For count 100000 the first request asks for 65535 and the second for 34465. A count
    // of 0 sends no request and returns 0.
    size_t total = 0;
    while(total < count) {
        const size_t size = count - total < UINT16_MAX ? count - total : UINT16_MAX;
        const size_t moved = chunk(total, static_cast<uint16_t>(size));
        total += moved;
        // A short chunk or an error on the handle stops the loop. The caller gets the bytes moved
        // so far and can check storage_file_get_error for the reason.
        if(file->error_id != FSE_OK || moved < size) break;
    }
    return total;
}

// A handle is closed the way it was opened.
void storage_close_if_open(File* file) {
    // The stored type decides between a directory close and a file close, because the service is
    // sent a different command for each.
    if(!storage_file_is_open(file)) return;
    if(storage_file_is_dir(file)) {
        storage_dir_close(file);
    } else {
        storage_file_close(file);
    }
}

} // namespace

extern "C" {

// Only type and storage are set here; the handle is recorded as closed, so the first open does not
// try to close it.
File* storage_file_alloc(Storage* storage) {
    vesk_check(storage);
    auto* file = static_cast<File*>(malloc(sizeof(File)));
    file->type = FileTypeClosed;
    file->storage = storage;
    VESK_LOG_T(TAG, "File/Dir %p alloc", sram_offset(file));
    return file;
}

void storage_file_free(File* file) {
    // Closing first means no open entry of the service still lists this handle after its memory is
    // released.
    storage_close_if_open(file);
    VESK_LOG_T(TAG, "File/Dir %p free", sram_offset(file));
    free(file);
}

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    // Reusing an open handle for another path closes the old entry first, so one handle never
    // holds two entries.
    storage_close_if_open(file);
    SAData data = {};
    data.fopen = {
        .file = file,
        .path = path,
        .access_mode = access_mode,
        .open_mode = open_mode,
        .thread_id = vesk_thread_get_current_id(),
    };
    // Blocks for as long as another handle holds the same path.
    const bool result = storage_open_waiting(file, StorageCommandFileOpen, &data);
    VESK_LOG_T(TAG, "File %p - %p open (%s)", sram_offset(file), sram_offset(file->file_id), path);
    return result;
}

bool storage_file_close(File* file) {
    const bool result = storage_file_request(file, StorageCommandFileClose).bool_value;
    VESK_LOG_T(TAG, "File %p - %p closed", sram_offset(file), sram_offset(file->file_id));
    // The handle is marked closed whatever the service answered, so it can be opened again even
    // after a failed close.
    file->type = FileTypeClosed;
    return result;
}

size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    Storage* storage = storage_of(file);
    // The lambda advances through the caller's buffer by the bytes already moved, so each chunk
    // lands right after the previous one.
    return storage_transfer(file, bytes_to_read, [&](size_t offset, uint16_t size) -> size_t {
        SAData data = {};
        data.fread = {.file = file, .buff = static_cast<uint8_t*>(buff) + offset, .bytes_to_read = size};
        return storage_request(storage, StorageCommandFileRead, &data).uint16_value;
    });
}

size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    Storage* storage = storage_of(file);
    return storage_transfer(file, bytes_to_write, [&](size_t offset, uint16_t size) -> size_t {
        SAData data = {};
        // Same chunking as reading; a full volume or an error shows up as a short count that ends
        // the loop.
        data.fwrite = {.file = file, .buff = static_cast<const uint8_t*>(buff) + offset, .bytes_to_write = size};
        return storage_request(storage, StorageCommandFileWrite, &data).uint16_value;
    });
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    SAData data = {};
    // offset is 32-bit, so one seek reaches at most UINT32_MAX bytes from where it starts.
    data.fseek = {.file = file, .offset = offset, .from_start = from_start};
    return storage_request(storage_of(file), StorageCommandFileSeek, &data).bool_value;
}

uint64_t storage_file_tell(File* file) {
    return storage_file_request(file, StorageCommandFileTell).uint64_value;
}

bool storage_file_truncate(File* file) {
    return storage_file_request(file, StorageCommandFileTruncate).bool_value;
}

uint64_t storage_file_size(File* file) {
    return storage_file_request(file, StorageCommandFileSize).uint64_value;
}

bool storage_file_sync(File* file) {
    return storage_file_request(file, StorageCommandFileSync).bool_value;
}

bool storage_file_eof(File* file) {
    return storage_file_request(file, StorageCommandFileEof).bool_value;
}

// Reads only the local type and sends no request.
bool storage_file_is_open(File* file) {
    vesk_check(file);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    vesk_check(file);
    return file->type == FileTypeOpenDir;
}

// Returns the result of the last request on this handle, as the service recorded it.
FS_Error storage_file_get_error(File* file) {
    vesk_check(file);
    return file->error_id;
}

int32_t storage_file_get_internal_error(File* file) {
    vesk_check(file);
    return file->internal_error_id;
}

const char* storage_file_get_error_desc(File* file) {
    return filesystem_api_error_get_desc(storage_file_get_error(file));
}

bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo fileinfo;
    // Any failure of the stat, whether missing path, volume not ready or bad name, gives false, as
    // does a directory.
    return storage_common_stat(storage, path, &fileinfo) == FSE_OK && !file_info_is_dir(&fileinfo);
}

bool storage_dir_open(File* file, const char* path) {
    // Follows the same close-then-wait-for-free-path order as storage_file_open.
    storage_close_if_open(file);
    SAData data = {};
    data.dopen = {.file = file, .path = path, .thread_id = vesk_thread_get_current_id()};
    const bool result = storage_open_waiting(file, StorageCommandDirOpen, &data);
    VESK_LOG_T(TAG, "Dir %p - %p open (%s)", sram_offset(file), sram_offset(file->file_id), path);
    return result;
}

bool storage_dir_close(File* file) {
    const bool result = storage_file_request(file, StorageCommandDirClose).bool_value;
    VESK_LOG_T(TAG, "Dir %p - %p closed", sram_offset(file), sram_offset(file->file_id));
    file->type = FileTypeClosed;
    return result;
}

bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    SAData data = {};
    // Both output pointers are passed through unchanged, which is why either may be null.
    data.dread = {.file = file, .fileinfo = fileinfo, .name = name, .name_length = name_length};
    return storage_request(storage_of(file), StorageCommandDirRead, &data).bool_value;
}

bool storage_dir_rewind(File* file) {
    return storage_file_request(file, StorageCommandDirRewind).bool_value;
}

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    SAData data = {};
    // The service writes the result through the timestamp pointer before this call returns,
    // because the caller waits for it.
    data.ctimestamp = {.path = path, .timestamp = timestamp, .thread_id = vesk_thread_get_current_id()};
    return storage_request(storage, StorageCommandCommonTimestamp, &data).error_value;
}

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    SAData data = {};
    data.cstat = {.path = path, .fileinfo = fileinfo, .thread_id = vesk_thread_get_current_id()};
    return storage_request(storage, StorageCommandCommonStat, &data).error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandCommonMkDir, path);
}

FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space,
                                bool* is_read_only) {
    SAData data = {};
    data.cfsinfo = {
        .fs_path = fs_path,
        .total_space = total_space,
        .free_space = free_space,
        .is_read_only = is_read_only,
        .thread_id = vesk_thread_get_current_id(),
    };
    return storage_request(storage, StorageCommandCommonFSInfo, &data).error_value;
}

// The service rewrites the given string in place. The returned status is not passed on, so the
// caller sees only the changed path.
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, VeskString* path) {
    vesk_check(path);
    SAData data = {};
    data.cresolvepath = {.path = path, .thread_id = vesk_thread_get_current_id()};
    storage_request(storage, StorageCommandCommonResolvePath, &data);
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2, bool check_subdir) {
    SAData data = {};
    data.cequivpath = {
        .path1 = path1,
        .path2 = path2,
        .check_subdir = check_subdir,
        .thread_id = vesk_thread_get_current_id(),
    };
    // Both paths are sent with the caller's thread id, so aliases in either one resolve for the
    // calling application.
    return storage_request(storage, StorageCommandCommonEquivalentPath, &data).bool_value;
}

bool storage_simply_mkdir(Storage* storage, const char* path) {
    const FS_Error result = storage_common_mkdir(storage, path);
    return result == FSE_OK || result == FSE_EXIST;
}

// Stats each candidate name until one is missing. For dirname "/ext/x", filename "log" and
// extension ".txt": if "/ext/x/log.txt" exists and "/ext/x/log1.txt" does not, count ends at 1 and
// the result is "log1". When max_len is not greater than the length of filename, the bare filename
// is returned even if it is taken.
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename, const char* fileextension,
                               VeskString* nextfilename, uint8_t max_len) {
    vesk_check(nextfilename);
    VeskString* candidate = vesk_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint16_t count = 0;
    // A null fileinfo is accepted here, since only the existence of the path matters.
    while(storage_common_stat(storage, vesk_string_get_cstr(candidate), nullptr) == FSE_OK) {
        count++;
        vesk_string_printf(candidate, "%s/%s%d%s", dirname, filename, count, fileextension);
    }
    if(count != 0 && max_len > strlen(filename)) {
        vesk_string_printf(nextfilename, "%s%d", filename, count);
    } else {
        vesk_string_printf(nextfilename, "%s", filename);
    }
    vesk_string_free(candidate);
}

const char* storage_error_get_desc(FS_Error error_id) {
    return filesystem_api_error_get_desc(error_id);
}

// Each of these volume commands carries only a path and the caller's thread id.
FS_Error storage_sd_format(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandSDFormat, path);
}

FS_Error storage_sd_unmount(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandSDUnmount, path);
}

FS_Error storage_sd_mount(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandSDMount, path);
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    vesk_check(info);
    SAData data = {};
    data.sdinfo = {.path = path, .info = info, .thread_id = vesk_thread_get_current_id()};
    return storage_request(storage, StorageCommandSDInfo, &data).error_value;
}

FS_Error storage_sd_status(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandSDStatus, path);
}

FS_Error storage_sd_make_partitions(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandSDMakePartitions, path);
}

// No path or thread id is sent; the command always concerns the backup volume.
bool storage_backup_set_read_only(Storage* storage, bool read_only) {
    SAData data = {};
    data.readonly.readonly = read_only;
    return storage_request(storage, StorageCommandBackupReadOnly, &data).bool_value;
}

} // extern "C"
