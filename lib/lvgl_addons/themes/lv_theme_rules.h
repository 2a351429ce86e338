#pragma once
// What both themes share: a table of (exact class, style, selector) rows applied in order,
// and the classes whose scrolling snaps to the centre.

#include <stddef.h>

#include "lv_theme_classes.h"

// Until a widget module is linked its class is none and matches no object.
extern "C" {
#define LV_THEME_WEAK_CLASS(name) extern const lv_obj_class_t name __attribute__((weak));
LV_THEME_WEAK_CLASS(widget_lvgl_class)
LV_THEME_WEAK_CLASS(canvas_lvgl_class)
LV_THEME_WEAK_CLASS(flex_layout_lvgl_class)
LV_THEME_WEAK_CLASS(label_lvgl_class)
LV_THEME_WEAK_CLASS(menu_lvgl_class)
LV_THEME_WEAK_CLASS(menu_item_lvgl_class)
LV_THEME_WEAK_CLASS(menu_icon_lvgl_class)
LV_THEME_WEAK_CLASS(menu_sublabel_lvgl_class)
LV_THEME_WEAK_CLASS(menu_arrow_lvgl_class)
LV_THEME_WEAK_CLASS(submenu_lvgl_class)
LV_THEME_WEAK_CLASS(submenu_item_lvgl_class)
LV_THEME_WEAK_CLASS(submenu_cursor_lvgl_class)
LV_THEME_WEAK_CLASS(var_item_list_lvgl_class)
LV_THEME_WEAK_CLASS(var_item_lvgl_class)
LV_THEME_WEAK_CLASS(var_item_editor_lvgl_class)
LV_THEME_WEAK_CLASS(var_item_cursor_lvgl_class)
LV_THEME_WEAK_CLASS(var_item_arrow_lvgl_class)
#undef LV_THEME_WEAK_CLASS
}

namespace lv_theme_rules {

struct Rule {
    const lv_obj_class_t* class_p;
    size_t style_offset; // of the style in the theme's style record
    lv_style_selector_t selector;
};

// Styles a screen (an object without a parent) with `screen` and `scrollbar`, anything
// else with the rows of its exact class in table order, and makes the snapping classes
// snap to the centre vertically.
void apply(lv_obj_t* obj, void* styles, size_t screen_offset, size_t scrollbar_offset, const Rule* rules,
           size_t rule_count, const lv_obj_class_t* const* snapping, size_t snapping_count);

// Resets every style of a record made of styles only.
void reset_styles(void* styles, size_t size);

// A theme record: the theme followed by its styles, allocated once and never freed.
lv_theme_t* alloc(size_t record_size, lv_display_t* display, const lv_font_t* small, const lv_font_t* normal,
                  const lv_font_t* large, lv_theme_apply_cb_t apply_cb);

} // namespace lv_theme_rules

#define LV_THEME_RULE(Styles, cls, style, selector)                                                                    \
    { &(cls), offsetof(Styles, style), (selector) }
