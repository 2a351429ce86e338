#pragma once
// A byte sequence with a current position behind a table of operations, so that text work
// (lines, searching, copying, inserting) is written once for every kind of stream.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <vesk/core/vesk_string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Stream Stream;

typedef enum {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

typedef enum {
    StreamDirectionForward = 0,
    StreamDirectionBackward = 1,
} StreamDirection;

// Writes the bytes to be inserted into `stream`.
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

void stream_free(Stream* stream);
// Empties the stream.
void stream_clean(Stream* stream);
bool stream_eof(Stream* stream);
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t stream_read(Stream* stream, uint8_t* data, size_t size);
// Replaces delete_size bytes at the position by what `write_callback` (may be null) writes;
// the stream ends just after the inserted bytes.
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context);

bool stream_rewind(Stream* stream);
// The next line, its line feed included, carriage returns dropped; false at the end.
bool stream_read_line(Stream* stream, VeskString* str_result);
// Moves to the nearest `c` after (forward) or before (backward) the position, not counting
// the byte under it; when there is none, or the stream fails, the position stays.
bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction);
// Copies up to `size` bytes from the position of one stream to the other; the bytes copied.
size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size);

#ifdef __cplusplus
}
#endif
