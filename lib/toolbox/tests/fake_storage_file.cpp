/*
 * Keeps one process-wide fake file behind every File* handed out. fake_file_open resets it, the
 * fault setters change it, and the storage calls read and move it, so a test opens first and
 * injects faults after. Reads produce fake_file_byte for each offset and stop at the size or at
 * the fault offset, which records FSE_INTERNAL.
 */
#include "fake_storage_file.h"

struct File {
    bool open;
    uint64_t size;
    uint64_t position;
    bool seek_fails;
    uint64_t reads_fail_from;
    FS_Error error;
};

namespace {

File fake;

} // namespace

extern "C" {

uint8_t fake_file_byte(uint64_t offset) {
    return static_cast<uint8_t>(offset * 131 + (offset >> 12) * 7);
}

File* fake_file_open(uint64_t size, uint64_t position) {
    fake = File{true, size, position, false, UINT64_MAX, FSE_OK};
    return &fake;
}

void fake_file_fail_seek(void) {
    fake.seek_fails = true;
}

void fake_file_fail_reads_from(uint64_t offset) {
    fake.reads_fail_from = offset;
}

void fake_file_close(void) {
    fake.open = false;
}

bool storage_file_is_open(File* file) {
    return file->open;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    if(file->seek_fails) {
        file->error = FSE_INTERNAL;
        return false;
    }
    file->position = from_start ? offset : file->position + offset;
    return true;
}

uint64_t storage_file_size(File* file) {
    return file->size;
}

uint64_t storage_file_tell(File* file) {
    return file->position;
}

size_t storage_file_read(File* file, void* buffer, size_t bytes_to_read) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t count = 0;
    while(count < bytes_to_read && file->position < file->size) {
        // The byte at the fault offset and all later ones are never produced. The count still
        // includes bytes read before it, so a read that straddles the offset comes back short.
        if(file->position >= file->reads_fail_from) {
            file->error = FSE_INTERNAL;
            break;
        }
        bytes[count++] = fake_file_byte(file->position++);
    }
    return count;
}

FS_Error storage_file_get_error(File* file) {
    return file->error;
}

} // extern "C"
