/*
 * Keeps a settings file as a parsed JSON object in memory. Open loads it, preferring a complete
 * ".tmp" copy left by a cut save. Reads and writes work on the tree, and any change marks it
 * pending. Free then saves the whole tree through the temporary copy and releases it. The
 * single-integer helpers wrap one alloc, open, access and free, and storage is taken from the
 * record service separately for each operation.
 */
#include "json_config.h"

#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>

#include <storage.h>
#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_record.h>

struct JsonConfig {
    // An owned copy of the path given to open; it is null until then, and open's check relies on
    // that to refuse a second open.
    char* file_path;
    cJSON* root;
    // Set when the card must get the tree: a recovered copy, a fresh empty document or any write.
    // Free saves only when this is set.
    bool write_pending;
};

namespace {

constexpr char kTemporarySuffix[] = ".tmp";

// The parser's tree lives on the image's heap; the hooks are the parser's global state, so
// every entry point sets them before the parser allocates.
void* json_malloc(size_t size) {
    return malloc(size);
}

void json_free(void* block) {
    free(block);
}

void use_image_heap() {
    cJSON_Hooks hooks = {json_malloc, json_free};
    cJSON_InitHooks(&hooks);
}

// The storage service for one operation of this module.
class StorageRecord {
public:
    // The record stays open for this object's lifetime, so the pointer from get() must not outlive
    // the object.
    StorageRecord() : storage_(static_cast<Storage*>(vesk_record_open(RECORD_STORAGE))) {}
    ~StorageRecord() { vesk_record_close(RECORD_STORAGE); }
    StorageRecord(const StorageRecord&) = delete;
    StorageRecord& operator=(const StorageRecord&) = delete;
    Storage* get() const { return storage_; }

private:
    Storage* storage_;
};

class FileHandle {
public:
    explicit FileHandle(Storage* storage) : file_(storage_file_alloc(storage)) {}
    ~FileHandle() { storage_file_free(file_); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    File* get() const { return file_; }

private:
    File* file_;
};

class TemporaryPath {
public:
    explicit TemporaryPath(const char* path) {
        const size_t length = strlen(path);
        // sizeof counts the suffix's terminator, so for "/data/config.json" (17 characters) the
        // buffer is 17 + 5 = 22 bytes, ending in a zero.
        path_ = static_cast<char*>(malloc(length + sizeof(kTemporarySuffix)));
        memcpy(path_, path, length);
        memcpy(path_ + length, kTemporarySuffix, sizeof(kTemporarySuffix));
    }
    ~TemporaryPath() { free(path_); }
    TemporaryPath(const TemporaryPath&) = delete;
    TemporaryPath& operator=(const TemporaryPath&) = delete;
    const char* get() const { return path_; }

private:
    char* path_;
};

// Absent means no file or an empty one; Damaged means too large, read short, or not a JSON object;
// Failed means any other open error.
enum class Loaded { Object, Absent, Damaged, Failed };

// Reads a whole file and parses it; only a JSON object counts as a document.
Loaded load(Storage* storage, const char* path, cJSON** document) {
    FileHandle file(storage);
    if(!storage_file_open(file.get(), path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        // Only a missing file counts as absent; any other open error, such as having no card, is
        // Failed, which open reports as Error.
        return storage_file_get_error(file.get()) == FSE_NOT_EXIST ? Loaded::Absent : Loaded::Failed;
    }
    const uint64_t size = storage_file_size(file.get());
    if(size == 0) return Loaded::Absent;
    if(size > JSON_CONFIG_MAX_FILE_SIZE) return Loaded::Damaged;
    // One byte longer than the file and zero-filled: the text ends in a terminator.
    char* text = static_cast<char*>(calloc(1, size + 1));
    const size_t read = storage_file_read(file.get(), text, size);
    cJSON* parsed = read == size ? cJSON_ParseWithLength(text, size) : nullptr;
    free(text);
    // A null parse result from a short read or bad text also lands here; "[60]" and "60" parse but
    // are not objects, so they are Damaged too.
    if(!cJSON_IsObject(parsed)) {
        cJSON_Delete(parsed);
        return Loaded::Damaged;
    }
    *document = parsed;
    return Loaded::Object;
}

bool write_whole(Storage* storage, const char* path, const char* text, size_t length) {
    FileHandle file(storage);
    if(!storage_file_open(file.get(), path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) return false;
    const bool written = storage_file_write(file.get(), text, length) == length;
    // A failed close fails the write even when every byte was accepted.
    return storage_file_close(file.get()) && written;
}

JsonConfigStatus write_document(const JsonConfig* config) {
    StorageRecord storage;
    char* text = cJSON_Print(config->root);
    vesk_check(text != nullptr);
    const size_t length = strlen(text);
    const TemporaryPath temporary(config->file_path);
    // The complete copy first: from here on a cut write of the file itself is recovered.
    bool written = write_whole(storage.get(), temporary.get(), text, length) &&
                   write_whole(storage.get(), config->file_path, text, length);
    // Because of the &&, a failed copy leaves the file untouched. The copy is removed only after
    // the file holds the full text, and a failed removal still makes the save an Error.
    if(written) written = storage_common_remove(storage.get(), temporary.get()) == FSE_OK;
    cJSON_free(text);
    return written ? JsonConfigStatusOk : JsonConfigStatusError;
}

// A lookup ignoring case finds one member at a time, so deleting repeats until none is left;
// {"brightness":1,"BRIGHTNESS":2} takes two rounds.
void remove_members(cJSON* root, const char* key) {
    while(cJSON_GetObjectItem(root, key) != nullptr) cJSON_DeleteItemFromObject(root, key);
}

} // namespace

extern "C" {

JsonConfig* json_config_alloc(void) {
    // Zero-filled, so file_path and root are null and nothing is pending until open.
    return static_cast<JsonConfig*>(calloc(1, sizeof(JsonConfig)));
}

JsonConfigStatus json_config_open(JsonConfig* config, const char* path) {
    vesk_check(config != nullptr);
    vesk_check(path != nullptr);
    vesk_check(config->file_path == nullptr);
    use_image_heap();
    config->file_path = strdup(path);

    StorageRecord storage;
    const TemporaryPath temporary(path);
    // A complete temporary copy is the newest content: the write that made it was cut off
    // before it replaced the file.
    const Loaded recovered = load(storage.get(), temporary.get(), &config->root);
    // With a recovered copy the file itself is not read; the pending flag makes free rewrite the
    // file from the copy and then remove the copy.
    if(recovered == Loaded::Object) {
        config->write_pending = true;
        return JsonConfigStatusOk;
    }
    // A damaged copy is removed so it cannot win at a later open; an absent one needs nothing, and
    // the file then decides.
    if(recovered == Loaded::Damaged) storage_common_remove(storage.get(), temporary.get());

    switch(load(storage.get(), path, &config->root)) {
    case Loaded::Object:
        return JsonConfigStatusOk;
    case Loaded::Failed:
        return JsonConfigStatusError;
    case Loaded::Absent:
    // Both start an empty object below, and because it is pending, free writes it out, replacing a
    // damaged file whole.
    case Loaded::Damaged:
        break;
    }
    config->root = cJSON_CreateObject();
    config->write_pending = true;
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_read_int(JsonConfig* config, const char* key, int32_t* value,
                                      const int32_t* default_value) {
    vesk_check(config != nullptr);
    vesk_check(config->root != nullptr);
    vesk_check(key != nullptr);
    vesk_check(value != nullptr);
    const cJSON* item = cJSON_GetObjectItem(config->root, key);
    // Any number counts, so 60.7 reads as 60; a member of another type is treated as absent.
    if(cJSON_IsNumber(item)) {
        // The parser's integer view saturates at the ends of the int range.
        *value = item->valueint;
        return JsonConfigStatusOk;
    }
    if(default_value != nullptr) {
        // The default goes into the document as well and marks it pending, so the single-integer
        // read writes it to the card on free.
        json_config_write_int(config, key, *default_value);
        *value = *default_value;
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_write_int(JsonConfig* config, const char* key, int32_t value) {
    vesk_check(config != nullptr);
    vesk_check(config->root != nullptr);
    vesk_check(key != nullptr);
    use_image_heap();
    // Lookups ignore letter case, so every spelling of the key goes, or an old one would win.
    remove_members(config->root, key);
    vesk_check(cJSON_AddNumberToObject(config->root, key, value) != nullptr);
    config->write_pending = true;
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_free(JsonConfig* config) {
    vesk_check(config != nullptr);
    use_image_heap();
    JsonConfigStatus status = JsonConfigStatusOk;
    // After a failed open the root is null, so freeing writes nothing to the card.
    if(config->write_pending && config->root != nullptr) status = write_document(config);
    free(config->file_path);
    cJSON_Delete(config->root);
    free(config);
    return status;
}

JsonConfigStatus json_config_read_single_int(const char* path, const char* key, int32_t* value,
                                             const int32_t* default_value) {
    JsonConfig* config = json_config_alloc();
    if(json_config_open(config, path) == JsonConfigStatusError) {
        json_config_free(config);
        // Open failed with no document, so read_int cannot run; the default is handed out here
        // instead.
        if(value != nullptr && default_value != nullptr) *value = *default_value;
        return JsonConfigStatusError;
    }
    const JsonConfigStatus status = json_config_read_int(config, key, value, default_value);
    json_config_free(config);
    return status;
}

JsonConfigStatus json_config_write_single_int(const char* path, const char* key, int32_t value) {
    JsonConfig* config = json_config_alloc();
    if(json_config_open(config, path) == JsonConfigStatusError) {
        json_config_free(config);
        return JsonConfigStatusError;
    }
    // Its status is always Ok; the one that matters is the save that free performs.
    json_config_write_int(config, key, value);
    return json_config_free(config);
}

} // extern "C"
