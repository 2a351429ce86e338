// File stream: every operation is the storage operation of its file handle.

#include "file_stream.h"

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_log.h>
#include <vesk/core/vesk_memmgr.h>

#include "stream_i.h"

#define TAG "FileStream"

namespace {

// stream_base must stay the first member for the casts below. The storage pointer is kept for the
// scratch file that delete_and_insert needs.
struct FileStream {
    Stream stream_base;
    Storage* storage;
    File* file;
};

extern const StreamVTable file_stream_vtable;

FileStream* file_stream_cast(Stream* stream) {
    vesk_check(stream);
    vesk_check(stream->vtable == &file_stream_vtable);
    return reinterpret_cast<FileStream*>(stream);
}

// Unchecked, unlike file_stream_cast: only this stream's own vtable functions call it.
File* file_of(Stream* stream) {
    return reinterpret_cast<FileStream*>(stream)->file;
}

void file_stream_free(Stream* stream) {
    storage_file_free(file_of(stream));
    free(stream);
}

bool file_stream_eof(Stream* stream) {
    return storage_file_eof(file_of(stream));
}

// The target is computed in 64 bits so that negative offsets and size + offset cannot wrap. A
// target outside 0..size still moves the file, to the nearer end, but returns false. Example: size
// 100, position 10, offset -20 from current moves to 0 and fails. An unknown offset type becomes
// -1 and is handled the same way.
bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    File* file = file_of(stream);
    const int64_t position = static_cast<int64_t>(storage_file_tell(file));
    const int64_t size = static_cast<int64_t>(storage_file_size(file));
    int64_t target;
    switch(offset_type) {
    case StreamOffsetFromStart:
        target = offset;
        break;
    case StreamOffsetFromEnd:
        target = size + offset;
        break;
    case StreamOffsetFromCurrent:
        target = position + offset;
        break;
    default:
        target = -1;
        break;
    }
    if(target < 0) {
        storage_file_seek(file, 0, true);
        return false;
    }
    if(target > size) {
        storage_file_seek(file, static_cast<uint32_t>(size), true);
        return false;
    }
    return storage_file_seek(file, static_cast<uint32_t>(target), true);
}

size_t file_stream_tell(Stream* stream) {
    return static_cast<size_t>(storage_file_tell(file_of(stream)));
}

size_t file_stream_size(Stream* stream) {
    return static_cast<size_t>(storage_file_size(file_of(stream)));
}

void file_stream_clean(Stream* stream) {
    // Rewinding first makes the truncation, which cuts at the current position, leave an empty
    // file.
    storage_file_seek(file_of(stream), 0, true);
    storage_file_truncate(file_of(stream));
}

size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(file_of(stream), data, size);
}

size_t file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(file_of(stream), data, size);
}

// Rebuilds the file through a scratch copy on the main volume: the bytes before the position,
// the inserted bytes, the bytes after the deleted ones; then copies it back over the file.
bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
                                   const void* context) {
    Storage* storage = reinterpret_cast<FileStream*>(stream)->storage;
    File* file = file_of(stream);

    VeskString* scratch_name = vesk_string_alloc();
    // The scratch file goes under STORAGE_EXT_PATH_PREFIX with a name chosen by
    // storage_get_next_filename and the ".pad" extension.
    storage_get_next_filename(storage, STORAGE_EXT_PATH_PREFIX, ".scratch", ".pad", scratch_name, 255);
    VeskString* scratch_path =
        vesk_string_alloc_printf(STORAGE_EXT_PATH_PREFIX "/%s.pad", vesk_string_get_cstr(scratch_name));
    vesk_string_free(scratch_name);

    Stream* scratch = file_stream_alloc(storage);
    bool result = false;
    // Once copying back has begun the scratch file may hold the only complete copy.
    bool scratch_holds_only_copy = false;
    do {
        if(!file_stream_open(scratch, vesk_string_get_cstr(scratch_path), FSAM_READ_WRITE, FSOM_CREATE_NEW)) break;

        const size_t position = stream_tell(stream);
        // The deletion is clamped to the bytes after the position. Example: size 100, position 40,
        // delete_size 80 gives deleted 60 and tail 0.
        size_t tail = stream_size(stream) - position;
        const size_t deleted = delete_size < tail ? delete_size : tail;
        tail -= deleted;

        if(!stream_rewind(stream)) break;
        // The scratch file receives, in order, the bytes before the position, the callback's bytes
        // and the surviving tail.
        if(stream_copy(stream, scratch, position) < position) break;
        if(write_callback && !write_callback(scratch, context)) break;
        // Recorded before the tail is copied: this is where the original stream ends up, just
        // after the inserted bytes.
        const size_t new_position = stream_tell(scratch);
        if(!stream_seek(stream, static_cast<int32_t>(deleted), StreamOffsetFromCurrent)) break;
        if(stream_copy(stream, scratch, tail) < tail) break;

        const size_t new_size = stream_size(scratch);
        if(!stream_rewind(scratch) || !stream_rewind(stream)) break;
        // Set before the original is overwritten: from this point a failure can leave the original
        // half rewritten.
        scratch_holds_only_copy = true;
        if(stream_copy(scratch, stream, new_size) < new_size) break;
        // Truncating at the current position, the end of the copied-back content, drops leftover
        // old bytes when the file shrank. Example: 100 bytes rebuilt as 60 loses the last 40.
        if(!storage_file_truncate(file)) break;
        scratch_holds_only_copy = false;
        result = stream_seek(stream, static_cast<int32_t>(new_position), StreamOffsetFromStart);
    } while(false);

    stream_free(scratch);
    // The scratch file is kept only when copying back failed; in every other case it is removed.
    if(scratch_holds_only_copy) {
        VESK_LOG_E(TAG, "Copy back failed, content kept in %s", vesk_string_get_cstr(scratch_path));
    } else {
        storage_common_remove(storage, vesk_string_get_cstr(scratch_path));
    }
    vesk_string_free(scratch_path);
    return result;
}

const StreamVTable file_stream_vtable = {
    .free = file_stream_free,
    .eof = file_stream_eof,
    .clean = file_stream_clean,
    .seek = file_stream_seek,
    .tell = file_stream_tell,
    .size = file_stream_size,
    .write = file_stream_write,
    .read = file_stream_read,
    .delete_and_insert = file_stream_delete_and_insert,
};

} // namespace

extern "C" {

Stream* file_stream_alloc(Storage* storage) {
    vesk_check(storage);
    auto* stream = static_cast<FileStream*>(malloc(sizeof(FileStream)));
    stream->stream_base.vtable = &file_stream_vtable;
    stream->storage = storage;
    stream->file = storage_file_alloc(storage);
    return &stream->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    return storage_file_open(file_stream_cast(stream)->file, path, access_mode, open_mode);
}

bool file_stream_close(Stream* stream) {
    return storage_file_close(file_stream_cast(stream)->file);
}

FS_Error file_stream_get_error(Stream* stream) {
    return storage_file_get_error(file_stream_cast(stream)->file);
}

} // extern "C"
