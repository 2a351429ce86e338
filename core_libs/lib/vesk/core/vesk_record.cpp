/*
 * Keeps a process-wide directory of named records in a 16-bucket hash table of chained entries,
 * guarded by one mutex. vesk_record_init sets up the table and must run before any other call.
 * Each record holds a data pointer, an event flag whose ready bit marks the data as published, and
 * a count of open holders. Create and open both make the entry if it is missing, so either may
 * come first: open counts itself a holder, drops the lock, then blocks until create sets the ready
 * bit. Close only lowers the holder count and leaves the entry in place.
 */
#include "vesk_record.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "vesk_event_flag.h"
#include "vesk_mutex.h"
#include "vesk_check.h"

namespace {

// The only flag bit used: create sets it, and open waits on it without clearing it.
constexpr uint32_t kReadyBit = 1;
constexpr size_t kBucketCount = 16;

struct RecordData {
    VeskEventFlag* flags;
    void* data;
    size_t holders_count;
};

struct RecordEntry {
    RecordEntry* next;
    char* name;
    RecordData record;
};

struct VeskRecord {
    VeskMutex* mutex;
    RecordEntry* records[kBucketCount];
};

VeskRecord* vesk_record = nullptr;

size_t name_hash(const char* name) {
    size_t hash = 5381;
    // Starts at 5381, then multiplies by 33 and adds each byte. Name "a" (97) gives 5381*33+97 =
    // 177670, and 177670 % 16 = 6.
    for(const char* c = name; *c; c++) hash = hash * 33 + static_cast<unsigned char>(*c);
    return hash % kBucketCount;
}

void vesk_record_lock() {
    vesk_check(vesk_mutex_acquire(vesk_record->mutex, VeskWaitForever) == VeskStatusOk);
}

void vesk_record_unlock() {
    vesk_check(vesk_mutex_release(vesk_record->mutex) == VeskStatusOk);
}

// Callers hold the lock, because the bucket chains change under vesk_record_put.
RecordData* vesk_record_get(const char* name) {
    for(RecordEntry* entry = vesk_record->records[name_hash(name)]; entry; entry = entry->next) {
        if(strcmp(entry->name, name) == 0) return &entry->record;
    }
    return nullptr;
}

RecordData* vesk_record_put(const char* name, RecordData record) {
    RecordEntry* entry = static_cast<RecordEntry*>(malloc(sizeof(RecordEntry)));
    // The name is copied, so the caller's string need not outlive the entry.
    entry->name = strdup(name);
    entry->record = record;
    RecordEntry** bucket = &vesk_record->records[name_hash(name)];
    entry->next = *bucket;
    *bucket = entry;
    return &entry->record;
}

RecordData* vesk_record_data_get_or_create(const char* name) {
    RecordData* record = vesk_record_get(name);
    // A new entry starts with no data and zero holders, ready for whichever of create or open
    // comes first.
    if(!record) record = vesk_record_put(name, RecordData{vesk_event_flag_alloc(), nullptr, 0});
    return record;
}

void check_arguments(const char* name) {
    vesk_check(vesk_record);
    vesk_check(name);
}

} // namespace

extern "C" {

void vesk_record_init(void) {
    vesk_record = static_cast<VeskRecord*>(malloc(sizeof(VeskRecord)));
    vesk_record->mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
}

void vesk_record_create(const char* name, void* data) {
    check_arguments(name);
    vesk_record_lock();
    RecordData* record = vesk_record_data_get_or_create(name);
    // A second create under the same name fails here.
    vesk_check(record->data == nullptr);
    record->data = data;
    vesk_event_flag_set(record->flags, kReadyBit);
    vesk_record_unlock();
}

void* vesk_record_open(const char* name) {
    check_arguments(name);
    vesk_record_lock();
    RecordData* record = vesk_record_data_get_or_create(name);
    record->holders_count++;
    vesk_record_unlock();
    // Entries are never removed, so the record stays valid without the lock.
    vesk_check(vesk_event_flag_wait(record->flags, kReadyBit, VeskFlagWaitAny | VeskFlagNoClear, VeskWaitForever) ==
               kReadyBit);
    // The wait leaves the ready bit set, so every opener, earlier or later, returns at once with
    // the same data pointer.
    return record->data;
}

void vesk_record_close(const char* name) {
    check_arguments(name);
    vesk_record_lock();
    RecordData* record = vesk_record_get(name);
    vesk_check(record);
    // Closing a name more times than it was opened fails here.
    vesk_check(record->holders_count > 0);
    record->holders_count--;
    vesk_record_unlock();
}

size_t vesk_record_get_holders_count(const char* name) {
    check_arguments(name);
    vesk_record_lock();
    const RecordData* record = vesk_record_get(name);
    // Looks up without creating, so querying an unknown name adds no entry.
    const size_t count = record ? record->holders_count : 0;
    vesk_record_unlock();
    return count;
}

} // extern "C"
