#pragma once
// The update task as its stage code sees it.

#include <storage.h>
#include <update_config.h>
#include <vesk/core/vesk_thread.h>

#include "update_task.h"

#ifdef __cplusplus
extern "C" {
#endif

struct UpdateTask {
    UpdateTaskState state;
    UpdateConfig* config;
    VeskThread* thread;
    Storage* storage;
    File* file; // the file the current stage works on
    updateProgressCb status_change_cb;
    void* status_change_cb_state;
};

// The weights of the stages numbered below `stage` whose group is in `groups`.
uint32_t update_task_points_below(uint8_t groups, uint8_t stage);

// The stage groups the loaded manifest asks for.
uint8_t update_task_get_task_groups(UpdateTask* update_task);

bool update_task_parse_manifest(UpdateTask* update_task);
// Reuses the task's file object for `filename`, opened for reading.
bool update_task_open_file(UpdateTask* update_task, const char* filename);
bool update_task_check_file_exists(UpdateTask* update_task, const char* filename);

// The package check and then the stage groups of the package that are also in
// `allowed_groups`, in run order; reports Completed on success (the error report is the
// caller's). The host's package checker runs it without the Si917 groups.
bool update_task_run_stages(UpdateTask* update_task, uint8_t allowed_groups);
// The worker thread's body: 0 when every stage succeeded, -1 otherwise.
int32_t update_task_worker_general(void* context);
void update_task_worker_thread_cb(VeskThread* thread, VeskThreadState state, void* context);

// Stage groups, each true on success.
bool update_task_write_dfu(UpdateTask* update_task);
// The Si917's radio image (use_stack_image) or application image, through its bootloader.
bool update_task_write_917(UpdateTask* update_task, bool use_stack_image);
bool update_task_write_917_radio(UpdateTask* update_task);
bool update_task_write_917_app(UpdateTask* update_task);
bool update_task_handle_resources(UpdateTask* update_task);
// Removes what the resources manifest of the previous install lists; failures are only logged.
void update_task_cleanup_resources(UpdateTask* update_task);
// Reports the unpacking's position in the archive before each entry; never skips one.
bool update_task_resource_unpack_cb(const char* name, bool is_directory, void* context);

#ifdef __cplusplus
}
#endif
