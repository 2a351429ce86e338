#pragma once
// A file stream behind a 1024-byte cache, so that reading lines or small pieces costs one
// storage request per block rather than one per piece.

#include <storage.h>

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

Stream* buffered_file_stream_alloc(Storage* storage);
bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
// Writes pending data first; on failure the file stays open.
bool buffered_file_stream_close(Stream* stream);
// Writes pending data to the file.
bool buffered_file_stream_sync(Stream* stream);
FS_Error buffered_file_stream_get_error(Stream* stream);

#ifdef __cplusplus
}
#endif
