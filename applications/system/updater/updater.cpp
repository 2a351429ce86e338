// The updater service: creates the update task at start-up and starts it at once, then parks
// its thread in an idle event loop. The run ends with a device reset or an error left on screen.

#include "updater.h"

#include <stdlib.h>

#include <storage.h>
#include <vesk/core/vesk_event_loop.h>
#include <vesk/core/vesk_record.h>
#include <vesk/core/vesk_string.h>

#include "update_task.h"

struct Updater {
    Storage* storage;
    VeskEventLoop* event_loop;
    UpdateTask* update_task;
    VeskString* startup_arg;
};

extern "C" {

Updater* updater_alloc(void* arg) {
    auto* updater = static_cast<Updater*>(malloc(sizeof(Updater)));
    updater->storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    updater->startup_arg = vesk_string_alloc_set_str(arg ? static_cast<const char*>(arg) : "");
    updater->update_task = update_task_alloc();
    updater->event_loop = vesk_event_loop_alloc();
    update_task_start(updater->update_task);
    return updater;
}

void updater_free(Updater* updater) {
    update_task_set_progress_cb(updater->update_task, nullptr, nullptr);
    update_task_free(updater->update_task);
    vesk_event_loop_free(updater->event_loop);
    vesk_string_free(updater->startup_arg);
    vesk_record_close(RECORD_STORAGE);
    free(updater);
}

int32_t updater_srv(void* arg) {
    Updater* updater = updater_alloc(arg);
    vesk_event_loop_run(updater->event_loop);
    updater_free(updater);
    return 0;
}

} // extern "C"
