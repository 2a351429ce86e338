// The block cache of buffered streams.

#include "stream_cache.h"

#include <string.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_memmgr.h>

// data_size counts the valid bytes, whether read in or written; position is the cursor within
// them.
struct StreamCache {
    uint8_t data[STREAM_CACHE_SIZE];
    size_t data_size;
    size_t position; // never past data_size
};

namespace {

void check_position(const StreamCache* cache) {
    vesk_assert(cache->position <= cache->data_size);
}

} // namespace

extern "C" {

StreamCache* stream_cache_alloc(void) {
    return static_cast<StreamCache*>(malloc(sizeof(StreamCache)));
}

void stream_cache_free(StreamCache* cache) {
    vesk_assert(cache);
    stream_cache_drop(cache);
    free(cache);
}

void stream_cache_drop(StreamCache* cache) {
    cache->data_size = 0;
    cache->position = 0;
}

bool stream_cache_at_end(StreamCache* cache) {
    check_position(cache);
    return cache->position == cache->data_size;
}

size_t stream_cache_size(StreamCache* cache) {
    return cache->data_size;
}

size_t stream_cache_pos(StreamCache* cache) {
    return cache->position;
}

// The whole cache is replaced by up to STREAM_CACHE_SIZE bytes read from the stream's position,
// with the cursor at the start. A return of 0 means nothing was read.
size_t stream_cache_fill(StreamCache* cache, Stream* stream) {
    cache->data_size = stream_read(stream, cache->data, STREAM_CACHE_SIZE);
    cache->position = 0;
    return cache->data_size;
}

bool stream_cache_flush(StreamCache* cache, Stream* stream) {
    // All data_size bytes are written regardless of the cursor, and the cache is emptied even on a
    // short write. The result is true only if the full block went out.
    const bool complete = stream_write(stream, cache->data, cache->data_size) == cache->data_size;
    stream_cache_drop(cache);
    return complete;
}

size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size) {
    check_position(cache);
    const size_t available = cache->data_size - cache->position;
    const size_t count = size < available ? size : available;
    memcpy(data, cache->data + cache->position, count);
    cache->position += count;
    return count;
}

// Writing overwrites at the cursor, limited by the space left before capacity. data_size grows
// only past its old end, so bytes after the cursor survive. Example: data_size 100, position 40,
// writing 20 gives position 60 with data_size still 100.
size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size) {
    check_position(cache);
    const size_t room = STREAM_CACHE_SIZE - cache->position;
    const size_t count = size < room ? size : room;
    memcpy(cache->data + cache->position, data, count);
    cache->position += count;
    if(cache->position > cache->data_size) cache->data_size = cache->position;
    return count;
}

int32_t stream_cache_seek(StreamCache* cache, int32_t offset) {
    check_position(cache);
    int32_t moved;
    if(offset >= 0) {
        const size_t ahead = cache->data_size - cache->position;
        // Forward movement is clamped to the valid bytes ahead and backward movement to the start,
        // and the result tells the caller what is left over. Example: data_size 100, position 30:
        // offset 200 moves 70, while offset -50 moves -30.
        moved = static_cast<size_t>(offset) < ahead ? offset : static_cast<int32_t>(ahead);
    } else {
        const int32_t behind = -static_cast<int32_t>(cache->position);
        moved = offset > behind ? offset : behind;
    }
    cache->position = static_cast<size_t>(static_cast<int64_t>(cache->position) + moved);
    return moved;
}

} // extern "C"
