// The worker thread: the package check, then each stage group the package asks for, then the
// device reset on success.

#include "update_task_i.h"

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_kernel.h>
#include <vesk/core/vesk_log.h>
#include <vesk_hal_power.h>
#include <vesk_hal_version.h>

#define TAG "UpdWorker"

namespace {

// Percentages reported just before the package check fails, one per cause, so the error
// table names the cause and the code tells the causes of one row apart.
constexpr uint8_t kPercentWrongHardware = 13;
constexpr uint8_t kPercentPointerFile = 14;
constexpr uint8_t kPercentManifestLoad = 20;
constexpr uint8_t kPercentGroups = 50;

uint8_t load_failure_percent(UpdateConfigValidation result) {
    switch(result) {
    case UpdateConfigValidationManifestPathInvalid:
        return 21;
    case UpdateConfigValidationManifestInvalid:
        return 22;
    case UpdateConfigValidationStageMissing:
        return 23;
    case UpdateConfigValidationStageIntegrityError:
        return 24;
    case UpdateConfigValidationOutdatedManifestVersion:
        return 31;
    case UpdateConfigValidationTargetMismatch:
        return 41;
    default:
        return 30;
    }
}

void report(UpdateTask* update_task, uint8_t percent) {
    update_task_set_progress(update_task, UpdateTaskStageProgress, percent);
}

// The package files of the stage groups: a file named by the manifest brings its group into
// the run and must be on the card before anything is written.
struct PackageFile {
    UpdateTaskStageGroup group;
    UpdateManifestPath path;
    uint8_t percent; // reported before its presence is checked
};

constexpr PackageFile kPackageFiles[] = {
    {UpdateTaskStageGroupFirmware, UpdateManifestPathDfu, 60},
    {UpdateTaskStageGroup917, UpdateManifestPath917, 70},
    {UpdateTaskStageGroup917Radio, UpdateManifestPath917Radio, 80},
    {UpdateTaskStageGroupResources, UpdateManifestPathResources, 80},
};

// The stage groups in the order a run carries them out; a group runs only when the package
// asks for it.
struct WorkerStep {
    UpdateTaskStageGroup group;
    bool (*run)(UpdateTask* update_task);
};

constexpr WorkerStep kWorkerSteps[] = {
    {UpdateTaskStageGroupFirmware, update_task_write_dfu},
    {UpdateTaskStageGroup917Radio, update_task_write_917_radio},
    {UpdateTaskStageGroup917, update_task_write_917_app},
    {UpdateTaskStageGroupResources, update_task_handle_resources},
};

} // namespace

extern "C" {

uint8_t update_task_get_task_groups(UpdateTask* update_task) {
    vesk_check(update_task);
    const UpdateManifest* manifest = update_config_get_manifest(update_task->config);
    uint8_t groups = UpdateTaskStageGroupPrepare;
    for(const PackageFile& file : kPackageFiles) {
        if(!vesk_string_empty(updater_manifest_get_path(manifest, file.path))) groups |= file.group;
    }
    return groups;
}

bool update_task_parse_manifest(UpdateTask* update_task) {
    vesk_check(update_task);
    UpdateTaskState& state = update_task->state;
    state.stage_progress = 0;
    state.overall_progress = 0;
    state.total_progress_points = 0;
    state.completed_stages_points = 0;
    state.groups = 0;
    update_task_set_progress(update_task, UpdateTaskStageReadManifest, 0);

    report(update_task, kPercentWrongHardware);
    if(!vesk_hal_version_do_i_belong_here()) return false;

    report(update_task, kPercentPointerFile);
    VeskString* manifest_path = vesk_string_alloc();
    const bool have_pointer = update_config_read_pointer_file(update_task->storage, manifest_path);
    UpdateConfigValidation result = UpdateConfigValidationUnspecifiedError;
    if(have_pointer) {
        report(update_task, kPercentManifestLoad);
        result = update_config_load(update_task->config, vesk_string_get_cstr(manifest_path));
    }
    vesk_string_free(manifest_path);
    if(!have_pointer) return false;
    if(result != UpdateConfigValidationOK) {
        report(update_task, load_failure_percent(result));
        return false;
    }

    report(update_task, kPercentGroups);
    state.groups = update_task_get_task_groups(update_task);
    state.total_progress_points = update_task_points_below(state.groups, UpdateTaskStageMAX);

    const UpdateManifest* manifest = update_config_get_manifest(update_task->config);
    for(const PackageFile& required : kPackageFiles) {
        report(update_task, required.percent);
        if(!(state.groups & required.group)) continue;
        const char* path = vesk_string_get_cstr(updater_manifest_get_path(manifest, required.path));
        if(!update_task_check_file_exists(update_task, path)) {
            VESK_LOG_E(TAG, "Missing package file: %s", path);
            return false;
        }
    }

    report(update_task, 100);
    return true;
}

bool update_task_run_stages(UpdateTask* update_task, uint8_t allowed_groups) {
    vesk_check(update_task);
    update_task_set_progress(update_task, UpdateTaskStageReadManifest, 0);
    bool success = update_task_parse_manifest(update_task);
    for(const WorkerStep& step : kWorkerSteps) {
        if(!success) break;
        if(update_task->state.groups & allowed_groups & step.group) success = step.run(update_task);
    }
    if(success) update_task_set_progress(update_task, UpdateTaskStageCompleted, 100);
    return success;
}

int32_t update_task_worker_general(void* context) {
    auto* update_task = static_cast<UpdateTask*>(context);
    vesk_check(update_task);

    const bool success = update_task_run_stages(update_task, UINT8_MAX);
    vesk_hal_power_reset_917(false);

    if(success) return 0;
    update_task_set_progress(update_task, UpdateTaskStageError, 0);
    return -1;
}

void update_task_worker_thread_cb(VeskThread* thread, VeskThreadState state, void*) {
    if(state != VeskThreadStateStopped || vesk_thread_get_return_code(thread) != 0) return;
    vesk_delay_ms(10);
    vesk_hal_power_reset();
}

} // extern "C"
