// Reading tar archives block by block. Every number of a header is checked before it is
// trusted: a damaged or hostile archive ends the walk with an error, never with a position
// that wraps or a name without its end.

#include "microtar.h"

#include <limits.h>
#include <string.h>

namespace {

// Offsets and sizes of the header fields (POSIX ustar; GNU shares the first 257 bytes).
struct Field {
    unsigned offset;
    unsigned size;
};
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kOwner{108, 8};
constexpr Field kSize{124, 12};
constexpr Field kMtime{136, 12};
constexpr Field kChecksum{148, 8};
constexpr unsigned kTypeOffset = 156;
constexpr Field kLinkname{157, 100};
constexpr Field kMagic{257, 6};
constexpr Field kPrefix{345, 155};

constexpr char kUstarMagic[] = "ustar"; // with its NUL: POSIX; GNU has "ustar " instead

bool is_open(const mtar_t* tar) {
    return tar && tar->access != 0 && tar->ops;
}

int tar_seek(mtar_t* tar, unsigned pos) {
    if(tar->pos == pos) return MTAR_ESUCCESS;
    if(!tar->ops->seek) return MTAR_ESEEKFAIL;
    const int err = tar->ops->seek(tar->stream, pos);
    // The stream's position is unknown after a failure: the next access seeks again.
    tar->pos = err ? UINT_MAX : pos;
    return err ? MTAR_ESEEKFAIL : MTAR_ESUCCESS;
}

int tar_read(mtar_t* tar, void* data, unsigned size) {
    if(!tar->ops->read) return MTAR_EREADFAIL;
    const int err = tar->ops->read(tar->stream, data, size);
    if(err) {
        tar->pos = UINT_MAX;
        return MTAR_EREADFAIL;
    }
    tar->pos += size;
    return MTAR_ESUCCESS;
}

// An octal field: optional leading blanks, digits, then NUL or blanks to its end. GNU's
// base-256 form (first byte with the top bit set) is taken when the value fits.
bool parse_number(const uint8_t* block, Field field, unsigned* out) {
    const uint8_t* p = block + field.offset;
    const uint8_t* end = p + field.size;
    uint64_t value = 0;
    if(*p & 0x80) {
        if(*p != 0x80) return false; // negative or beyond 2^(8*size-2): never a size we can use
        for(p++; p < end; p++) {
            value = (value << 8) | *p;
            if(value > UINT_MAX) return false;
        }
        *out = static_cast<unsigned>(value);
        return true;
    }
    while(p < end && *p == ' ') p++;
    bool digits = false;
    for(; p < end && *p >= '0' && *p <= '7'; p++) {
        value = value * 8 + (*p - '0');
        if(value > UINT_MAX) return false;
        digits = true;
    }
    for(; p < end; p++) {
        if(*p != 0 && *p != ' ') return false;
    }
    *out = static_cast<unsigned>(value);
    return digits;
}

// Copies a field that may fill its whole width without a NUL.
size_t copy_text(char* dst, const uint8_t* block, Field field) {
    const void* end = memchr(block + field.offset, '\0', field.size);
    const size_t n = end ? size_t(static_cast<const uint8_t*>(end) - (block + field.offset)) : field.size;
    memcpy(dst, block + field.offset, n);
    dst[n] = '\0';
    return n;
}

bool checksum_matches(const uint8_t* block) {
    unsigned stored = 0;
    if(!parse_number(block, kChecksum, &stored)) return false;
    // Old writers summed signed chars; both sums are accepted, as the common readers do.
    unsigned unsigned_sum = 0;
    int signed_sum = 0;
    for(unsigned i = 0; i < MTAR_BLOCK_SIZE; i++) {
        const bool in_field = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.size;
        const uint8_t byte = in_field ? ' ' : block[i];
        unsigned_sum += byte;
        signed_sum += static_cast<signed char>(byte);
    }
    return stored == unsigned_sum || static_cast<int>(stored) == signed_sum;
}

bool all_zero(const uint8_t* block) {
    for(unsigned i = 0; i < MTAR_BLOCK_SIZE; i++) {
        if(block[i]) return false;
    }
    return true;
}

int parse_header(const uint8_t* block, mtar_header_t* h) {
    if(all_zero(block)) return MTAR_ENULLRECORD;
    if(!checksum_matches(block)) return MTAR_EBADCHKSUM;
    if(!parse_number(block, kSize, &h->size)) return MTAR_EFAILURE;
    // Mode, owner and time are informative: unreadable ones read as 0.
    if(!parse_number(block, kMode, &h->mode)) h->mode = 0;
    if(!parse_number(block, kOwner, &h->owner)) h->owner = 0;
    if(!parse_number(block, kMtime, &h->mtime)) h->mtime = 0;
    h->type = block[kTypeOffset] ? unsigned(block[kTypeOffset]) : unsigned(MTAR_TREG);
    copy_text(h->linkname, block, kLinkname);

    size_t length = 0;
    const bool posix = memcmp(block + kMagic.offset, kUstarMagic, sizeof(kUstarMagic)) == 0;
    if(posix && block[kPrefix.offset]) {
        length = copy_text(h->name, block, kPrefix);
        h->name[length++] = '/';
    }
    copy_text(h->name + length, block, kName);
    return MTAR_ESUCCESS;
}

uint64_t round_up(uint64_t n) {
    return (n + MTAR_BLOCK_SIZE - 1) / MTAR_BLOCK_SIZE * MTAR_BLOCK_SIZE;
}

} // namespace

extern "C" {

const char* mtar_strerror(int err) {
    switch(err) {
    case MTAR_ESUCCESS:
        return "success";
    case MTAR_EFAILURE:
        return "failure";
    case MTAR_EOPENFAIL:
        return "could not open";
    case MTAR_EREADFAIL:
        return "could not read";
    case MTAR_EWRITEFAIL:
        return "could not write";
    case MTAR_ESEEKFAIL:
        return "could not seek";
    case MTAR_EBADCHKSUM:
        return "bad checksum";
    case MTAR_ENULLRECORD:
        return "null record";
    case MTAR_ENOTFOUND:
        return "file not found";
    default:
        return "unknown error";
    }
}

int mtar_init(mtar_t* tar, char access, const mtar_ops_t* ops, void* stream) {
    if(!tar || !ops || (access != 'r' && access != 'w')) return MTAR_EFAILURE;
    memset(tar, 0, sizeof(*tar));
    tar->ops = ops;
    tar->stream = stream;
    tar->access = access;
    return MTAR_ESUCCESS;
}

int mtar_close(mtar_t* tar) {
    if(!is_open(tar)) return MTAR_EFAILURE;
    const int err = tar->ops->close ? tar->ops->close(tar->stream) : MTAR_ESUCCESS;
    tar->access = 0;
    tar->header_read = false;
    return err;
}

bool mtar_is_open(const mtar_t* tar) {
    return is_open(tar);
}

char mtar_access_mode(const mtar_t* tar) {
    return tar ? tar->access : 0;
}

int mtar_rewind(mtar_t* tar) {
    if(!is_open(tar)) return MTAR_EFAILURE;
    tar->last_header = 0;
    tar->remaining_data = 0;
    tar->header_read = false;
    tar->pos = UINT_MAX; // always ask the stream: a compressed one has to start over
    return tar_seek(tar, 0);
}

int mtar_read_header(mtar_t* tar, mtar_header_t* h) {
    if(!is_open(tar) || tar->access != 'r') return MTAR_EFAILURE;
    if(!tar->header_read) {
        uint8_t block[MTAR_BLOCK_SIZE];
        int err = tar_seek(tar, tar->last_header);
        if(!err) err = tar_read(tar, block, sizeof(block));
        if(!err) err = parse_header(block, &tar->header);
        if(err) return err;
        tar->header_read = true;
        tar->remaining_data = tar->header.size;
    }
    if(h) *h = tar->header;
    return MTAR_ESUCCESS;
}

int mtar_next(mtar_t* tar) {
    const int err = mtar_read_header(tar, nullptr);
    if(err) return err;
    const uint64_t next = uint64_t(tar->last_header) + MTAR_BLOCK_SIZE + round_up(tar->header.size);
    if(next > UINT_MAX) return MTAR_EFAILURE;
    tar->last_header = static_cast<unsigned>(next);
    tar->header_read = false;
    tar->remaining_data = 0;
    return MTAR_ESUCCESS;
}

int mtar_find(mtar_t* tar, const char* path, mtar_header_t* h) {
    int err = mtar_rewind(tar);
    while(!err) {
        err = mtar_read_header(tar, nullptr);
        if(err == MTAR_ENULLRECORD) return MTAR_ENOTFOUND;
        if(err) return err;
        if(strcmp(tar->header.name, path) == 0) {
            if(h) *h = tar->header;
            return MTAR_ESUCCESS;
        }
        err = mtar_next(tar);
    }
    return err;
}

int mtar_read_data(mtar_t* tar, void* ptr, unsigned size) {
    int err = mtar_read_header(tar, nullptr);
    if(err) return err;
    unsigned n = size < tar->remaining_data ? size : tar->remaining_data;
    if(n > INT_MAX) n = INT_MAX;
    if(n == 0) return 0;
    const unsigned offset = tar->last_header + MTAR_BLOCK_SIZE + (tar->header.size - tar->remaining_data);
    err = tar_seek(tar, offset);
    if(!err) err = tar_read(tar, ptr, n);
    if(err) return err;
    tar->remaining_data -= n;
    return static_cast<int>(n);
}

bool mtar_eof_data(const mtar_t* tar) {
    return !is_open(tar) || !tar->header_read || tar->remaining_data == 0;
}

int mtar_foreach(mtar_t* tar, mtar_foreach_cb cb, void* arg) {
    int err = mtar_rewind(tar);
    while(!err) {
        err = mtar_read_header(tar, nullptr);
        if(err == MTAR_ENULLRECORD) return MTAR_ESUCCESS;
        if(err) return err;
        const int result = cb(tar, &tar->header, arg);
        if(result) return result;
        err = mtar_next(tar);
    }
    return err;
}

} // extern "C"
