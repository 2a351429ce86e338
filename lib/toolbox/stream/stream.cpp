// The generic operations, and the text work built on them.

#include "stream_i.h"

#include <string.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_memmgr.h>

namespace {

// Line reading and character search look at the stream in steps of this many bytes.
constexpr size_t kStepSize = 32;
// Size of the heap buffer that stream_copy moves data through.
constexpr size_t kCopyBufferSize = 512;

// Checks that the stream is not null before dispatching to its table.
const StreamVTable& ops(Stream* stream) {
    vesk_check(stream);
    return *stream->vtable;
}

bool seek_forward_to_char(Stream* stream, char c) {
    // The byte under the position is stepped over first, so a match there is not found again.
    if(!stream_seek(stream, 1, StreamOffsetFromCurrent)) return false;
    uint8_t buffer[kStepSize];
    while(true) {
        memset(buffer, 0, sizeof(buffer));
        const size_t count = stream_read(stream, buffer, kStepSize);
        for(size_t i = 0; i < count; i++) {
            if(buffer[i] == static_cast<uint8_t>(c)) {
                // The read moved `count` bytes ahead, so stepping back count - i lands on the
                // match. Example: 32 read, match at 5 gives -27.
                return stream_seek(stream, static_cast<int32_t>(i) - static_cast<int32_t>(count),
                                   StreamOffsetFromCurrent);
            }
        }
        // A short read means the end of the stream or a failure; the caller restores the position.
        if(count < kStepSize) return false;
    }
}

// A stream that cannot be positioned is a read failure like any other: the search fails.
bool seek_backward_to_char(Stream* stream, char c) {
    size_t anchor = stream_tell(stream);
    uint8_t buffer[kStepSize];
    while(anchor > 0) {
        // Blocks are read backward, each ending where the previous one began, so the byte under
        // the start is never looked at. Example: from 70 the reads cover 38..69, then 6..37, then
        // 0..5. Scanning each block from its end finds the nearest match first.
        const size_t step = anchor < kStepSize ? anchor : kStepSize;
        anchor -= step;
        if(!stream_seek(stream, static_cast<int32_t>(anchor), StreamOffsetFromStart)) return false;
        const size_t count = stream_read(stream, buffer, step);
        for(size_t k = count; k-- > 0;) {
            if(buffer[k] == static_cast<uint8_t>(c)) {
                return stream_seek(stream, static_cast<int32_t>(anchor + k), StreamOffsetFromStart);
            }
        }
        if(count < kStepSize) return false;
    }
    return false;
}

} // namespace

extern "C" {

// Each generic operation forwards to the entry of the stream's own table.
void stream_free(Stream* stream) {
    ops(stream).free(stream);
}

void stream_clean(Stream* stream) {
    ops(stream).clean(stream);
}

bool stream_eof(Stream* stream) {
    return ops(stream).eof(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    return ops(stream).seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    return ops(stream).tell(stream);
}

size_t stream_size(Stream* stream) {
    return ops(stream).size(stream);
}

size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return ops(stream).write(stream, data, size);
}

size_t stream_read(Stream* stream, uint8_t* data, size_t size) {
    return ops(stream).read(stream, data, size);
}

bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context) {
    return ops(stream).delete_and_insert(stream, delete_size, write_callback, context);
}

bool stream_rewind(Stream* stream) {
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

bool stream_read_line(Stream* stream, VeskString* str_result) {
    vesk_check(str_result);
    vesk_string_reset(str_result);
    uint8_t buffer[kStepSize];
    bool line_end = false;
    while(!line_end) {
        const size_t count = stream_read(stream, buffer, kStepSize);
        if(count == 0) break;
        for(size_t i = 0; i < count; i++) {
            // Carriage returns are dropped wherever they appear in the line, not only just before
            // the line feed.
            if(buffer[i] == '\r') continue;
            if(buffer[i] == '\n') {
                // Give back what was read past the line feed.
                if(stream_seek(stream, static_cast<int32_t>(i) - static_cast<int32_t>(count) + 1,
                               StreamOffsetFromCurrent)) {
                    vesk_string_push_back(str_result, '\n');
                }
                line_end = true;
                break;
            }
            vesk_string_push_back(str_result, static_cast<char>(buffer[i]));
        }
    }
    // A final line without a feed is returned as it stands. The result is false only when nothing
    // was kept, so a trailing lone "\r" also gives false.
    return !vesk_string_empty(str_result);
}

bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction) {
    const size_t anchor = stream_tell(stream);
    bool found = false;
    if(direction == StreamDirectionForward) {
        found = seek_forward_to_char(stream, c);
    } else if(direction == StreamDirectionBackward) {
        found = seek_backward_to_char(stream, c);
    }
    // A failed search, including one with an unknown direction, puts the position back where it
    // started.
    if(!found) stream_seek(stream, static_cast<int32_t>(anchor), StreamOffsetFromStart);
    return found;
}

size_t stream_copy(Stream* stream_from, Stream* stream_to, size_t size) {
    auto* buffer = static_cast<uint8_t*>(malloc(kCopyBufferSize));
    size_t copied = 0;
    while(copied < size) {
        const size_t chunk = size - copied < kCopyBufferSize ? size - copied : kCopyBufferSize;
        // The copy stops at the first short read or write, and that partial chunk is not counted.
        // Example: 1200 bytes move as 512, 512 and 176.
        if(stream_read(stream_from, buffer, chunk) < chunk) break;
        if(stream_write(stream_to, buffer, chunk) < chunk) break;
        copied += chunk;
    }
    free(buffer);
    return copied;
}

} // extern "C"
