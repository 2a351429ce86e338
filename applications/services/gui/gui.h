#pragma once
// The GUI service: the graphics library on its own thread for both displays, four layers
// per display, and the lock every other thread holds while it changes a screen.

#include <stdbool.h>

#include "input.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_GUI "gui"

typedef enum {
    GuiDisplayIdFront = 0, // 72 x 16 colour LED matrix
    GuiDisplayIdBack = 1,  // 160 x 80 grey panel
    GuiDisplayIdMax = 2,
} GuiDisplayId;

// Stacked from the top: System over Top over Main over Bottom.
typedef enum {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerId;

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;
typedef struct Widget Widget;

// Takes an input event and its context; true when it consumed the event.
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

// The service thread's body; it never returns.
int32_t gui_srv(void* arg);

// The global lock of the graphics library: hold it around every widget or library call made
// outside the GUI thread. It is not recursive.
void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id);
// The layer's root on a display, the parent of new widgets there (not a widget itself).
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id);

#ifdef __cplusplus
}
#endif
