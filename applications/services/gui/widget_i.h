#pragma once
// For the widget modules: the widget record and its class (the classes of every module are
// declared, under the names the themes style, in lv_theme_classes.h).

#include <lv_theme_classes.h>
#include <lvgl.h>

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Widget {
    lv_obj_t obj;
    WidgetInputFeedCallback input_feed_callback; // none by default
};

// Whether the object's class is the widget class or derived from it.
bool widget_is(const lv_obj_t* obj);

// Creates an object of `class_p` (a widget class) under `parent` and runs its constructors
// and the display's theme.
lv_obj_t* widget_create(const lv_obj_class_t* class_p, lv_obj_t* parent);

// What a widget does with an event nothing else consumed: Up and Down of type Short scroll
// a widget whose scrollbar is not off by an eighth of its display's height.
bool widget_input_feed_default(Widget* widget, const InputEvent* event);

#ifdef __cplusplus
}
#endif
