/*
 * Defines the request record a client thread hands to the storage service: a command number, a
 * pointer to that command's arguments (one SAData member per command), a pointer to the slot that
 * receives the result, and an event flag to wait on. The service runs the command's handler, then
 * sets StorageRequestDoneFlag on the lock. Only after that flag is set are the result and any
 * out-pointers filled in. Each record holds only pointers, so the client's arguments, buffers and
 * result slot must stay alive until the flag is set.
 */
#pragma once
// The request record that crosses from a client thread to the storage service.

#include <stdbool.h>
#include <stdint.h>

#include <vesk/core/vesk_event_flag.h>
#include <vesk/core/vesk_string.h>
#include <vesk/core/vesk_thread.h>

#include "filesystem_api_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

// The bit of a request's lock that the service sets when the request is done.
#define StorageRequestDoneFlag (1U << 0)

// thread_id names the calling app, which decides where the app-data and app-assets aliases in path
// lead.
typedef struct {
    File* file;
    const char* path;
    FS_AccessMode access_mode;
    FS_OpenMode open_mode;
    VeskThreadId thread_id;
} SADataFOpen;

typedef struct {
    File* file;
    void* buff;
    // A uint16_t limits one read request to 65535 bytes; larger reads take several requests.
    uint16_t bytes_to_read;
} SADataFRead;

typedef struct {
    File* file;
    const void* buff;
    uint16_t bytes_to_write;
} SADataFWrite;

typedef struct {
    File* file;
    uint32_t offset;
    // When from_start is false, offset is added to the current position; it is unsigned, so it
    // only moves forward.
    bool from_start;
} SADataFSeek;

typedef struct {
    File* file;
    const char* path;
    VeskThreadId thread_id;
} SADataDOpen;

typedef struct {
    File* file;
    FileInfo* fileinfo;
    char* name;
    // The service copies at most name_length - 1 characters into name and always terminates it.
    uint16_t name_length;
} SADataDRead;

typedef struct {
    const char* path;
    // May be null, in which case the request only reports whether the volume is ready.
    uint32_t* timestamp;
    VeskThreadId thread_id;
} SADataCTimestamp;

typedef struct {
    const char* path;
    FileInfo* fileinfo;
    VeskThreadId thread_id;
} SADataCStat;

typedef struct {
    const char* fs_path;
    uint64_t* total_space;
    uint64_t* free_space;
    bool* is_read_only;
    VeskThreadId thread_id;
} SADataCFSInfo;

typedef struct {
    // Rewritten in place with the aliases expanded; no result field is set.
    VeskString* path;
    VeskThreadId thread_id;
} SADataCResolvePath;

typedef struct {
    const char* path1;
    const char* path2;
    // When true, the answer is whether path2 equals path1 or lies anywhere inside it.
    bool check_subdir;
    VeskThreadId thread_id;
} SADataCEquivPath;

typedef struct {
    uint32_t id;
} SADataError;

typedef struct {
    File* file;
} SADataFile;

typedef struct {
    const char* path;
    VeskThreadId thread_id;
} SADataPath;

typedef struct {
    const char* path;
    SDInfo* info;
    VeskThreadId thread_id;
} SAInfo;

typedef struct {
    bool readonly;
} SAReadOnly;

// Only the member that matches the message's command is read.
typedef union {
    SADataFOpen fopen;
    SADataFRead fread;
    SADataFWrite fwrite;
    SADataFSeek fseek;
    SADataDOpen dopen;
    SADataDRead dread;
    SADataCTimestamp ctimestamp;
    SADataCStat cstat;
    SADataCFSInfo cfsinfo;
    SADataCResolvePath cresolvepath;
    SADataCEquivPath cequivpath;
    SADataError error;
    SADataFile file;
    SADataPath path;
    SAInfo sdinfo;
    SAReadOnly readonly;
} SAData;

// Each command's handler writes one member: error_value for path and volume commands, bool_value
// for open, close and similar, uint16_value for read and write, uint64_value for tell and size.
typedef union {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
    const char* cstring_value;
} SAReturn;

// The values index the service's handler table, so their order must match it; a value past the
// last entry is ignored, but the request is still marked done.
typedef enum : uint8_t {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDUnmount = 21,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandSDMount = 25,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
} StorageCommand;

typedef struct {
    VeskEventFlag* lock;
    StorageCommand command;
    SAData* data;
    SAReturn* return_data;
} StorageMessage;

#ifdef __cplusplus
}
#endif
