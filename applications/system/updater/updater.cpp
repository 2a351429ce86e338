// The updater service: builds the progress screens, creates the update task and starts it at
// once, then parks its thread in an idle event loop. The run ends with a device reset or an
// error left on screen.

#include <stdio.h>
#include <stdlib.h>

#include <color.h>
#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_record.h>

#include "updater_i.h"

namespace {

// The front display's drawing area and the bar on it: up to 70 pixels from x = 1, 8 high.
constexpr uint32_t kCanvasWidth = 72;
// The bar occupies rows 7 to 14 and the text starts at row 0, so both fit in the 16 rows; the
// bar's 70 columns from x = 1 end inside the 72.
constexpr uint32_t kCanvasHeight = 16;
constexpr int32_t kBarMaxWidth = 70;
constexpr int32_t kBarX = 1;
constexpr int32_t kBarY = 7;
constexpr int32_t kBarHeight = 8;
constexpr int32_t kTextX = 16;
constexpr int32_t kTextY = 0;

// Colours are 0xRRGGBB values, turned into a Color by color_hex_to_rgb at draw time.
constexpr uint32_t kColorGreen = 0x008C14;
constexpr uint32_t kColorRed = 0x8C000A;
constexpr uint32_t kColorWhite = 0xFFFFFF;

// Clears and redraws the whole canvas between begin and end on every call, so nothing from an
// earlier report is left behind.
void draw_bar(Canvas* canvas, uint8_t percent, bool failed, const char* text) {
    canvas_draw_begin(canvas);
    canvas_clear(canvas);
    const Color color = color_hex_to_rgb(failed ? kColorRed : kColorGreen);
    canvas_set_fill_color(canvas, color);
    canvas_set_line_color(canvas, color);
    canvas_set_line_width(canvas, 1);
    // Integer arithmetic: 1 percent gives 0 pixels and no bar, 3 gives 2, 50 gives 35 and 100
    // gives the full 70.
    const int32_t width = percent * kBarMaxWidth / 100;
    // A bar one or two pixels wide has no room to drop its corners, so it is drawn as one solid
    // rectangle.
    if(width > 0 && width <= 2) {
        canvas_draw_rect(canvas, kBarX, kBarY, width, kBarHeight, true);
    } else if(width > 2) {
        // Two overlapping rectangles leave the bar's four corner pixels out.
        canvas_draw_rect(canvas, kBarX + 1, kBarY, width - 2, kBarHeight, true);
        canvas_draw_rect(canvas, kBarX, kBarY + 1, width, kBarHeight - 2, true);
    }
    // The percentage text is drawn in white over the bar.
    canvas_set_fill_color(canvas, color_hex_to_rgb(kColorWhite));
    canvas_draw_text(canvas, kTextX, kTextY, text);
    canvas_draw_end(canvas);
}

} // namespace

extern "C" {

// calloc zeroes the struct, so shown_failed starts false; shown_percent of -1 makes the first
// report count as a change and fill in both labels and the bar.
Updater* updater_alloc(void* arg) {
    auto* updater = static_cast<Updater*>(calloc(1, sizeof(Updater)));
    updater->storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    // A null argument is stored as an empty string.
    updater->startup_arg = vesk_string_alloc_set_str(arg ? static_cast<const char*>(arg) : "");
    updater->shown_status = vesk_string_alloc();
    updater->shown_percent = -1;
    updater->update_task = update_task_alloc();
    updater->gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    updater->event_loop = vesk_event_loop_alloc();

    gui_lock(updater->gui);
    GuiLayer* layer = gui_get_layer(updater->gui, GuiLayerIdMain);
    updater->flex = flex_layout_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    updater->stage_label = label_alloc(flex_layout_get_base(updater->flex));
    label_set_text(updater->stage_label, "Updater is starting...");
    updater->progress_label = label_alloc(flex_layout_get_base(updater->flex));
    label_set_text(updater->progress_label, "Waiting for update...");
    updater->canvas = canvas_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront), kCanvasWidth, kCanvasHeight);
    gui_unlock(updater->gui);

    // The callback is set before the task starts, so the first report already reaches the screens.
    update_task_set_progress_cb(updater->update_task, updater_task_on_progress, updater);
    update_task_start(updater->update_task);
    return updater;
}

// The callback is cleared before the task is freed, so no late report touches the widgets freed
// below.
void updater_free(Updater* updater) {
    update_task_set_progress_cb(updater->update_task, nullptr, nullptr);
    update_task_free(updater->update_task);

    gui_lock(updater->gui);
    label_free(updater->stage_label);
    label_free(updater->progress_label);
    flex_layout_free(updater->flex);
    canvas_free(updater->canvas);
    gui_unlock(updater->gui);

    vesk_event_loop_free(updater->event_loop);
    vesk_string_free(updater->startup_arg);
    vesk_string_free(updater->shown_status);
    vesk_record_close(RECORD_GUI);
    vesk_record_close(RECORD_STORAGE);
    free(updater);
}

// Runs the event loop until it is stopped, then frees everything and returns 0.
int32_t updater_srv(void* arg) {
    Updater* updater = updater_alloc(arg);
    vesk_event_loop_run(updater->event_loop);
    updater_free(updater);
    return 0;
}

void updater_task_on_progress(const char* status, uint8_t stage_pct, bool failed, void* state) {
    vesk_check(state);
    auto* updater = static_cast<Updater*>(state);
    // Despite its name the task hands over the overall percentage.
    const uint8_t percent = stage_pct;
    char percent_text[8];
    // Eight bytes hold the longest value, "255%", and its terminator.
    snprintf(percent_text, sizeof(percent_text), "%d%%", percent);

    // A missing status still shows a text, chosen by whether the run has failed.
    const char* text = status ? status : (failed ? "Unknown error" : "Unknown stage");

    // Most reports move only the stage's own percentage: the screens stay as they are then.
    gui_lock(updater->gui);
    // A change of the failure flag, or the very first report, forces both labels to be rewritten
    // even when the text and percentage are unchanged.
    const bool turned = failed != updater->shown_failed || updater->shown_percent < 0;
    if(turned || vesk_string_cmp_str(updater->shown_status, text) != 0) {
        if(failed) {
            label_set_text_fmt(updater->stage_label, "Error: %s", text);
        } else {
            label_set_text_fmt(updater->stage_label, "%s", text);
        }
        vesk_string_set_str(updater->shown_status, text);
    }
    // The progress label and the bar are redrawn only when the percentage differs from the one
    // last shown, or on a turn.
    if(turned || percent != updater->shown_percent) {
        if(failed) {
            label_set_text_fmt(updater->progress_label, "Failed at %d%%", percent);
        } else {
            label_set_text_fmt(updater->progress_label, "Update progress: %d%%", percent);
        }
        draw_bar(updater->canvas, percent, failed, percent_text);
    }
    // Stored after both comparisons, so the next report is compared with this one.
    updater->shown_failed = failed;
    updater->shown_percent = percent;
    gui_unlock(updater->gui);
}

} // extern "C"
