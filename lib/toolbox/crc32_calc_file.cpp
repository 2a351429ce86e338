#include "crc32_calc.h"

#include <stdlib.h>

#include <storage.h>
#include <vesk/core/vesk_check.h>

namespace {

constexpr size_t kChunkSize = 512;

} // namespace

extern "C" uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context) {
    vesk_check(file);
    vesk_check(storage_file_is_open(file));
    // A card that fails here fails like any other read: the caller sees the position short
    // of the size and the error in the handle.
    if(!storage_file_seek(file, 0, true)) return 0;

    uint8_t* chunk = static_cast<uint8_t*>(malloc(kChunkSize));
    const uint32_t size = static_cast<uint32_t>(storage_file_size(file));
    uint32_t crc = 0;
    uint32_t processed = 0;
    while(processed < size) {
        const size_t count = storage_file_read(file, chunk, kChunkSize);
        if(count == 0) break;
        processed += static_cast<uint32_t>(count);
        if(progress_cb && processed % kChunkSize == 0) {
            // 64-bit product: files beyond 41 MiB would overflow 32 bits.
            const uint64_t percent = static_cast<uint64_t>(processed) * 100u / size;
            progress_cb(static_cast<uint8_t>(percent < 100 ? percent : 100), context);
        }
        crc = crc32_calc_buffer(crc, chunk, count);
    }
    free(chunk);
    return crc;
}
