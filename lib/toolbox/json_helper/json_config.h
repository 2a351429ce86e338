#pragma once
// A JSON document kept in a file: opened whole, read and changed by key, written back whole
// when it changed. Integers only, which is all the system's settings need.
//
// The file is replaced, never edited in place: the new text goes to the same path with
// ".tmp" appended first, then to the file itself, and the temporary copy is removed last. An
// open that still finds a complete temporary copy (the write before it was cut off) takes
// that copy, so a power cut at any point leaves either the old or the new settings.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JsonConfig JsonConfig;

typedef enum {
    JsonConfigStatusOk = 0,
    JsonConfigStatusMissing = 1,
    JsonConfigStatusError = 2,
} JsonConfigStatus;

// Files larger than this are not settings of this system: they count as damaged.
#define JSON_CONFIG_MAX_FILE_SIZE 4096u

JsonConfig* json_config_alloc(void);
// Loads the file into the document. Ok: it held a JSON object. Missing: it was absent, empty,
// unreadable, too large or not a JSON object; the document starts empty and is written back
// whole on free. Error: the storage could not open it (no document; reads fail). Opening a
// config twice crashes.
JsonConfigStatus json_config_open(JsonConfig* config, const char* path);
// The number held under `key` (looked up ignoring letter case) into `value`: Ok. Otherwise
// Missing; with a `default_value` the default goes into `value` and into the document.
JsonConfigStatus json_config_read_int(JsonConfig* config, const char* key, int32_t* value,
                                      const int32_t* default_value);
// Replaces every member named `key` (ignoring letter case) by one number member.
JsonConfigStatus json_config_write_int(JsonConfig* config, const char* key, int32_t value);
// Writes the document back when it changed and releases everything: Ok, or Error when the
// file could not be written (the setting then lives only in this run).
JsonConfigStatus json_config_free(JsonConfig* config);

// Open, read one integer, free: the read's status, or Error when the file could not be
// opened (then `value` = the default, when one is given).
JsonConfigStatus json_config_read_single_int(const char* path, const char* key, int32_t* value,
                                             const int32_t* default_value);
// Open, write one integer, free: the status of the final write, or Error when the file could
// not be opened.
JsonConfigStatus json_config_write_single_int(const char* path, const char* key, int32_t value);

#ifdef __cplusplus
}
#endif
