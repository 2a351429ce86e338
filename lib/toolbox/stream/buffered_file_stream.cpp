// Buffered file stream. The cache is either read-ahead (the file stands at the end of the
// cached block) or pending writes (the file stands at the start of the cached block); a write
// after reading first gives the unread bytes back, a read after writing first flushes.

#include "buffered_file_stream.h"

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_memmgr.h>

#include "file_stream.h"
#include "stream_cache.h"
#include "stream_i.h"

namespace {

// stream_base must stay the first member: the Stream pointer handed out is cast straight back to
// the whole struct.
struct BufferedFileStream {
    Stream stream_base;
    Stream* file_stream;
    StreamCache* cache;
    bool sync_pending; // the cache holds written data not yet in the file
};

extern const StreamVTable buffered_file_stream_vtable;

// Only the public entry points use this checked cast; self() below skips the check because the
// vtable functions are reached only through this stream's own table.
BufferedFileStream* buffered_cast(Stream* stream) {
    vesk_check(stream);
    vesk_check(stream->vtable == &buffered_file_stream_vtable);
    return reinterpret_cast<BufferedFileStream*>(stream);
}

BufferedFileStream* self(Stream* stream) {
    return reinterpret_cast<BufferedFileStream*>(stream);
}

// Writes the pending block; afterwards the file stands at the logical position.
bool buffered_flush(BufferedFileStream* stream) {
    // Writing the block always leaves the file at the block end, so the bytes lying after the
    // logical position are counted to step back over them. Example: 100 cached bytes with the
    // cursor moved back to 40 write all 100, then seek -60.
    const size_t back = stream_cache_size(stream->cache) - stream_cache_pos(stream->cache);
    bool success = stream_cache_flush(stream->cache, stream->file_stream);
    if(success && back > 0) {
        success = stream_seek(stream->file_stream, -static_cast<int32_t>(back), StreamOffsetFromCurrent);
    }
    // Cleared even on failure, because stream_cache_flush empties the cache whether or not the
    // write completed.
    stream->sync_pending = false;
    return success;
}

// Gives the read-ahead back to the file; afterwards the file stands at the logical position.
bool buffered_unread(BufferedFileStream* stream) {
    bool success = true;
    const size_t size = stream_cache_size(stream->cache);
    const size_t position = stream_cache_pos(stream->cache);
    // In read-ahead mode the file stands `size` bytes past the block start while the logical
    // position is `position` bytes past it. Example: size 1024, position 300 seeks -724. Nothing
    // moves when the block is fully read or empty.
    if(size > 0 && position < size) {
        success = stream_seek(stream->file_stream, static_cast<int32_t>(position) - static_cast<int32_t>(size),
                              StreamOffsetFromCurrent);
    }
    stream_cache_drop(stream->cache);
    return success;
}

bool buffered_settle(BufferedFileStream* stream) {
    // Either branch ends with an empty cache and the file at the logical position, so the file
    // stream can then be used directly.
    return stream->sync_pending ? buffered_flush(stream) : buffered_unread(stream);
}

bool buffered_file_stream_sync_pending(BufferedFileStream* stream) {
    return stream->sync_pending ? buffered_flush(stream) : true;
}

void buffered_file_stream_free(Stream* base) {
    BufferedFileStream* stream = self(base);
    // Pending bytes are written before the file stream and the cache are released.
    buffered_file_stream_sync_pending(stream);
    stream_free(stream->file_stream);
    stream_cache_free(stream->cache);
    free(stream);
}

size_t buffered_file_stream_tell(Stream* base) {
    BufferedFileStream* stream = self(base);
    const size_t file_position = stream_tell(stream->file_stream);
    const size_t position = stream_cache_pos(stream->cache);
    // Example in read mode: file at 2048 after filling a 1024-byte block, cursor at 100, gives
    // 2048 + 100 - 1024 = 1124. In write mode the file sits at the block start, so the cursor is
    // simply added.
    return stream->sync_pending ? file_position + position
                                : file_position + position - stream_cache_size(stream->cache);
}

size_t buffered_file_stream_size(Stream* base) {
    BufferedFileStream* stream = self(base);
    if(!stream->sync_pending) return stream_size(stream->file_stream);
    const size_t file_position = stream_tell(stream->file_stream);
    const size_t file_size = stream_size(stream->file_stream);
    const size_t cached = stream_cache_size(stream->cache);
    // A pending block can reach past the file's end. Example: file size 500, file at 400, 300
    // cached gives 700. A block that ends inside the file leaves the size unchanged.
    return file_size - file_position < cached ? file_position + cached : file_size;
}

bool buffered_file_stream_eof(Stream* base) {
    BufferedFileStream* stream = self(base);
    if(stream->sync_pending) return buffered_file_stream_tell(base) == buffered_file_stream_size(base);
    return stream_eof(stream->file_stream) && stream_cache_at_end(stream->cache);
}

bool buffered_file_stream_seek(Stream* base, int32_t offset, StreamOffset offset_type) {
    BufferedFileStream* stream = self(base);
    if(offset_type == StreamOffsetFromCurrent) {
        // The cache moves as far as it can and reports how far it moved; only the remainder
        // reaches the file. A seek that stays inside the block makes no storage call.
        offset -= stream_cache_seek(stream->cache, offset);
        if(offset == 0) return true;
    }
    if(stream->sync_pending) {
        if(!buffered_flush(stream)) return false;
    } else {
        // Read-ahead: the file stands at the end of the block being dropped.
        if(offset_type == StreamOffsetFromCurrent && offset < 0) {
            // A negative remainder means the cursor has reached the block start, while the file
            // stands at the block end. Example: cursor 10 in a 1024-byte block, seek -30: the
            // cache moves -10, and the file seeks -20 - 1024 = -1044. A positive remainder leaves
            // the cursor at the block end, where the file already stands.
            offset -= static_cast<int32_t>(stream_cache_size(stream->cache));
        }
        stream_cache_drop(stream->cache);
    }
    return stream_seek(stream->file_stream, offset, offset_type);
}

void buffered_file_stream_clean(Stream* base) {
    BufferedFileStream* stream = self(base);
    // Pending bytes are discarded rather than written, since the file is emptied right after.
    stream->sync_pending = false;
    stream_cache_drop(stream->cache);
    stream_clean(stream->file_stream);
}

size_t buffered_file_stream_write(Stream* base, const uint8_t* data, size_t size) {
    BufferedFileStream* stream = self(base);
    // The read-ahead is given back first so that the file stands at the logical position, where
    // the pending block will later be written.
    if(!stream->sync_pending && !buffered_unread(stream)) return 0;
    size_t written = 0;
    // The cache fills up to its capacity and is written out each time it is full. Example with an
    // empty 1024-byte cache and 3000 bytes: two full blocks are flushed and 952 bytes stay
    // pending. sync_pending is cleared before each flush because the flush empties the cache.
    while(true) {
        stream->sync_pending = true;
        written += stream_cache_write(stream->cache, data + written, size - written);
        if(written == size) break;
        stream->sync_pending = false;
        if(!stream_cache_flush(stream->cache, stream->file_stream)) break;
    }
    return written;
}

size_t buffered_file_stream_read(Stream* base, uint8_t* data, size_t size) {
    BufferedFileStream* stream = self(base);
    size_t delivered = 0;
    while(true) {
        // Cached bytes are served first. Pending writes are flushed before refilling, so the
        // refill reads from just after them. A fill of 0 bytes (end of file or failure) ends the
        // loop with a short count.
        delivered += stream_cache_read(stream->cache, data + delivered, size - delivered);
        if(delivered == size) break;
        if(stream->sync_pending && !buffered_flush(stream)) break;
        if(stream_cache_fill(stream->cache, stream->file_stream) == 0) break;
    }
    return delivered;
}

bool buffered_file_stream_delete_and_insert(Stream* base, size_t delete_size, StreamWriteCB write_callback,
                                            const void* context) {
    BufferedFileStream* stream = self(base);
    // The file stream works on the file directly, so the cache must be empty and the file at the
    // logical position before the call.
    if(!buffered_settle(stream)) return false;
    return stream_delete_and_insert(stream->file_stream, delete_size, write_callback, context);
}

const StreamVTable buffered_file_stream_vtable = {
    .free = buffered_file_stream_free,
    .eof = buffered_file_stream_eof,
    .clean = buffered_file_stream_clean,
    .seek = buffered_file_stream_seek,
    .tell = buffered_file_stream_tell,
    .size = buffered_file_stream_size,
    .write = buffered_file_stream_write,
    .read = buffered_file_stream_read,
    .delete_and_insert = buffered_file_stream_delete_and_insert,
};

} // namespace

extern "C" {

// The stream starts in read mode with an empty cache; no file is open until
// buffered_file_stream_open.
Stream* buffered_file_stream_alloc(Storage* storage) {
    auto* stream = static_cast<BufferedFileStream*>(malloc(sizeof(BufferedFileStream)));
    stream->stream_base.vtable = &buffered_file_stream_vtable;
    stream->file_stream = file_stream_alloc(storage);
    stream->cache = stream_cache_alloc();
    stream->sync_pending = false;
    return &stream->stream_base;
}

bool buffered_file_stream_open(Stream* base, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    BufferedFileStream* stream = buffered_cast(base);
    // Whatever the cache held belongs to the file opened before.
    buffered_file_stream_sync_pending(stream);
    // Syncing only handles pending writes; any read-ahead from the previous file is dropped here.
    stream_cache_drop(stream->cache);
    return file_stream_open(stream->file_stream, path, access_mode, open_mode);
}

bool buffered_file_stream_close(Stream* base) {
    BufferedFileStream* stream = buffered_cast(base);
    if(!buffered_settle(stream)) return false;
    return file_stream_close(stream->file_stream);
}

bool buffered_file_stream_sync(Stream* base) {
    return buffered_file_stream_sync_pending(buffered_cast(base));
}

FS_Error buffered_file_stream_get_error(Stream* base) {
    return file_stream_get_error(buffered_cast(base)->file_stream);
}

} // extern "C"
