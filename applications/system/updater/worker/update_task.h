#pragma once
// The update run: a worker thread that carries out the stages of one package, keeps the
// current stage and percentage, and reports every change as a status text and an overall
// percentage to one progress callback.

#include <stdbool.h>
#include <stdint.h>

#include <vesk/core/vesk_string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    UpdateTaskStageProgress = 0, // a report of progress within the current stage
    UpdateTaskStageReadManifest = 1,
    UpdateTaskStageValidateDFUImage = 2,
    UpdateTaskStageFlashWrite = 3,
    UpdateTaskStageFlashValidate = 4,
    UpdateTaskStage917RadioWrite = 5,
    UpdateTaskStage917RadioInstall = 6,
    UpdateTaskStage917Write = 7,
    UpdateTaskStage917Install = 8,
    UpdateTaskStageResourcesFileCleanup = 9,
    UpdateTaskStageResourcesDirCleanup = 10,
    UpdateTaskStageResourcesFileUnpack = 11,
    UpdateTaskStageCompleted = 12,
    UpdateTaskStageError = 13,
    UpdateTaskStageMAX = 14,
} UpdateTaskStage;

// A set of bits; Misc is no bit at all, so stages of that group never count.
typedef enum {
    UpdateTaskStageGroupMisc = 0,
    UpdateTaskStageGroupPrepare = 2,
    UpdateTaskStageGroupFirmware = 4,
    UpdateTaskStageGroup917Radio = 8,
    UpdateTaskStageGroup917 = 16,
    UpdateTaskStageGroupResources = 32,
} UpdateTaskStageGroup;

typedef struct {
    uint8_t stage; // UpdateTaskStage
    uint8_t overall_progress;
    uint8_t stage_progress;
    VeskString* status;
    uint8_t groups; // UpdateTaskStageGroup bits
    uint32_t total_progress_points;
    uint32_t completed_stages_points;
} UpdateTaskState;

typedef struct UpdateTask UpdateTask;

typedef void (*updateProgressCb)(const char* status, const uint8_t overall_progress, bool failed, void* state);

const char* update_task_stage_descr(UpdateTaskStage stage);
bool update_stage_is_error(UpdateTaskStage stage);

UpdateTask* update_task_alloc(void);
// Waits for the worker thread to end.
void update_task_free(UpdateTask* update_task);

// NULL clears the callback.
void update_task_set_progress_cb(UpdateTask* update_task, updateProgressCb cb, void* state);

void update_task_start(UpdateTask* update_task);
bool update_task_is_running(UpdateTask* update_task);
const UpdateTaskState* update_task_get_state(UpdateTask* update_task);

// Every stage change and progress report goes through here, from the worker thread only.
void update_task_set_progress(UpdateTask* update_task, UpdateTaskStage stage, uint8_t progress);

#ifdef __cplusplus
}
#endif
