#pragma once
// The updater service: one update run per boot, shown on both displays.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Updater Updater;

// The service thread's body; in this system it never returns.
int32_t updater_srv(void* arg);

// Builds the progress screens, then creates and starts the update task.
Updater* updater_alloc(void* arg);
// Waits for the run to end, then takes the screens down.
void updater_free(Updater* updater);

// The task's progress callback (`state` is the Updater): the back display's two lines and
// the front display's bar with the percentage, green, or red after a failure.
void updater_task_on_progress(const char* status, uint8_t stage_pct, bool failed, void* state);

#ifdef __cplusplus
}
#endif
