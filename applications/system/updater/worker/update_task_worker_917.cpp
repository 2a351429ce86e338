// The Si917 stages: the radio (network processor) image and the application image, each sent
// through the coprocessor's bootloader with up to three attempts at falling line rates.

#include "update_task_i.h"

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_log.h>

#include "sl_updater.h"

#define TAG "UpdateTask"

namespace {

constexpr int kAttempts = 3;
constexpr uint8_t kRadioInstallTimeoutSeconds = 30;
constexpr uint8_t kAppInstallTimeoutSeconds = 15;

// Upload progress counts within the current stage; the install wait first moves a write stage
// on to its install stage. A later attempt reports into whichever stage is current.
void update_task_sl_updater_progress_callback(SlUpdaterProgressPhase phase, uint8_t percentage, void* context) {
    auto* update_task = static_cast<UpdateTask*>(context);
    if(phase == SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL) {
        if(update_task->state.stage == UpdateTaskStage917RadioWrite) {
            update_task_set_progress(update_task, UpdateTaskStage917RadioInstall, 0);
        } else if(update_task->state.stage == UpdateTaskStage917Write) {
            update_task_set_progress(update_task, UpdateTaskStage917Install, 0);
        }
    }
    update_task_set_progress(update_task, UpdateTaskStageProgress, percentage);
}

} // namespace

extern "C" {

bool update_task_write_917(UpdateTask* update_task, bool use_stack_image) {
    vesk_check(update_task);
    const char* kind = use_stack_image ? "917 NWP" : "917 FW";
    const UpdateManifest* manifest = update_config_get_manifest(update_task->config);
    const char* path = vesk_string_get_cstr(
        updater_manifest_get_path(manifest, use_stack_image ? UpdateManifestPath917Radio : UpdateManifestPath917));
    VESK_LOG_I(TAG, "Starting %s update from: %s", kind, path);
    update_task_set_progress(update_task, use_stack_image ? UpdateTaskStage917RadioWrite : UpdateTaskStage917Write, 0);

    SlUpdater* updater = sl_updater_alloc();
    sl_updater_set_progress_callback(updater, update_task_sl_updater_progress_callback, update_task);
    bool success = false;
    for(int attempt = 0; attempt < kAttempts && !success; attempt++) {
        VESK_LOG_I(TAG, "Attempt %d/%d for %s update (baud_throttle_ratio: %d)", attempt + 1, kAttempts, kind, attempt);
        success = sl_updater_run(updater, path, use_stack_image,
                                 use_stack_image ? kRadioInstallTimeoutSeconds : kAppInstallTimeoutSeconds,
                                 static_cast<uint8_t>(attempt));
        if(success) {
            VESK_LOG_I(TAG, "%s flashed", kind);
        } else {
            VESK_LOG_W(TAG, "%s update attempt %d failed", kind, attempt + 1);
        }
    }
    if(!success) VESK_LOG_E(TAG, "%s update failed after all retries", kind);
    sl_updater_free(updater);

    if(success) {
        update_task_set_progress(update_task,
                                 use_stack_image ? UpdateTaskStage917RadioInstall : UpdateTaskStage917Install, 100);
    }
    return success;
}

bool update_task_write_917_radio(UpdateTask* update_task) {
    return update_task_write_917(update_task, true);
}

bool update_task_write_917_app(UpdateTask* update_task) {
    return update_task_write_917(update_task, false);
}

} // extern "C"
