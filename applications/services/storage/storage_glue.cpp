// Volume state and the list of open entries, as the service and its backends share them.

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_memmgr.h>

#include "storage_i.h"
#include "storage_path.h"

extern "C" {

// Only the backend pointer, the status and the entry list are reset. The timestamp and read-only
// flag are set separately by the service at start.
void storage_data_init(StorageData* storage) {
    storage->data = nullptr;
    storage->status = StorageStatusNotReady;
    storage->files = nullptr;
}

StorageStatus storage_data_status(StorageData* storage) {
    return storage->status;
}

const char* storage_data_status_text(StorageData* storage) {
    switch(storage->status) {
    case StorageStatusOK:
        return "ok";
    case StorageStatusNotReady:
        return "not ready";
    case StorageStatusNotMounted:
        return "not mounted";
    case StorageStatusNoFS:
        return "no filesystem";
    case StorageStatusNotAccessible:
        return "not accessible";
    case StorageStatusErrorInternal:
        return "internal";
    }
    return "unknown";
}

void storage_data_timestamp(StorageData* storage) {
    storage->timestamp = storage_clock_timestamp();
}

uint32_t storage_data_get_timestamp(StorageData* storage) {
    return storage->timestamp;
}

void storage_set_read_only(StorageData* storage, bool read_only) {
    storage->read_only = read_only;
}

bool storage_is_read_only(StorageData* storage) {
    return storage->read_only;
}

// The new entry goes to the head of the list, and its address becomes the handle's file_id. Every
// later lookup matches on that address. The path is copied, so the caller may change or free its
// string afterwards.
void storage_push_storage_file(File* file, VeskString* path, StorageData* storage) {
    auto* entry = static_cast<StorageFile*>(malloc(sizeof(StorageFile)));
    entry->file = file;
    entry->file_data = nullptr;
    entry->path = vesk_string_alloc_set_str(vesk_string_get_cstr(path));
    entry->next = storage->files;
    storage->files = entry;
    file->file_id = reinterpret_cast<uintptr_t>(entry);
}

// Returning the link that points at the entry lets a removal unlink the head and a middle entry
// the same way.
static StorageFile** storage_find_entry(const File* file, StorageData* storage) {
    for(StorageFile** link = &storage->files; *link; link = &(*link)->next) {
        if(reinterpret_cast<uintptr_t>(*link) == file->file_id) return link;
    }
    return nullptr;
}

bool storage_pop_storage_file(File* file, StorageData* storage) {
    StorageFile** link = storage_find_entry(file, storage);
    // A handle with no entry on this volume leaves the list untouched and gives false.
    if(!link) return false;
    StorageFile* entry = *link;
    *link = entry->next;
    vesk_string_free(entry->path);
    free(entry);
    return true;
}

bool storage_has_file(const File* file, StorageData* storage) {
    return storage_find_entry(file, storage) != nullptr;
}

// A linear scan over all open entries of the volume, newest first.
bool storage_path_already_open(VeskString* path, StorageData* storage) {
    for(StorageFile* entry = storage->files; entry; entry = entry->next) {
        if(storage_path_same_object(storage, entry->path, path)) return true;
    }
    return false;
}

void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage) {
    StorageFile** link = storage_find_entry(file, storage);
    // The handle must already have an entry here; a missing one stops at the check.
    vesk_check(link);
    (*link)->file_data = file_data;
}

void* storage_get_storage_file_data(const File* file, StorageData* storage) {
    StorageFile** link = storage_find_entry(file, storage);
    vesk_check(link);
    return (*link)->file_data;
}

} // extern "C"
