// The GUI service: the graphics library on the "Gui" thread, one library display per
// physical display, four layers on each, and finished frames handed to the display services.

#include "gui_i.h"

#include <stdlib.h>

#include <back_display.h>
#include <front_display.h>
#include <lv_storage_fs.h>
#include <lv_themes.h>
#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_event_loop_timer.h>
#include <vesk/core/vesk_kernel.h>
#include <vesk/core/vesk_log.h>
#include <vesk/core/vesk_record.h>
#include <vesk/core/vesk_string.h>

namespace {

constexpr const char* kTag = "Gui";
constexpr const char* kRecordPower = "power";
constexpr const char* kRecordFrontDisplay = "front_display";
constexpr const char* kRecordBackDisplay = "back_display";

// The back display's main layer leaves the panel's rightmost columns out.
constexpr int32_t kBackMainRootMargin = 12;

// Recovers the GuiDisplay that init_display stored as the library display's user data; a display
// without it stops at the check.
GuiDisplay* display_of(lv_display_t* display) {
    auto* gui_display = static_cast<GuiDisplay*>(lv_display_get_user_data(display));
    vesk_check(gui_display);
    return gui_display;
}

// In direct mode the buffer always holds the whole screen, and a refresh renders its changed
// areas into it one after another, flushing each. Only the last flush of a refresh finds
// every area drawn, so only then is the frame handed over: a display never shows a screen
// half-way between two states.
void hand_over(lv_display_t* display, uint8_t* px_map, void (*draw)(void* driver, uint8_t* frame)) {
    GuiDisplay* gui_display = display_of(display);
    // init_display gives the library this one buffer and no second, so every flush must point at
    // it.
    vesk_check(px_map == gui_display->draw_buffer);
    if(lv_display_flush_is_last(display)) draw(gui_display->driver, gui_display->draw_buffer);
    // Each flush is acknowledged, last or not; the library waits on this before it goes on with
    // the refresh.
    lv_display_flush_ready(display);
}

// Allocates the draw buffer, creates the library display, opens the display service's record as
// its driver and links the two through user data. It uses direct render mode with a single buffer
// of buffer_size bytes.
void init_display(GuiDisplay* display, int32_t width, int32_t height, size_t buffer_size, const char* record,
                  lv_display_flush_cb_t flush, lv_color_format_t format, lv_theme_t* (*theme_alloc)(lv_display_t*)) {
    display->draw_buffer = static_cast<uint8_t*>(malloc(buffer_size));
    display->draw_buffer_size = buffer_size;
    display->lv_display = lv_display_create(width, height);
    display->driver = vesk_record_open(record);
    // Set before the flush callback is installed, since that callback finds the GuiDisplay through
    // display_of.
    lv_display_set_user_data(display->lv_display, display);
    lv_display_set_flush_cb(display->lv_display, flush);
    lv_display_set_color_format(display->lv_display, format);
    lv_display_set_buffers(display->lv_display, display->draw_buffer, nullptr, static_cast<uint32_t>(buffer_size),
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    // The theme is allocated after the color format is set, so it is built for the display's final
    // format.
    lv_display_set_theme(display->lv_display, theme_alloc(display->lv_display));
}

} // namespace

extern "C" {

// The front display takes its size and buffer size from the GUI constants, at three bytes per
// RGB888 pixel.
void gui_init_front(Gui* gui) {
    init_display(&gui->displays[GuiDisplayIdFront], GUI_FRONT_WIDTH, GUI_FRONT_HEIGHT, GUI_FRONT_DRAW_BUFFER_SIZE,
                 kRecordFrontDisplay, gui_flush_front_callback, LV_COLOR_FORMAT_RGB888, lv_theme_front_alloc);
}

void gui_init_back(Gui* gui) {
    const uint32_t width = back_display_get_width();
    const uint32_t height = back_display_get_height();
    // L8 is one byte per pixel, so the buffer is width times height bytes: a 128 by 64 panel gets
    // 8192 bytes.
    init_display(&gui->displays[GuiDisplayIdBack], static_cast<int32_t>(width), static_cast<int32_t>(height),
                 static_cast<size_t>(width) * height, kRecordBackDisplay, gui_flush_back_callback, LV_COLOR_FORMAT_L8,
                 lv_theme_back_alloc);
}

void gui_flush_front_callback(lv_display_t* display, const lv_area_t*, uint8_t* px_map) {
    // A captureless lambda converts to the plain function pointer hand_over takes, and casts the
    // opened record to the matching service type.
    hand_over(display, px_map,
              [](void* driver, uint8_t* frame) { front_display_draw(static_cast<FrontDisplaySrv*>(driver), frame); });
}

void gui_flush_back_callback(lv_display_t* display, const lv_area_t*, uint8_t* px_map) {
    hand_over(display, px_map,
              [](void* driver, uint8_t* frame) { back_display_draw(static_cast<BackDisplaySrv*>(driver), frame); });
}

// Maps a layer to the library object it is drawn on. System, top and bottom are the display's own
// layers, and main is the active screen.
lv_obj_t* gui_get_layer_root(Gui* gui, GuiDisplayId display_id, GuiLayerId layer_id) {
    vesk_check(gui);
    vesk_check(display_id < GuiDisplayIdMax);
    vesk_check(layer_id < GuiLayerIdMax);
    lv_display_t* display = gui->displays[display_id].lv_display;
    lv_obj_t* root = nullptr;
    switch(layer_id) {
    case GuiLayerIdSystem:
        root = lv_display_get_layer_sys(display);
        break;
    case GuiLayerIdTop:
        root = lv_display_get_layer_top(display);
        break;
    case GuiLayerIdMain:
        root = lv_display_get_screen_active(display);
        // On the back display, each call creates a further child of the active screen and returns
        // it. It is narrower by kBackMainRootMargin, so a 128-wide panel gives 116, and it is as
        // tall as the panel.
        if(display_id == GuiDisplayIdBack) {
            lv_obj_t* screen = root;
            root = lv_obj_create(screen);
            lv_obj_set_size(root, lv_display_get_horizontal_resolution(display) - kBackMainRootMargin,
                            lv_display_get_vertical_resolution(display));
        }
        break;
    case GuiLayerIdBottom:
    // Ids past the listed cases cannot reach here because of the check above, and they would fall
    // back to the bottom layer.
    default:
        root = lv_display_get_layer_bottom(display);
        break;
    }
    // Every returned root, whatever its layer, has scrolling turned off.
    lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
    return root;
}

// Fills the root of every layer on every display. The check relies on calloc in gui_alloc having
// zeroed the roots, and it stops a second call from replacing them.
void gui_init_layers(Gui* gui) {
    for(int layer_id = 0; layer_id < GuiLayerIdMax; layer_id++) {
        GuiLayer* layer = &gui->layers[layer_id];
        for(int display_id = 0; display_id < GuiDisplayIdMax; display_id++) {
            vesk_check(layer->root_objs[display_id] == nullptr);
            layer->root_objs[display_id] =
                gui_get_layer_root(gui, static_cast<GuiDisplayId>(display_id), static_cast<GuiLayerId>(layer_id));
        }
        layer->input_list = nullptr;
    }
}

void gui_tick_callback(void* context) {
    (void)context;
    // Runs due library timers on the event loop's tick, which is where redraws and flushes happen.
    lv_timer_periodic_handler();
}

void gui_log_callback(lv_log_level_t level, const char* text) {
    // Library levels other than info, warn and error are logged at debug.
    VeskLogLevel log_level = VeskLogLevelDebug;
    switch(level) {
    case LV_LOG_LEVEL_INFO:
        log_level = VeskLogLevelInfo;
        break;
    case LV_LOG_LEVEL_WARN:
        log_level = VeskLogLevelWarn;
        break;
    case LV_LOG_LEVEL_ERROR:
        log_level = VeskLogLevelError;
        break;
    default:
        break;
    }
    // The library ends its lines in a line feed; the log adds its own line end.
    VeskString* line = vesk_string_alloc_set_str(text ? text : "");
    const size_t size = vesk_string_size(line);
    // Only one trailing line feed is removed: "ready\n" becomes "ready".
    if(size > 0 && vesk_string_get_char(line, size - 1) == '\n') vesk_string_left(line, size - 1);
    vesk_log_print_format(log_level, kTag, "%s", vesk_string_get_cstr(line));
    vesk_string_free(line);
}

// Offers the event to every widget child of the layer's root on each display. It does not stop at
// the first that consumes it, and returns whether any did.
bool gui_layer_feed_input(GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    for(lv_obj_t* root : layer->root_objs) {
        const uint32_t count = lv_obj_get_child_count(root);
        for(uint32_t i = 0; i < count; i++) {
            lv_obj_t* child = lv_obj_get_child(root, static_cast<int32_t>(i));
            // A widget's callback may have deleted later children.
            if(child && widget_is(child)) consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
        }
    }
    return consumed;
}

// Calls every registered callback in list order, even after one consumes the event.
bool gui_layer_feed_user_input(GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    for(GuiInputItem* item = layer->input_list; item; item = item->next) {
        consumed |= item->callback(event, item->context);
    }
    return consumed;
}

// Drains the queue without waiting, holding the library lock. Within a layer, each event goes to
// widgets first and then to user callbacks. Layers are tried in index order, and the first layer
// that consumes the event ends its delivery.
void gui_input_queue_callback(VeskMessageQueue* queue, void* context) {
    vesk_check(context);
    Gui* gui = static_cast<Gui*>(context);
    vesk_check(queue == gui->input_queue);
    lv_lock();
    InputEvent event;
    while(vesk_message_queue_get(queue, &event, 0) == VeskStatusOk) {
        for(GuiLayer& layer : gui->layers) {
            if(gui_layer_feed_input(&layer, &event) || gui_layer_feed_user_input(&layer, &event)) break;
        }
    }
    lv_unlock();
}

Gui* gui_alloc(void) {
    // calloc zeroes the layer roots and input lists that gui_init_layers checks.
    auto* gui = static_cast<Gui*>(calloc(1, sizeof(Gui)));
    gui->power = static_cast<Power*>(vesk_record_open(kRecordPower));

    gui->event_loop = vesk_event_loop_alloc();
    gui->input_queue = vesk_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    vesk_event_loop_subscribe_message_queue(gui->event_loop, gui->input_queue, VeskEventLoopEventIn,
                                            gui_input_queue_callback, gui);
    vesk_event_loop_tick_set(gui->event_loop, GUI_TICK_PERIOD_MS, gui_tick_callback, gui);

    // The library must be initialised before any display is created from it.
    lv_init();
    lv_storage_driver_init();
    // The library's clock and delays use the kernel's tick and delay.
    lv_tick_set_cb(vesk_get_tick);
    lv_delay_set_cb(vesk_delay_ms);
    lv_log_register_print_cb(gui_log_callback);

    // The front display, created first, is the library's default display.
    gui_init_front(gui);
    gui_init_back(gui);
    gui_init_layers(gui);

    // The record is created only after the displays and layers exist, so anyone who opens it finds
    // them set up.
    vesk_record_create(RECORD_GUI, gui);
    return gui;
}

int32_t gui_srv(void* arg) {
    (void)arg;
    Gui* gui = gui_alloc();
    // Input and the periodic tick are both delivered on this thread by the event loop.
    vesk_event_loop_run(gui->event_loop);
    return 0;
}

// The lock is the library's single global lock, and the gui argument is only checked, not used.
void gui_lock(Gui* gui) {
    vesk_check(gui);
    lv_lock();
}

void gui_unlock(Gui* gui) {
    vesk_check(gui);
    lv_unlock();
}

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id) {
    vesk_check(gui);
    vesk_check(layer_id < GuiLayerIdMax);
    return &gui->layers[layer_id];
}

Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id) {
    vesk_check(layer);
    vesk_check(display_id < GuiDisplayIdMax);
    // Reinterprets the root object from gui_get_layer_root as a Widget.
    return reinterpret_cast<Widget*>(layer->root_objs[display_id]);
}

} // extern "C"
