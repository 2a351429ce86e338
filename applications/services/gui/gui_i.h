#pragma once
// The GUI service's records and its internal steps (start-up, flush, tick, log bridge,
// input dispatch), for the service's own files and its tests.

#include <stddef.h>
#include <stdint.h>

#include <lvgl.h>
#include <vesk/core/vesk_event_loop.h>
#include <vesk/core/vesk_message_queue.h>

#include "gui.h"
#include "widget_i.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Power Power;

typedef struct GuiInputItem GuiInputItem;
struct GuiInputItem {
    GuiInputCallback callback;
    void* context;
    GuiInputItem* next;
};

typedef struct {
    lv_display_t* lv_display;
    uint8_t* draw_buffer; // the display's only buffer, the size of a whole frame
    size_t draw_buffer_size;
    void* driver; // the display service's record object
} GuiDisplay;

struct GuiLayer {
    GuiInputItem* input_list; // iterated from the head
    lv_obj_t* root_objs[GuiDisplayIdMax];
};

struct Gui {
    Power* power; // opened so that the GUI starts after the power service; not used otherwise
    VeskEventLoop* event_loop;
    VeskMessageQueue* input_queue; // of InputEvent
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
};

#define GUI_INPUT_QUEUE_SIZE 16
#define GUI_TICK_PERIOD_MS 8
#define GUI_FRONT_WIDTH 72
#define GUI_FRONT_HEIGHT 16
#define GUI_FRONT_DRAW_BUFFER_SIZE 3456

// Builds the whole service on the calling thread and publishes the record "gui".
Gui* gui_alloc(void);

void gui_init_front(Gui* gui);
void gui_init_back(Gui* gui);
void gui_init_layers(Gui* gui);
lv_obj_t* gui_get_layer_root(Gui* gui, GuiDisplayId display_id, GuiLayerId layer_id);

void gui_tick_callback(void* context);
void gui_log_callback(lv_log_level_t level, const char* text);
void gui_flush_front_callback(lv_display_t* display, const lv_area_t* area, uint8_t* px_map);
void gui_flush_back_callback(lv_display_t* display, const lv_area_t* area, uint8_t* px_map);

void gui_input_queue_callback(VeskMessageQueue* queue, void* context);
// The widgets directly under the layer's roots, front display first; true when any consumed.
bool gui_layer_feed_input(GuiLayer* layer, const InputEvent* event);
// Every input callback of the layer; true when any consumed.
bool gui_layer_feed_user_input(GuiLayer* layer, const InputEvent* event);

#ifdef __cplusplus
}
#endif
