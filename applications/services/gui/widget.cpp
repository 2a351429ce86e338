#include "widget_i.h"

#include <vesk/core/vesk_check.h>

namespace {

void widget_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
}

// Share of the display's height one Up or Down event scrolls.
constexpr int32_t kScrollStepDivisor = 8;

} // namespace

extern "C" {

const lv_obj_class_t widget_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = widget_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .name = "widget",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Widget),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

bool widget_is(const lv_obj_t* obj) {
    return lv_obj_has_class(obj, &widget_lvgl_class);
}

lv_obj_t* widget_create(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

bool widget_input(Widget* widget, const InputEvent* event) {
    vesk_check(widget);
    vesk_check(event);
    lv_obj_t* obj = &widget->obj;
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return false;
    if(widget->input_feed_callback && widget->input_feed_callback(widget, event)) return true;
    // Every child hears the event, even after one has consumed it.
    bool consumed = false;
    const uint32_t count = lv_obj_get_child_count(obj);
    for(uint32_t i = 0; i < count; i++) {
        lv_obj_t* child = lv_obj_get_child(obj, static_cast<int32_t>(i));
        // A callback may have deleted children meanwhile.
        if(child && widget_is(child)) consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
    }
    return consumed || widget_input_feed_default(widget, event);
}

bool widget_input_feed_default(Widget* widget, const InputEvent* event) {
    lv_obj_t* obj = &widget->obj;
    if(lv_obj_get_scrollbar_mode(obj) == LV_SCROLLBAR_MODE_OFF) return false;
    if(event->type != InputTypeShort || (event->key != InputKeyUp && event->key != InputKeyDown)) return false;
    const int32_t step = lv_display_get_vertical_resolution(lv_obj_get_display(obj)) / kScrollStepDivisor;
    // Down shows what lies below: the content moves up, which the library's scroll-by
    // takes as a negative distance.
    const int32_t dy = event->key == InputKeyDown ? -step : step;
    lv_obj_scroll_by_bounded(obj, 0, dy, LV_ANIM_OFF);
    return true;
}

} // extern "C"
