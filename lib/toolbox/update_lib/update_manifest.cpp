/*
 * Turns a JSON manifest into a fixed record of three numbers, five paths and a name. The parsed
 * tree is freed before init returns, so afterwards only the record's own strings and numbers
 * remain. Each number goes through number_to_u32. A value that fails is stored as 0 and its bit
 * set in invalid_numbers, which updater_manifest_is_number_valid reads. init_from_file reads the
 * whole file into memory and hands it to init_from_memory. update_config calls prefix_paths after
 * a load.
 */
#include "update_manifest.h"

#include <stdlib.h>

#include <cjson/cJSON.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_common_defines.h>
#include <vesk/core/vesk_log.h>
#include <toolbox/path.h>

#define TAG "Updater"

namespace {

// The count follows the last path enumerator. kPathKeys and paths are both sized by it, and the
// enum value is the index into both.
constexpr size_t kPathCount = UpdateManifestPathDfu + 1;

// Key names in the order they are read; the paths are indexed by UpdateManifestPath.
constexpr const char* kPathKeys[kPathCount] = {"updater_stage", "updater_resources", "updater_sil_fw",
                                               "updater_sil_radio_fw", "updater_dfu"};
constexpr const char* kNameKey = "update_name";
// Indexed by UpdateManifestNumber. Its length is also the bound used by
// updater_manifest_is_number_valid.
constexpr const char* kNumberKeys[] = {"version", "target", "updater_stage_crc32"};

} // namespace

struct UpdateManifest {
    uint32_t version;
    uint32_t updater_stage_crc32;
    VeskString* paths[kPathCount];
    VeskString* update_name;
    uint8_t target;
    // One bit per UpdateManifestNumber whose value could not be an unsigned 32-bit integer.
    uint8_t invalid_numbers;
};

namespace {

// JSON numbers arrive as doubles; only whole numbers in [0, 2^32) convert without undefined
// behaviour, and nothing else can be a version, target or checksum.
bool number_to_u32(double value, uint32_t* out) {
    // Written as a negated test so that NaN, which fails both comparisons, is refused too.
    // 4294967295.0 passes; 4294967296.0 does not.
    if(!(value >= 0.0 && value < 4294967296.0)) return false;
    const uint32_t whole = static_cast<uint32_t>(value);
    // A fractional value is caught by the round trip: 1.5 becomes 1, and 1.0 differs from 1.5.
    if(static_cast<double>(whole) != value) return false;
    *out = whole;
    return true;
}

// 0 when the key is absent or not a number (not invalid: absent keys take their default).
uint32_t read_number(const cJSON* json, UpdateManifestNumber which, uint8_t* invalid_numbers) {
    // cJSON_GetObjectItem matches keys without regard to case.
    const cJSON* item = cJSON_GetObjectItem(json, kNumberKeys[which]);
    uint32_t value = 0;
    // Only a number can be flagged. A string such as "1" or an absent key gives 0 with no flag.
    // For example, "version": -1 sets bit 0.
    if(cJSON_IsNumber(item) && !number_to_u32(item->valuedouble, &value)) {
        *invalid_numbers |= static_cast<uint8_t>(1u << which);
        value = 0;
    }
    return value;
}

void read_string(const cJSON* json, const char* key, VeskString* out) {
    const cJSON* item = cJSON_GetObjectItem(json, key);
    // A missing or non-string value empties the field, so nothing from an earlier parse into the
    // same record is kept.
    if(cJSON_IsString(item) && item->valuestring) {
        vesk_string_set_str(out, item->valuestring);
    } else {
        vesk_string_reset(out);
    }
}

// The parser's tree lives on the image's heap, like everything else the image allocates.
void* json_malloc(size_t size) {
    // Passed to cJSON through its hooks, so the tree's nodes come from malloc and go back through
    // free.
    return malloc(size);
}

void json_free(void* block) {
    free(block);
}

} // namespace

extern "C" {

// Numbers start at 0 and strings empty, so getters called before any init return those defaults.
UpdateManifest* updater_manifest_alloc(void) {
    UpdateManifest* manifest = static_cast<UpdateManifest*>(malloc(sizeof(UpdateManifest)));
    manifest->version = 0;
    manifest->updater_stage_crc32 = 0;
    manifest->target = 0;
    manifest->invalid_numbers = 0;
    for(VeskString*& path : manifest->paths) path = vesk_string_alloc();
    manifest->update_name = vesk_string_alloc();
    return manifest;
}

void updater_manifest_free(UpdateManifest* update_manifest) {
    if(!update_manifest) return;
    for(VeskString* path : update_manifest->paths) vesk_string_free(path);
    vesk_string_free(update_manifest->update_name);
    free(update_manifest);
}

bool updater_manifest_init_from_memory(UpdateManifest* update_manifest, const uint8_t* json_data, size_t json_size) {
    vesk_check(update_manifest);
    vesk_check(json_data);
    vesk_check(json_size);

    cJSON_Hooks hooks = {json_malloc, json_free};
    // cJSON hooks are process-wide and apply to every later cJSON call, not just this parse.
    cJSON_InitHooks(&hooks);
    // The parse is bounded by json_size, so json_data needs no terminator.
    cJSON* json = cJSON_ParseWithLength(reinterpret_cast<const char*>(json_data), json_size);
    // A failed parse returns before any field is written, so the record keeps its previous
    // contents.
    if(!json) return false;

    // A fresh mask replaces the old flags wholly, so a flag from an earlier parse does not
    // survive.
    uint8_t invalid_numbers = 0;
    update_manifest->version = read_number(json, UpdateManifestNumberVersion, &invalid_numbers);
    update_manifest->target =
        static_cast<uint8_t>(read_number(json, UpdateManifestNumberTarget, &invalid_numbers) & 0xFFu);
    update_manifest->updater_stage_crc32 = read_number(json, UpdateManifestNumberStageCrc32, &invalid_numbers);
    update_manifest->invalid_numbers = invalid_numbers;
    for(size_t i = 0; i < kPathCount; i++) read_string(json, kPathKeys[i], update_manifest->paths[i]);
    read_string(json, kNameKey, update_manifest->update_name);

    cJSON_Delete(json);
    return true;
}

bool updater_manifest_init_from_file(UpdateManifest* update_manifest, File* file) {
    vesk_check(update_manifest);
    vesk_check(file);

    // The whole size, not its low half: a huge file must not pass as a small one.
    const uint64_t size = storage_file_size(file);
    // An empty file fails without a log line. A file over 64 KiB fails with one.
    if(size == 0) return false;
    if(size > UPDATE_MANIFEST_MAX_SIZE) {
        VESK_LOG_E(TAG, "Manifest too large: %lu bytes", static_cast<unsigned long>(size));
        return false;
    }

    // The size is at most 65536 here, so it fits in size_t.
    const size_t length = static_cast<size_t>(size);
    // One extra byte holds a terminator, though the parse itself uses the length.
    uint8_t* buffer = static_cast<uint8_t*>(malloc(length + 1));
    bool parsed = false;
    // A short read leaves parsed false, and the record is left as it was.
    if(storage_file_read(file, buffer, length) == length) {
        buffer[length] = '\0';
        parsed = updater_manifest_init_from_memory(update_manifest, buffer, length);
    }
    free(buffer);
    return parsed;
}

void updater_manifest_prefix_paths(UpdateManifest* update_manifest, const char* prefix) {
    vesk_check(update_manifest);
    vesk_check(prefix);

    VeskString* joined = vesk_string_alloc();
    for(VeskString* path : update_manifest->paths) {
        // Empty fields stay empty rather than becoming the bare prefix.
        if(vesk_string_empty(path)) continue;
        vesk_string_set_str(joined, prefix);
        path_append(joined, vesk_string_get_cstr(path));
        vesk_string_set(path, joined);
    }
    vesk_string_free(joined);
}

const VeskString* updater_manifest_get_path(const UpdateManifest* update_manifest, UpdateManifestPath which) {
    vesk_check(update_manifest);
    const size_t index = static_cast<size_t>(which);
    // Any index of 5 or more, from a value outside the enum, gives nullptr instead of reading past
    // paths.
    return index < kPathCount ? update_manifest->paths[index] : nullptr;
}

const VeskString* updater_manifest_get_name(const UpdateManifest* update_manifest) {
    vesk_check(update_manifest);
    return update_manifest->update_name;
}

uint32_t updater_manifest_get_version(const UpdateManifest* update_manifest) {
    vesk_check(update_manifest);
    return update_manifest->version;
}

uint8_t updater_manifest_get_target(const UpdateManifest* update_manifest) {
    vesk_check(update_manifest);
    return update_manifest->target;
}

uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* update_manifest) {
    vesk_check(update_manifest);
    return update_manifest->updater_stage_crc32;
}

bool updater_manifest_is_number_valid(const UpdateManifest* update_manifest, UpdateManifestNumber which) {
    vesk_check(update_manifest);
    const unsigned index = static_cast<unsigned>(which);
    // A value of 3 or more is reported as invalid. For example, a flagged target sets mask 0b010,
    // so only index 1 reads false.
    return index < COUNT_OF(kNumberKeys) && !(update_manifest->invalid_numbers & (1u << index));
}

} // extern "C"
