#pragma once
// The updater service: one update run per boot.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Updater Updater;

// The service thread's body; in this system it never returns.
int32_t updater_srv(void* arg);

Updater* updater_alloc(void* arg);
void updater_free(Updater* updater);

#ifdef __cplusplus
}
#endif
