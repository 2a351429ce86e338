#pragma once
// Files and directories on the SD card, for any thread: every call becomes one request that
// the storage service carries out while the caller waits.
//
// Paths are absolute virtual paths under "/ext" (main volume), "/bkp" (backup volume,
// read-only after start), "/data" (the calling application's own folder on "/ext") and
// "/assets" (the application's resources on "/ext").

#include <stddef.h>
#include <stdint.h>

#include <vesk/core/vesk_pubsub.h>
#include <vesk/core/vesk_string.h>

#include "filesystem_api_defines.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STORAGE "storage"

#define STORAGE_EXT_PATH_PREFIX "/ext"
#define STORAGE_BKP_PATH_PREFIX "/bkp"
#define STORAGE_APP_DATA_PATH_PREFIX "/data"
#define STORAGE_APP_ASSETS_PATH_PREFIX "/assets"

typedef struct Storage Storage;
typedef struct File File;

typedef enum : uint8_t {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;

typedef struct {
    StorageEventType type;
} StorageEvent;

// The event-flag bit that an open waiting for another holder's close listens on.
#define StorageEventFlagFileClose (1U << 0)

typedef enum : uint8_t {
    FST_UNKNOWN = 0,
    FST_FAT12 = 1,
    FST_FAT16 = 2,
    FST_FAT32 = 3,
    FST_EXFAT = 4,
} SDFsType;

typedef struct {
    SDFsType fs_type;
    uint32_t kb_total;
    uint32_t kb_free;
    uint16_t cluster_size; // sectors per cluster
    uint16_t sector_size;  // bytes per sector
    char label[34];
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SDInfo;

// The storage service's thread body ("StorageSrv", appid "storage"); never returns.
int32_t storage_srv(void* p);

// The service's close events (StorageEvent); subscribers run on the service thread.
VeskPubSub* storage_get_pubsub(Storage* storage);

/* Files */

File* storage_file_alloc(Storage* storage);
// Closes the handle first when it is open.
void storage_file_free(File* file);
// A handle that is still open is closed first. Waits while another handle holds the same path.
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool storage_file_close(File* file);
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read);
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write);
// from_start false moves forward from the current position; moving back takes an absolute seek.
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
// Cuts the file at the current position.
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
bool storage_file_sync(File* file);
bool storage_file_eof(File* file);
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
FS_Error storage_file_get_error(File* file);
// The backend's own result code of the last call on the handle.
int32_t storage_file_get_internal_error(File* file);
const char* storage_file_get_error_desc(File* file);
// True when the path names a file (not a directory).
bool storage_file_exists(Storage* storage, const char* path);

/* Directories */

bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
// The next entry; false at the end (error FSE_NOT_EXIST). The name is cut to name_length
// bytes including its terminator. Either output may be null.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
bool storage_dir_rewind(File* file);

/* Paths */

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
// `fileinfo` may be null.
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
FS_Error storage_common_remove(Storage* storage, const char* path);
FS_Error storage_common_mkdir(Storage* storage, const char* path);
// Either size pointer and `is_read_only` may be null.
FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space,
                                bool* is_read_only);
// Resolves "/data" and "/assets" in place for the calling application (creating its folder).
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, VeskString* path);
// Whether two paths name the same object (check_subdir: whether path2 lies inside path1).
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2, bool check_subdir);
// True for a new or an existing directory.
bool storage_simply_mkdir(Storage* storage, const char* path);
// A free name "filename", "filename1", ... in dirname (without directory or extension).
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename, const char* fileextension,
                               VeskString* nextfilename, uint8_t max_len);

const char* storage_error_get_desc(FS_Error error_id);

/* Volumes */

FS_Error storage_sd_format(Storage* storage, const char* path);
FS_Error storage_sd_unmount(Storage* storage, const char* path);
FS_Error storage_sd_mount(Storage* storage, const char* path);
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
FS_Error storage_sd_status(Storage* storage, const char* path);
// Rewrites the card's partition table and formats both volumes; `path` must be "/".
FS_Error storage_sd_make_partitions(Storage* storage, const char* path);
// Sets whether the backup volume refuses changes; returns the service's answer.
bool storage_backup_set_read_only(Storage* storage, bool read_only);

#ifdef __cplusplus
}
#endif
