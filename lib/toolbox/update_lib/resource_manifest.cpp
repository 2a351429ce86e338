// Lines are parsed one at a time through a buffered stream. The backward walk moves by line
// starts: each call looks only at lines that begin before the line it handed out last, so
// lines that give no entry (empty, unknown or skipped ones) can never make it go round.

#include "resource_manifest.h"

#include <string.h>

#include <hex.h>
#include <stream/buffered_file_stream.h>
#include <stream/stream.h>
#include <strint.h>
#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_memmgr.h>

namespace {

constexpr size_t kHashDigits = 32;
constexpr const char* kBlanks = " \t\r\n";

enum class LineResult {
    Entry,
    Skip,
    Stop, // a file size that cannot be read: no further entries
};

} // namespace

struct ResourceManifestReader {
    Storage* storage;
    Stream* stream;
    VeskString* linebuf;
    ResourceManifestEntry entry;
    bool ended;        // a Stop line was met
    size_t back_limit; // the backward walk hands out lines that start before this
};

namespace {

void clear_entry(ResourceManifestEntry* entry) {
    entry->type = ResourceManifestEntryTypeUnknown;
    vesk_string_reset(entry->name);
    entry->size = 0;
    memset(entry->hash, 0, sizeof(entry->hash));
}

ResourceManifestEntryType type_of(char c) {
    switch(c) {
    case 'V':
        return ResourceManifestEntryTypeVersion;
    case 'T':
        return ResourceManifestEntryTypeTimestamp;
    case 'D':
        return ResourceManifestEntryTypeDirectory;
    case 'F':
        return ResourceManifestEntryTypeFile;
    default:
        return ResourceManifestEntryTypeUnknown;
    }
}

// Parses `line` (consumed) into the entry.
LineResult parse_line(ResourceManifestReader* reader) {
    VeskString* line = reader->linebuf;
    ResourceManifestEntry* entry = &reader->entry;
    clear_entry(entry);
    vesk_string_trim(line, kBlanks);
    if(vesk_string_empty(line)) return LineResult::Skip;
    const ResourceManifestEntryType type = type_of(vesk_string_get_char(line, 0));
    if(type == ResourceManifestEntryTypeUnknown) return LineResult::Skip;
    vesk_string_right(line, 2); // the type and its separator

    if(type == ResourceManifestEntryTypeFile) {
        if(vesk_string_search_char(line, ':', 0) != kHashDigits) return LineResult::Skip;
        char digits[kHashDigits + 1];
        memcpy(digits, vesk_string_get_cstr(line), kHashDigits);
        digits[kHashDigits] = '\0';
        hex_chars_to_uint8(digits, entry->hash);
        vesk_string_right(line, kHashDigits + 1);
        char* end = nullptr;
        const char* size_text = vesk_string_get_cstr(line);
        if(strint_to_uint32(size_text, &end, &entry->size, 10) != StrintParseNoError) {
            entry->size = 0;
            return LineResult::Stop;
        }
        const size_t name_at = vesk_string_search_char(line, ':', size_t(end - size_text));
        if(name_at == VESK_STRING_FAILURE) return LineResult::Skip;
        vesk_string_right(line, name_at + 1);
    }
    entry->type = type;
    vesk_string_set(entry->name, line);
    return LineResult::Entry;
}

} // namespace

extern "C" {

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage) {
    vesk_check(storage);
    auto* reader = static_cast<ResourceManifestReader*>(malloc(sizeof(ResourceManifestReader)));
    reader->storage = storage;
    reader->stream = buffered_file_stream_alloc(storage);
    reader->linebuf = vesk_string_alloc();
    reader->entry.name = vesk_string_alloc();
    clear_entry(&reader->entry);
    reader->ended = false;
    reader->back_limit = 0;
    return reader;
}

void resource_manifest_reader_free(ResourceManifestReader* reader) {
    vesk_check(reader);
    buffered_file_stream_close(reader->stream);
    stream_free(reader->stream);
    vesk_string_free(reader->linebuf);
    vesk_string_free(reader->entry.name);
    free(reader);
}

bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* filename) {
    vesk_check(reader);
    reader->ended = false;
    reader->back_limit = 0;
    return buffered_file_stream_open(reader->stream, filename, FSAM_READ, FSOM_OPEN_EXISTING);
}

ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader) {
    vesk_check(reader);
    while(!reader->ended) {
        const size_t line_start = stream_tell(reader->stream);
        if(!stream_read_line(reader->stream, reader->linebuf)) {
            reader->back_limit = line_start;
            return nullptr;
        }
        const LineResult result = parse_line(reader);
        if(result == LineResult::Skip) continue;
        reader->back_limit = line_start;
        if(result == LineResult::Stop) {
            reader->ended = true;
            break;
        }
        return &reader->entry;
    }
    clear_entry(&reader->entry);
    return nullptr;
}

ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader) {
    vesk_check(reader);
    Stream* stream = reader->stream;
    while(reader->back_limit > 0) {
        // The line that ends just before the limit starts after the line feed before it.
        size_t line_start = 0;
        if(reader->back_limit >= 2 && stream_seek(stream, int32_t(reader->back_limit - 1), StreamOffsetFromStart) &&
           stream_seek_to_char(stream, '\n', StreamDirectionBackward)) {
            line_start = stream_tell(stream) + 1;
        }
        reader->back_limit = line_start;
        if(!stream_seek(stream, int32_t(line_start), StreamOffsetFromStart) ||
           !stream_read_line(stream, reader->linebuf)) {
            break;
        }
        if(parse_line(reader) == LineResult::Entry) return &reader->entry;
    }
    reader->back_limit = 0;
    clear_entry(&reader->entry);
    return nullptr;
}

bool resource_manifest_rewind(ResourceManifestReader* reader) {
    vesk_check(reader);
    reader->ended = false;
    reader->back_limit = 0;
    return stream_rewind(reader->stream);
}

} // extern "C"
