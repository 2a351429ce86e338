#pragma once
// The storage service's own state: its two volumes, their open entries and the table of
// operations through which it reaches a volume's backend.

#include <stdbool.h>
#include <stdint.h>

#include <vesk/core/vesk_message_queue.h>
#include <vesk/core/vesk_pubsub.h>
#include <vesk/core/vesk_string.h>
#include <vesk/core/vesk_thread.h>

#include "filesystem_api_internal.h"
#include "storage_message.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STORAGE_QUEUE_LENGTH 8
#define STORAGE_PATH_RESERVE 256

typedef enum : uint8_t {
    ST_BKP = 0, // backup volume, "/bkp"
    ST_EXT = 1, // main volume, "/ext"
    ST_MAX = 2, // no volume
} StorageType;

typedef enum : uint8_t {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

typedef struct StorageData StorageData;

typedef struct {
    bool (*const open)(void* ctx, File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
    bool (*const close)(void* ctx, File* file);
    uint32_t (*const read)(void* ctx, File* file, void* buff, uint32_t bytes_to_read);
    uint32_t (*const write)(void* ctx, File* file, const void* buff, uint32_t bytes_to_write);
    bool (*const seek)(void* ctx, File* file, uint32_t offset, bool from_start);
    uint64_t (*const tell)(void* ctx, File* file);
    bool (*const truncate)(void* ctx, File* file);
    uint64_t (*const size)(void* ctx, File* file);
    bool (*const sync)(void* ctx, File* file);
    bool (*const eof)(void* ctx, File* file);
} FS_File_Api;

typedef struct {
    bool (*const open)(void* ctx, File* file, const char* path);
    bool (*const close)(void* ctx, File* file);
    bool (*const read)(void* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
    bool (*const rewind)(void* ctx, File* file);
} FS_Dir_Api;

typedef struct {
    FS_Error (*const stat)(void* ctx, const char* path, FileInfo* fileinfo);
    FS_Error (*const remove)(void* ctx, const char* path);
    FS_Error (*const mkdir)(void* ctx, const char* path);
    FS_Error (*const fs_info)(void* ctx, const char* fs_path, uint64_t* total_space, uint64_t* free_space);
    bool (*const equivalent_path)(const char* path1, const char* path2);
} FS_Common_Api;

typedef struct {
    FS_Error (*const mount)(void* ctx);
    FS_Error (*const unmount)(void* ctx);
    FS_Error (*const format)(void* ctx);
    FS_Error (*const info)(void* ctx, SDInfo* info);
    const char* (*const prefix)(void* ctx);
} FS_Storage_Api;

typedef struct {
    FS_File_Api file;
    FS_Dir_Api dir;
    FS_Common_Api common;
    FS_Storage_Api storage;
} FS_Api;

typedef struct {
    void (*tick)(StorageData* storage);
} StorageApi;

typedef struct StorageFile StorageFile;
struct StorageFile {
    StorageFile* next;
    File* file;
    void* file_data;  // the backend's object for this open file or directory
    VeskString* path; // virtual path after alias resolution
};

struct StorageData {
    const FS_Api* fs_api;
    StorageApi api;
    void* data; // the backend's volume context
    StorageStatus status;
    StorageFile* files; // open entries, newest first
    uint32_t timestamp; // RTC time of the last change
    bool read_only;
};

struct Storage {
    VeskMessageQueue* message_queue;
    StorageData storage[ST_MAX];
    VeskPubSub* pubsub;
    VeskString* path_aliased;
    VeskString* path_storage;
};

/* Service */

Storage* storage_app_alloc(void);
void storage_process_message(Storage* app, StorageMessage* message);
FS_Error storage_process_common_fs_info(Storage* app, VeskString* path, uint64_t* total_space, uint64_t* free_space,
                                        bool* is_read_only);
void storage_process_alias(Storage* app, VeskString* path, VeskThreadId thread_id, bool create_folders);
StorageType storage_get_type_by_path(VeskString* path);

/* What the service offers its backends */

void storage_data_init(StorageData* storage);
StorageStatus storage_data_status(StorageData* storage);
const char* storage_data_status_text(StorageData* storage);
void storage_data_timestamp(StorageData* storage);
uint32_t storage_data_get_timestamp(StorageData* storage);
void storage_set_read_only(StorageData* storage, bool read_only);
bool storage_is_read_only(StorageData* storage);

void storage_push_storage_file(File* file, VeskString* path, StorageData* storage);
bool storage_pop_storage_file(File* file, StorageData* storage);
bool storage_has_file(const File* file, StorageData* storage);
// Whether an entry holds a path that names the same object on this volume: the volume's
// own comparison after separators are folded the way the volume parses them.
bool storage_path_already_open(VeskString* path, StorageData* storage);
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage);
void* storage_get_storage_file_data(const File* file, StorageData* storage);

// The RTC time for volume timestamps.
uint32_t storage_clock_timestamp(void);

#ifdef __cplusplus
}
#endif
