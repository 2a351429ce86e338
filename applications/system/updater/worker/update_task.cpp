// The update task's record, its progress arithmetic and its status texts.

#include "update_task_i.h"

#include <stdlib.h>

#include <array>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_log.h>
#include <vesk/core/vesk_record.h>

#define TAG "UpdWorker"

namespace {

struct UpdateTaskStageGroupMap {
    UpdateTaskStageGroup group;
    uint8_t weight;
};

// Indexed by stage. The weights follow how long each stage takes on the device.
constexpr std::array<UpdateTaskStageGroupMap, UpdateTaskStageMAX> update_task_stage_progress{{
    {UpdateTaskStageGroupMisc, 0},       // Progress
    {UpdateTaskStageGroupPrepare, 0},    // ReadManifest
    {UpdateTaskStageGroupFirmware, 15},  // ValidateDFUImage
    {UpdateTaskStageGroupFirmware, 5},   // FlashWrite
    {UpdateTaskStageGroupFirmware, 4},   // FlashValidate
    {UpdateTaskStageGroup917Radio, 202}, // 917RadioWrite
    {UpdateTaskStageGroup917Radio, 52},  // 917RadioInstall
    {UpdateTaskStageGroup917, 98},       // 917Write
    {UpdateTaskStageGroup917, 26},       // 917Install
    {UpdateTaskStageGroupResources, 3},  // ResourcesFileCleanup
    {UpdateTaskStageGroupResources, 4},  // ResourcesDirCleanup
    {UpdateTaskStageGroupResources, 18}, // ResourcesFileUnpack
    {UpdateTaskStageGroupMisc, 1},       // Completed
    {UpdateTaskStageGroupMisc, 1},       // Error
}};

constexpr std::array<const char*, UpdateTaskStageMAX> update_task_stage_descriptions{
    "...",
    "Loading update manifest",
    "Checking DFU file",
    "Writing flash",
    "Validating flash",
    "Writing 917 Radio FW",
    "Installing 917 Radio FW",
    "Writing 917 FW",
    "Installing 917 FW",
    "Cleaning up files",
    "Cleaning up folders",
    "Extracting resources",
    "Restarting...",
    "Error",
};

struct UpdateTaskErrorDetail {
    UpdateTaskStage stage;
    uint8_t percent_min;
    uint8_t percent_max;
    const char* descr;
};

// The first row whose stage matches and whose range holds the percentage names the failure.
constexpr UpdateTaskErrorDetail update_task_error_detail[] = {
    {UpdateTaskStageReadManifest, 0, 13, "Wrong Updater HW"},
    {UpdateTaskStageReadManifest, 14, 20, "Manifest pointer error"},
    {UpdateTaskStageReadManifest, 21, 30, "Manifest load error"},
    {UpdateTaskStageReadManifest, 31, 40, "Wrong package version"},
    {UpdateTaskStageReadManifest, 41, 50, "HW Target mismatch"},
    {UpdateTaskStageReadManifest, 51, 60, "No DFU file"},
    {UpdateTaskStageReadManifest, 61, 80, "No Radio file"},
    {UpdateTaskStage917Write, 0, 100, "917 FW write: error"},
    {UpdateTaskStage917Install, 0, 10, "917 FW write: error"},
    {UpdateTaskStage917RadioWrite, 11, 100, "Stack install: wait failed"},
    {UpdateTaskStage917RadioInstall, 0, 10, "Failed to start C2"},
    {UpdateTaskStageValidateDFUImage, 0, 1, "Failed to open DFU file"},
    {UpdateTaskStageValidateDFUImage, 1, 97, "DFU file read error"},
    {UpdateTaskStageValidateDFUImage, 98, 100, "DFU file CRC mismatch"},
    {UpdateTaskStageFlashWrite, 0, 100, "Flash write error"},
    {UpdateTaskStageFlashValidate, 0, 100, "Flash compare error"},
    {UpdateTaskStageResourcesFileCleanup, 0, 100, "SD I/O error"},
    {UpdateTaskStageResourcesDirCleanup, 0, 100, "SD I/O error"},
    {UpdateTaskStageResourcesFileUnpack, 0, 100, "SD I/O error"},
};

// The first matching row wins. For example, `ValidateDFUImage` at 1% gives "Failed to open DFU
// file", and `ReadManifest` at 35% gives "Wrong package version". A stage and percentage with no
// row, such as `917RadioWrite` at 5%, gives "Unknown error".
const char* update_task_get_error_message(UpdateTaskStage stage, uint8_t percent) {
    for(const UpdateTaskErrorDetail& row : update_task_error_detail) {
        if(row.stage == stage && percent >= row.percent_min && percent <= row.percent_max) return row.descr;
    }
    return "Unknown error";
}

// `groups` is a bit mask of stage groups; the stage is counted if its group's bit is set.
bool group_in(uint8_t groups, UpdateTaskStageGroup group) {
    return (groups & group) != 0;
}

// Worked example with the Firmware and 917 groups: the total is 15+5+4+98+26 = 148. In `917Write`
// at 50%, the completed points are 24 and the stage points are 50×98/100 = 49, so the result is
// 73×100/148 = 49%.
uint8_t overall_progress(const UpdateTaskState& state, UpdateTaskStage reported_stage) {
    // With no points to count, 1% is shown.
    if(state.total_progress_points == 0) return 1;
    // `Completed` and `Error` keep the last percentage reached.
    if(reported_stage > UpdateTaskStageResourcesFileUnpack) return state.overall_progress;
    // The current stage's weight counts here whether or not its group is in the mask.
    const uint32_t stage_points = state.stage_progress * update_task_stage_progress[state.stage].weight / 100u;
    const uint32_t percent = (state.completed_stages_points + stage_points) * 100u / state.total_progress_points;
    // Clamped, so a percentage above what the stage weights allow cannot show more than 100.
    return static_cast<uint8_t>(percent > 100 ? 100 : percent);
}

} // namespace

extern "C" {

// A stage outside the table gives an empty text.
const char* update_task_stage_descr(UpdateTaskStage stage) {
    return stage < UpdateTaskStageMAX ? update_task_stage_descriptions[stage] : "";
}

// Stages ordered after `Completed` are failures; in the tables above, that is `Error`.
bool update_stage_is_error(UpdateTaskStage stage) {
    return stage > UpdateTaskStageCompleted;
}

// Sums the weights of stages before `stage` whose group is selected. For example, with only
// Firmware selected, `FlashValidate` gives 15+5 = 20.
uint32_t update_task_points_below(uint8_t groups, uint8_t stage) {
    uint32_t points = 0;
    for(uint8_t index = 0; index < stage && index < UpdateTaskStageMAX; index++) {
        if(group_in(groups, update_task_stage_progress[index].group))
            points += update_task_stage_progress[index].weight;
    }
    return points;
}

void update_task_set_progress(UpdateTask* update_task, UpdateTaskStage stage, uint8_t progress) {
    vesk_check(update_task);
    vesk_check(stage < UpdateTaskStageMAX);
    UpdateTaskState& state = update_task->state;
    const auto current = static_cast<UpdateTaskStage>(state.stage);

    // Only stage changes are logged; plain percentage reports are not.
    if(stage != UpdateTaskStageProgress) VESK_LOG_I(TAG, "Stage %d, progress %d", stage, progress);
    // The first failure stays on screen, with the stage and percentage at which it happened.
    if(update_stage_is_error(current)) return;

    // A `Progress` report only moves the percentage within the current stage.
    if(stage == UpdateTaskStageProgress) {
        state.stage_progress = progress;
    } else {
        if(update_stage_is_error(stage)) {
            // The message for the stage that failed, then that stage and its percentage as
            // `#[stage-percent]`.
            vesk_string_printf(state.status, "%s\n#[%d-%d]",
                               update_task_get_error_message(current, state.stage_progress), current,
                               state.stage_progress);
            // The screen's text in the log too: a device without a working display still says
            // why its run failed.
            VESK_LOG_E(TAG, "Update failed: %s #[%d-%d]", update_task_get_error_message(current, state.stage_progress),
                       current, state.stage_progress);
        } else {
            vesk_string_set_str(state.status, update_task_stage_descr(stage));
        }
        state.stage = stage;
        // Only work stages recompute the completed points; `Completed` and `Error` keep those of
        // the last work stage.
        if(stage >= UpdateTaskStageReadManifest && stage <= UpdateTaskStageResourcesFileUnpack) {
            state.completed_stages_points = update_task_points_below(state.groups, stage);
        }
        // On failure, the percentage of the failed stage stays, matching the text built above.
        if(!update_stage_is_error(stage)) state.stage_progress = progress;
    }

    state.overall_progress = overall_progress(state, stage);
    // The callback gets the status text, the overall percentage and whether the current stage is
    // an error.
    if(update_task->status_change_cb) {
        update_task->status_change_cb(vesk_string_get_cstr(state.status), state.overall_progress,
                                      update_stage_is_error(static_cast<UpdateTaskStage>(state.stage)),
                                      update_task->status_change_cb_state);
    }
}

// Starts in the `Progress` stage with no status callback. The worker thread is created here but
// only runs after `update_task_start`.
UpdateTask* update_task_alloc(void) {
    auto* update_task = static_cast<UpdateTask*>(malloc(sizeof(UpdateTask)));
    update_task->state = UpdateTaskState{};
    update_task->state.stage = UpdateTaskStageProgress;
    update_task->state.status = vesk_string_alloc();
    update_task->config = update_config_alloc();
    update_task->storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    update_task->file = storage_file_alloc(update_task->storage);
    update_task->status_change_cb = nullptr;
    update_task->status_change_cb_state = nullptr;

    update_task->thread = vesk_thread_alloc_ex("UpdateWorker", 5120, nullptr, update_task);
    vesk_thread_set_state_callback(update_task->thread, update_task_worker_thread_cb);
    vesk_thread_set_callback(update_task->thread, update_task_worker_general);
    return update_task;
}

void update_task_free(UpdateTask* update_task) {
    vesk_check(update_task);
    // Waits for the worker to finish before freeing the file, config and status it may use.
    vesk_thread_join(update_task->thread);
    vesk_thread_free(update_task->thread);
    if(storage_file_is_open(update_task->file)) storage_file_close(update_task->file);
    storage_file_free(update_task->file);
    update_config_free(update_task->config);
    vesk_record_close(RECORD_STORAGE);
    vesk_string_free(update_task->state.status);
    free(update_task);
}

void update_task_set_progress_cb(UpdateTask* update_task, updateProgressCb cb, void* state) {
    vesk_check(update_task);
    update_task->status_change_cb = cb;
    update_task->status_change_cb_state = state;
}

void update_task_start(UpdateTask* update_task) {
    vesk_check(update_task);
    // A task that is already running cannot be started again.
    vesk_check(!update_task_is_running(update_task));
    vesk_thread_start(update_task->thread);
}

bool update_task_is_running(UpdateTask* update_task) {
    vesk_check(update_task);
    // Only the `Running` thread state counts.
    return vesk_thread_get_state(update_task->thread) == VeskThreadStateRunning;
}

// Points into the task itself; valid until `update_task_free`.
const UpdateTaskState* update_task_get_state(UpdateTask* update_task) {
    vesk_check(update_task);
    return &update_task->state;
}

bool update_task_open_file(UpdateTask* update_task, const char* filename) {
    vesk_check(update_task);
    vesk_check(filename);
    // Only one file is open at a time; opening a new one closes the previous one.
    if(storage_file_is_open(update_task->file)) storage_file_close(update_task->file);
    VESK_LOG_I(TAG, "Opening file: %s", filename);
    return storage_file_open(update_task->file, filename, FSAM_READ, FSOM_OPEN_EXISTING);
}

bool update_task_check_file_exists(UpdateTask* update_task, const char* filename) {
    vesk_check(update_task);
    vesk_check(filename);
    return storage_file_exists(update_task->storage, filename);
}

} // extern "C"
