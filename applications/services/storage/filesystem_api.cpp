// Error texts and entry flags shared by every user of files.

#include <array>
#include <stddef.h>

#include <vesk/core/vesk_check.h>

#include "filesystem_api_defines.h"

namespace {

// Entries are indexed by the FS_Error value, so their order must match the enum from FSE_OK (0) to
// FSE_ALREADY_OPEN (9).
constexpr std::array kErrorTexts{
    "OK",
    "filesystem not ready",
    "file/dir already exist",
    "file/dir not exist",
    "invalid parameter",
    "access denied",
    "invalid name/path",
    "internal error",
    "function not implemented",
    "file is already open",
};

} // namespace

extern "C" {

const char* filesystem_api_error_get_desc(FS_Error error_id) {
    // FS_Error is unsigned, so every value from 10 up falls past the table.
    const size_t index = error_id;
    return index < kErrorTexts.size() ? kErrorTexts[index] : "unknown error";
}

bool file_info_is_dir(const FileInfo* file_info) {
    vesk_check(file_info);
    return (file_info->flags & FSF_DIRECTORY) != 0;
}

} // extern "C"
