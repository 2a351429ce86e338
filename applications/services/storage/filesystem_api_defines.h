#pragma once
// The shapes every user of files shares: access and open modes, error codes with their
// texts, and the information about one directory entry.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    FSAM_READ = 1,
    FSAM_WRITE = 2,
    FSAM_READ_WRITE = 3,
} FS_AccessMode;

typedef enum : uint8_t {
    FSOM_OPEN_EXISTING = 1,  // open only if the file exists
    FSOM_OPEN_ALWAYS = 2,    // open, creating the file if absent
    FSOM_OPEN_APPEND = 4,    // open or create, position at the end
    FSOM_CREATE_NEW = 8,     // create; fail if the file exists
    FSOM_CREATE_ALWAYS = 16, // create, truncating an existing file
} FS_OpenMode;

typedef enum : uint8_t {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error;

typedef enum : uint8_t {
    FSF_DIRECTORY = 1,
} FS_Flags;

typedef struct {
    uint8_t flags;
    uint64_t size;
} FileInfo;

// The text of an error; any value outside the table gives "unknown error".
const char* filesystem_api_error_get_desc(FS_Error error_id);

bool file_info_is_dir(const FileInfo* file_info);

#ifdef __cplusplus
}
#endif
