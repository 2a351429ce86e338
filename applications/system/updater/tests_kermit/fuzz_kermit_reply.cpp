// libFuzzer target: the Kermit sender fed any reply bytes. Whatever the receiver says, every
// packet the sender puts on the line is well framed: mark, a length that matches the packet,
// a sequence number below 64, a packet type the sender uses, a correct block check (and
// header check for a long packet), and the end of line.
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include <kermit.h>
#include <kermit_i.h>

namespace {

void require(bool condition) {
    if(!condition) std::abort();
}

uint8_t check_char(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for(size_t i = 0; i < length; i++) sum += data[i];
    return static_cast<uint8_t>((sum + ((sum / 64u) % 4u)) % 64u + 32u);
}

void require_well_framed(const uint8_t* p, size_t size) {
    require(size >= 6 && p[0] == KERMIT_MARK && p[size - 1] == KERMIT_END);
    require(p[2] >= 32 && p[2] - 32 < 64);
    require(std::strchr("SFDZB", p[3]) != nullptr && p[3] != 0);
    size_t data_end;
    if(p[1] == 32) {
        // Long packet: LENX1, LENX2 and the header check, then data and the block check.
        require(size >= 9);
        require(p[6] == check_char(p + 1, 5));
        const size_t ext_length = size_t(p[4] - 32) * 95 + size_t(p[5] - 32);
        require(p[4] >= 32 && p[5] >= 32 && p[5] - 32 < 95);
        require(7 + ext_length + 1 == size);
        data_end = size - 2;
    } else {
        require(p[1] >= 35 && p[1] <= 126);
        require(size_t(p[1] - 32) + 3 == size);
        data_end = size - 2;
    }
    require(p[data_end] == check_char(p + 1, data_end - 1));
}

struct Line {
    const uint8_t* file;
    size_t file_size;
    size_t file_at;
};

int32_t read_file(void* context, uint8_t* buffer, size_t size) {
    auto* line = static_cast<Line*>(context);
    const size_t n = std::min(size, line->file_size - line->file_at);
    std::memcpy(buffer, line->file + line->file_at, n);
    line->file_at += n;
    return static_cast<int32_t>(n);
}

int32_t send(void*, const uint8_t* data, size_t size) {
    require_well_framed(data, size);
    return static_cast<int32_t>(size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 3) return 0;
    // The file to send: its size from the first two bytes, its content a fixed pattern (some
    // bytes need quoting).
    static uint8_t file[4096];
    for(size_t i = 0; i < sizeof(file); i++) file[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
    Line line{file, (size_t(data[0]) << 8 | data[1]) % sizeof(file), 0};
    const kermit_io_t io = {read_file, send};
    kermit_t* kermit = kermit_alloc(&io, &line);
    if(kermit_start(kermit, 5)) {
        // The receiver's bytes, fed in pieces whose sizes the input also chooses.
        for(size_t at = 2; at < size && kermit_is_active(kermit);) {
            const size_t piece = std::min<size_t>(1 + data[at] % 31, size - at);
            if(!kermit_feed_serial_data(kermit, data + at, piece)) break;
            at += piece;
        }
    }
    kermit_free(kermit);
    return 0;
}
