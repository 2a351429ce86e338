// The tar reader walks the archive through storage operations (or through the stream decoder
// for a compressed file); each folder and regular file is recreated under the destination.
// Names are checked before anything is written: no entry ever lands outside the destination
// or under a name other than its own.

#include "tar_archive.h"

#include <microtar.h>
#include <string.h>

#include <compress/compress.h>
#include <path.h>
#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_kernel.h>
#include <vesk/core/vesk_log.h>
#include <vesk/core/vesk_memmgr.h>

#define TAG "TarArch"

namespace {

// The size of the chunks in which each regular file's data is copied from the archive to its new
// file.
constexpr size_t kCopyBufferSize = 16384;
constexpr uint16_t kCompressedInputBufferSize = 16384;
// The loop runs 10 open attempts and sleeps 25 ms after each failure, including the last one, so a
// file that never opens costs about 250 ms.
constexpr int kOpenAttempts = 10;
constexpr uint32_t kOpenRetryDelayMs = 25;
// The start of the longest extension record we look into for a name.
constexpr unsigned kExtensionPeek = 512;

} // namespace

// stream is one File allocated with the archive and reused by every open. tar holds the reader's
// or writer's state over either the plain or the compressed operations. unpack_cb, when set,
// filters entries during unpacking.
struct TarArchive {
    Storage* storage;
    File* stream;
    mtar_t tar;
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
};

namespace {

// --- Storage operations ----------------------------------------------------------------

int storage_read(void* stream, void* data, unsigned size) {
    // The reader treats a short read as a failure, just like a failed one, never as a partial
    // result.
    return storage_file_read(static_cast<File*>(stream), data, size) == size ? MTAR_ESUCCESS : MTAR_EREADFAIL;
}

int storage_write(void* stream, const void* data, unsigned size) {
    return storage_file_write(static_cast<File*>(stream), data, size) == size ? MTAR_ESUCCESS : MTAR_EWRITEFAIL;
}

int storage_seek(void* stream, unsigned offset) {
    return storage_file_seek(static_cast<File*>(stream), offset, true) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

// Only closes the file. The File object lives on until tar_archive_free.
int storage_close(void* stream) {
    storage_file_close(static_cast<File*>(stream));
    return MTAR_ESUCCESS;
}

constexpr mtar_ops_t kStorageOps = {storage_read, storage_write, storage_seek, storage_close};

// --- Compressed stream operations --------------------------------------------------------

struct HeatshrinkStream {
    // Built from the stream header's two size fields plus the fixed input buffer size.
    CompressConfigHeatshrink config;
    File* stream;
    CompressStreamDecoder* decoder;
};

// A negative return signals a read error to the decoder. A short read at the end of the file
// passes its count through.
int32_t heatshrink_source_read(void* context, uint8_t* buffer, size_t size) {
    const size_t got = storage_file_read(static_cast<File*>(context), buffer, size);
    // A short read that is not the end of the file is a failure, not the end of the input.
    if(got < size && storage_file_get_error(static_cast<File*>(context)) != FSE_OK) return -1;
    return static_cast<int32_t>(got);
}

int heatshrink_read(void* stream, void* data, unsigned size) {
    auto* hs = static_cast<HeatshrinkStream*>(stream);
    return compress_stream_decoder_read(hs->decoder, static_cast<uint8_t*>(data), size) ? MTAR_ESUCCESS
                                                                                        : MTAR_EREADFAIL;
}

int heatshrink_write(void*, const void*, unsigned) {
    return MTAR_EWRITEFAIL;
}

// Seeking to 0 rewinds both the file, to just after the header, and the decoder. Any other target
// must lie at or past the decoder's position: with the decoder at 2048, a seek to 1024 fails.
int heatshrink_seek(void* stream, unsigned offset) {
    auto* hs = static_cast<HeatshrinkStream*>(stream);
    bool ok = false;
    if(offset == 0) {
        ok = storage_file_seek(hs->stream, sizeof(HeatshrinkStreamHeader), true) &&
             compress_stream_decoder_rewind(hs->decoder);
    } else if(offset >= compress_stream_decoder_tell(hs->decoder)) {
        ok = compress_stream_decoder_seek(hs->decoder, offset);
    }
    return ok ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

// Frees the wrapper allocated in open_heatshrink. The archive's File is closed here but not freed.
int heatshrink_close(void* stream) {
    auto* hs = static_cast<HeatshrinkStream*>(stream);
    compress_stream_decoder_free(hs->decoder);
    storage_file_close(hs->stream);
    free(hs);
    return MTAR_ESUCCESS;
}

constexpr mtar_ops_t kHeatshrinkOps = {heatshrink_read, heatshrink_write, heatshrink_seek, heatshrink_close};

// Reads the header from where the just-opened file stands. When it returns false, the file stays
// open and the caller closes it.
bool open_heatshrink(TarArchive* archive) {
    HeatshrinkStreamHeader header;
    if(storage_file_read(archive->stream, &header, sizeof(header)) != sizeof(header) ||
       header.magic != HEATSHRINK_MAGIC) {
        return false;
    }
    auto* hs = static_cast<HeatshrinkStream*>(malloc(sizeof(HeatshrinkStream)));
    hs->config = {header.window_sz2, header.lookahead_sz2, kCompressedInputBufferSize};
    hs->stream = archive->stream;
    hs->decoder =
        compress_stream_decoder_alloc(CompressTypeHeatshrink, &hs->config, heatshrink_source_read, hs->stream);
    if(!hs->decoder) {
        VESK_LOG_E(TAG, "Unusable stream sizes: window %u, lookahead %u", header.window_sz2, header.lookahead_sz2);
        free(hs);
        return false;
    }
    mtar_init(&archive->tar, 'r', &kHeatshrinkOps, hs);
    return true;
}

// --- Names ---------------------------------------------------------------------------------

struct NameShape {
    bool climbs;        // a ".." component
    bool has_component; // a component other than "" and "."
};

// Splits at '/', '\\' and the terminator, then judges each part. "a/../b" climbs, "./" has no
// component, and "..." is an ordinary component rather than a climb.
NameShape name_shape(const char* name) {
    NameShape shape = {false, false};
    const char* part = name;
    for(const char* p = name;; p++) {
        if(*p != '/' && *p != '\\' && *p != '\0') continue;
        const size_t length = size_t(p - part);
        if(length == 2 && part[0] == '.' && part[1] == '.') shape.climbs = true;
        if(length > 1 || (length == 1 && part[0] != '.')) shape.has_component = true;
        if(*p == '\0') return shape;
        part = p + 1;
    }
}

// Builds destination joined with name into path (path_concat trims blanks and "/" from the
// name's ends) and judges the part that was actually appended, so that " .." or ".. " cannot
// pass a check of the raw name and still become "..".
NameShape joined_shape(const char* destination, const char* name, VeskString* path) {
    // Joining an empty name gives the destination as path_concat writes it, so its length marks
    // where the name's own part begins in the second result.
    path_concat(destination, "", path);
    const size_t prefix_length = vesk_string_size(path);
    path_concat(destination, name, path);
    return name_shape(vesk_string_get_cstr(path) + prefix_length);
}

// Whether a pax extension record names the entry that follows it.
bool extension_carries_path(mtar_t* tar, const mtar_header_t* header) {
    // Returning true here makes the next entry be refused as having its name elsewhere.
    if(header->size > kExtensionPeek) return true; // too long to look into: assume it does
    // One extra byte holds the leading space, so a record at the very start can match " path=".
    // The other holds the terminator: at most 512 data bytes end at index 513.
    char records[kExtensionPeek + 2] = {' '};
    const int n = mtar_read_data(tar, records + 1, header->size);
    if(n < 0 || unsigned(n) != header->size) return true;
    records[n + 1] = '\0';
    return strstr(records, " path=") != nullptr;
}

// --- Unpacking -----------------------------------------------------------------------------

struct UnpackContext {
    TarArchive* archive;
    const char* destination;
    TarArchiveNameConverter converter;
    bool name_elsewhere; // the previous entry held the real name of this one
    bool check_only;     // judge every entry, create nothing
};

// A zero-byte entry skips the copy loop and still leaves an empty file. Any read that returns 0 or
// less, or any short write, stops the copy and reports failure.
bool extract_current_file(TarArchive* archive, const char* path) {
    File* file = storage_file_alloc(archive->storage);
    auto* buffer = static_cast<uint8_t*>(malloc(kCopyBufferSize));
    bool opened = false;
    for(int attempts_left = kOpenAttempts - 1; attempts_left >= 0; attempts_left--) {
        opened = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
        if(opened) break;
        VESK_LOG_W(TAG, "Failed to open '%s', reties: %d", path, attempts_left);
        // Closes the handle after each failed open, so the next attempt starts from a closed File.
        storage_file_close(file);
        vesk_delay_ms(kOpenRetryDelayMs);
    }
    bool ok = opened;
    while(ok && !mtar_eof_data(&archive->tar)) {
        const int n = mtar_read_data(&archive->tar, buffer, kCopyBufferSize);
        // A short write loses data as surely as a failed one.
        ok = n > 0 && storage_file_write(file, buffer, size_t(n)) == size_t(n);
    }
    if(opened && !ok) VESK_LOG_E(TAG, "Failed to extract '%s'", path);
    storage_file_free(file);
    free(buffer);
    return ok;
}

// The old convention for a folder: a regular entry whose name ends in "/" (GNU tar and
// python3 read it as one).
bool entry_is_directory(const mtar_header_t* header) {
    if(header->type == MTAR_TDIR) return true;
    const size_t length = strlen(header->name);
    return header->type == MTAR_TREG && length > 0 && header->name[length - 1] == '/';
}

int unpack_entry(mtar_t* tar, const mtar_header_t* header, void* arg) {
    auto* context = static_cast<UnpackContext*>(arg);
    TarArchive* archive = context->archive;
    // The flag is read and reset together, so a long-name record affects only the entry directly
    // after it.
    const bool name_elsewhere = context->name_elsewhere;
    context->name_elsewhere = false;
    const bool is_directory = entry_is_directory(header);

    // The filter runs before the type check, so it is asked about every entry, including types
    // that are never extracted. Check walks skip it entirely.
    if(!context->check_only && archive->unpack_cb &&
       !archive->unpack_cb(header->name, is_directory, archive->unpack_cb_context)) {
        VESK_LOG_W(TAG, "filter: skipping entry \"%s\"", header->name);
        return MTAR_ESUCCESS;
    }
    if(header->type != MTAR_TDIR && header->type != MTAR_TREG) {
        if(!context->check_only) VESK_LOG_W(TAG, "not extracting unsupported type \"%s\"", header->name);
        // Such a record means the next header's own name is not the real one. That entry is
        // refused below rather than created under a truncated name.
        context->name_elsewhere = header->type == MTAR_TGNU_LONGNAME ||
                                  (header->type == MTAR_TPAX_HEADER && extension_carries_path(tar, header));
        return MTAR_ESUCCESS;
    }
    if(name_elsewhere) {
        VESK_LOG_E(TAG, "name too long for \"%s\"", header->name);
        return MTAR_EFAILURE;
    }

    // GNU tar's "./" and absolute names: the leading part stands for the destination.
    const char* relative = header->name;
    while(relative[0] == '/' || (relative[0] == '.' && relative[1] == '/')) relative += relative[0] == '/' ? 1 : 2;
    VeskString* name = vesk_string_alloc_set_str(relative);
    if(!is_directory && context->converter) context->converter(name);
    VeskString* path = vesk_string_alloc();
    const NameShape shape = joined_shape(context->destination, vesk_string_get_cstr(name), path);

    // "/", "." and "./" stand for the destination itself: nothing to create.
    int result = MTAR_ESUCCESS;
    // A "..", or a file whose name adds no component, such as "." or "/", is refused. A directory
    // with no component stands for the destination and passes without creating anything.
    if(shape.climbs || (!is_directory && !shape.has_component)) {
        VESK_LOG_E(TAG, "unsafe name \"%s\"", vesk_string_get_cstr(name));
        result = MTAR_EFAILURE;
    } else if(context->check_only) {
        // Nothing to create: the walk itself checks each header and steps over the data.
    } else if(is_directory) {
        if(shape.has_component && !storage_simply_mkdir(archive->storage, vesk_string_get_cstr(path))) {
            VESK_LOG_E(TAG, "Failed to create folder '%s'", vesk_string_get_cstr(path));
            result = MTAR_EFAILURE;
        }
    } else {
        VESK_LOG_D(TAG, "Extracting %u bytes to '%s'", header->size, header->name);
        if(!extract_current_file(archive, vesk_string_get_cstr(path))) result = MTAR_EFAILURE;
    }
    vesk_string_free(path);
    vesk_string_free(name);
    return result;
}

// Check and unpack share one walk. The check walk applies no filter and writes nothing, but
// refuses the same names the unpack walk would.
bool walk_entries(TarArchive* archive, const char* destination, TarArchiveNameConverter converter, bool check_only) {
    UnpackContext context = {archive, destination, converter, false, check_only};
    const int result = mtar_foreach(&archive->tar, unpack_entry, &context);
    if(result != MTAR_ESUCCESS) {
        VESK_LOG_E(TAG, "%s stopped: %s", check_only ? "Archive check" : "Unpacking", mtar_strerror(result));
    }
    return result == MTAR_ESUCCESS;
}

} // namespace

extern "C" {

TarArchive* tar_archive_alloc(Storage* storage) {
    vesk_check(storage);
    auto* archive = static_cast<TarArchive*>(malloc(sizeof(TarArchive)));
    // Zeroing leaves no callback set before tar_archive_set_file_callback is called.
    memset(archive, 0, sizeof(*archive));
    archive->storage = storage;
    archive->stream = storage_file_alloc(storage);
    return archive;
}

void tar_archive_free(TarArchive* archive) {
    vesk_check(archive);
    // Closing goes through the current operations, so a compressed archive also frees its decoder
    // here, before the File is freed.
    if(mtar_is_open(&archive->tar)) mtar_close(&archive->tar);
    storage_file_free(archive->stream);
    free(archive);
}

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    vesk_check(archive);
    // An unknown mode is rejected before anything is closed, so an archive already open stays
    // usable.
    if(mode != TarOpenModeRead && mode != TarOpenModeWrite && mode != TarOpenModeReadHeatshrink) return false;
    if(mtar_is_open(&archive->tar)) mtar_close(&archive->tar);

    const bool write = mode == TarOpenModeWrite;
    if(!storage_file_open(archive->stream, path, write ? FSAM_WRITE : FSAM_READ,
                          write ? FSOM_CREATE_ALWAYS : FSOM_OPEN_EXISTING)) {
        storage_file_close(archive->stream);
        return false;
    }
    if(mode == TarOpenModeReadHeatshrink) {
        if(!open_heatshrink(archive)) {
            storage_file_close(archive->stream);
            return false;
        }
        return true;
    }
    // Only write mode creates or truncates the file. Both read modes require it to exist already.
    mtar_init(&archive->tar, write ? 'w' : 'r', &kStorageOps, archive->stream);
    return true;
}

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context) {
    vesk_check(archive);
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total) {
    vesk_check(archive);
    if(mtar_access_mode(&archive->tar) != 'r') return false;
    // The numbers are positions in the underlying file. For a compressed archive they count
    // compressed bytes, header included, not bytes of tar data.
    if(processed) *processed = static_cast<int32_t>(storage_file_tell(archive->stream));
    if(total) *total = static_cast<int32_t>(storage_file_size(archive->stream));
    return true;
}

bool tar_archive_join_inside(const char* destination, const char* name, VeskString* path) {
    vesk_check(destination);
    vesk_check(name);
    vesk_check(path);
    const NameShape shape = joined_shape(destination, name, path);
    // For example, with destination "/ext/d", the name "a/../b" and the name "./" both give false,
    // while "a/b" gives true.
    return shape.has_component && !shape.climbs;
}

bool tar_archive_check(TarArchive* archive, const char* destination, TarArchiveNameConverter converter) {
    vesk_check(archive);
    vesk_check(destination);
    return walk_entries(archive, destination, converter, true);
}

bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter) {
    vesk_check(archive);
    vesk_check(destination);
    VESK_LOG_I(TAG, "Restoring '%s'", destination);
    return walk_entries(archive, destination, converter, false);
}

} // extern "C"
