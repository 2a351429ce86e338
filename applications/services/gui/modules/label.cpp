#include "label.h"

#include <stdarg.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_string.h>
#include <widget_i.h>

struct Label {
    Widget base;
    lv_obj_t* label;  // the library's label, showing text's characters without a copy
    VeskString* text; // owned
};

namespace {

Label* as_label(lv_obj_t* obj) {
    return reinterpret_cast<Label*>(obj);
}

// The string may have moved its characters: the inner label is pointed at them again.
void show_text(Label* label) {
    lv_label_set_text_static(label->label, vesk_string_get_cstr(label->text));
}

void label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Label* label = as_label(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    label->label = lv_label_create(obj);
    label->text = vesk_string_alloc();
    show_text(label);
}

// The inner label is deleted with the widget's children, before this runs.
void label_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Label* label = as_label(obj);
    vesk_string_free(label->text);
    label->text = nullptr;
    label->label = nullptr;
}

// The inner label follows the widget: sized to its text where the widget is, filling the
// widget where the widget has a size of its own (so the text wraps at the widget's width).
int32_t inner_size(int32_t widget_size) {
    return widget_size == LV_SIZE_CONTENT ? LV_SIZE_CONTENT : lv_pct(100);
}

void label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) != LV_EVENT_SIZE_CHANGED) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_obj_t* inner = as_label(obj)->label;
    if(!inner) return;
    const int32_t width = inner_size(lv_obj_get_style_width(obj, LV_PART_MAIN));
    const int32_t height = inner_size(lv_obj_get_style_height(obj, LV_PART_MAIN));
    if(lv_obj_get_style_width(inner, LV_PART_MAIN) != width) lv_obj_set_width(inner, width);
    if(lv_obj_get_style_height(inner, LV_PART_MAIN) != height) lv_obj_set_height(inner, height);
}

} // namespace

extern "C" {

const lv_obj_class_t label_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = label_constructor,
    .destructor_cb = label_destructor,
    .event_cb = label_event,
    .name = "widget-label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Label),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

Label* label_alloc(Widget* parent) {
    vesk_check(parent);
    return as_label(widget_create(&label_lvgl_class, &parent->obj));
}

void label_free(Label* label) {
    vesk_check(label);
    lv_obj_delete(&label->base.obj);
}

void label_set_text(Label* label, const char* text) {
    vesk_check(label);
    vesk_check(text);
    vesk_string_set_str(label->text, text);
    show_text(label);
}

void label_set_text_fmt(Label* label, const char* fmt, ...) {
    vesk_check(label);
    vesk_check(fmt);
    va_list args;
    va_start(args, fmt);
    vesk_string_vprintf(label->text, fmt, args);
    va_end(args);
    show_text(label);
}

} // extern "C"
