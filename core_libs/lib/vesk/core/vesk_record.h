#pragma once
// The directory of named shared objects; opening waits until the object is published.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void vesk_record_init(void);
void vesk_record_create(const char* name, void* data);
void* vesk_record_open(const char* name);
void vesk_record_close(const char* name);
// Open holders of a name (0 for an unknown name).
size_t vesk_record_get_holders_count(const char* name);

#ifdef __cplusplus
}
#endif
