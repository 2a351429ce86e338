#pragma once
// The handle of one open file or directory, as the service and its backends see it.

#include <stdint.h>

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType;

struct File {
    uintptr_t file_id; // the service's identity of the open entry; meaningless while closed
    FileType type;
    FS_Error error_id;         // result of the last operation on the handle
    int32_t internal_error_id; // the backend's own result code of its last call
    Storage* storage;
};

#ifdef __cplusplus
}
#endif
