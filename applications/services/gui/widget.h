#pragma once
// The base of every widget of the widget modules: a graphics-library object that can take
// input events.

#include <stdbool.h>

#include "gui.h"
#include "input.h"

#ifdef __cplusplus
extern "C" {
#endif

// Takes the widget and the event; true when it consumed the event.
typedef bool (*WidgetInputFeedCallback)(Widget* widget, const InputEvent* event);

// Feeds one event into the widget's subtree: the widget's own callback first, then its
// children, then the default scrolling. True when consumed.
bool widget_input(Widget* widget, const InputEvent* event);

#ifdef __cplusplus
}
#endif
