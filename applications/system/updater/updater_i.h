#pragma once
// The updater service's record, for the service and its tests.

#include <canvas.h>
#include <flex_layout.h>
#include <gui.h>
#include <label.h>
#include <storage.h>
#include <vesk/core/vesk_event_loop.h>
#include <vesk/core/vesk_string.h>

#include "update_task.h"
#include "updater.h"

struct Updater {
    Gui* gui;
    Storage* storage;
    VeskEventLoop* event_loop; // parks the service thread: nothing is subscribed
    FlexLayout* flex;          // column on the back display
    Label* stage_label;        // stage or error text
    Label* progress_label;     // overall percentage
    Canvas* canvas;            // 72 x 16 on the front display
    UpdateTask* update_task;
    VeskString* startup_arg; // not used further
    // What the screens show, so that a report redraws only what it changes.
    VeskString* shown_status;
    int32_t shown_percent; // -1 before the first report
    bool shown_failed;
};
