// Stand-ins for the widget modules' classes: the names, bases and theme inheritance the
// themes rely on, and nothing else.

#include <lv_fonts.h>

#include "lv_theme_classes.h"

namespace {

constexpr lv_obj_class_t stand_in(const lv_obj_class_t* base, const char* name, bool theme_inheritable = false) {
    return {.base_class = base,
            .constructor_cb = nullptr,
            .destructor_cb = nullptr,
            .event_cb = nullptr,
            .name = name,
            .width_def = 0,
            .height_def = 0,
            .editable = 0,
            .group_def = 0,
            .instance_size = 0,
            .theme_inheritable = theme_inheritable ? 1u : 0u};
}

} // namespace

extern "C" {
const lv_obj_class_t widget_lvgl_class = stand_in(&lv_obj_class, "widget");
// Its base is widget_lvgl_class, yet the rows match exact classes, so the test finds it unstyled
// on both displays.
const lv_obj_class_t canvas_lvgl_class = stand_in(&widget_lvgl_class, "widget-canvas");
const lv_obj_class_t flex_layout_lvgl_class = stand_in(&widget_lvgl_class, "widget-flex-layout");
const lv_obj_class_t label_lvgl_class = stand_in(&widget_lvgl_class, "widget-label", true);
const lv_obj_class_t menu_lvgl_class = stand_in(&widget_lvgl_class, "widget-menu");
const lv_obj_class_t menu_item_lvgl_class = stand_in(&lv_obj_class, "menu-item");
// An image, so the image opacity set by the front's rows applies to it.
const lv_obj_class_t menu_icon_lvgl_class = stand_in(&lv_image_class, "menu-icon");
const lv_obj_class_t menu_sublabel_lvgl_class = stand_in(&lv_label_class, "menu-sublabel");
const lv_obj_class_t menu_arrow_lvgl_class = stand_in(&lv_label_class, "menu-arrow");
const lv_obj_class_t submenu_lvgl_class = stand_in(&widget_lvgl_class, "widget-submenu");
const lv_obj_class_t submenu_item_lvgl_class = stand_in(&lv_obj_class, "submenu-item");
const lv_obj_class_t submenu_cursor_lvgl_class = stand_in(&lv_label_class, "submenu-cursor");
const lv_obj_class_t var_item_list_lvgl_class = stand_in(&widget_lvgl_class, "widget-var-item-list");
const lv_obj_class_t var_item_lvgl_class = stand_in(&lv_obj_class, "var-item");
const lv_obj_class_t var_item_editor_lvgl_class = stand_in(&lv_obj_class, "var-item-editor");
const lv_obj_class_t var_item_cursor_lvgl_class = stand_in(&lv_label_class, "var-item-cursor");
const lv_obj_class_t var_item_arrow_lvgl_class = stand_in(&lv_label_class, "var-item-arrow");
}

// The image's own addresses (a test binary naming image data gets a copy of it).
extern "C" const lv_obj_class_t* theme_test_class(const char* name) {
    // LVGL's own classes are listed too, so tests can make "label", "image" or "canvas" through
    // the same lookup; the search is linear and the first name match wins.
    static const lv_obj_class_t* const all[] = {&widget_lvgl_class,
                                                &canvas_lvgl_class,
                                                &flex_layout_lvgl_class,
                                                &label_lvgl_class,
                                                &menu_lvgl_class,
                                                &menu_item_lvgl_class,
                                                &menu_icon_lvgl_class,
                                                &menu_sublabel_lvgl_class,
                                                &menu_arrow_lvgl_class,
                                                &submenu_lvgl_class,
                                                &submenu_item_lvgl_class,
                                                &submenu_cursor_lvgl_class,
                                                &var_item_list_lvgl_class,
                                                &var_item_lvgl_class,
                                                &var_item_editor_lvgl_class,
                                                &var_item_cursor_lvgl_class,
                                                &var_item_arrow_lvgl_class,
                                                &lv_obj_class,
                                                &lv_label_class,
                                                &lv_image_class,
                                                &lv_canvas_class,
                                                &lv_bar_class};
    for(const lv_obj_class_t* c : all) {
        // Compares with each class's name field, which is the string stand_in stored.
        if(__builtin_strcmp(c->name, name) == 0) return c;
    }
    // Unknown names give null.
    return nullptr;
}

extern "C" const lv_font_t* theme_test_font(const char* name) {
    // Name-to-font pairs, searched the same way as the class table.
    static const struct {
        const char* name;
        const lv_font_t* font;
    } all[] = {{"tiny_6", &lv_font_tiny_6},
               {"tiny5_8", &lv_font_tiny5_8},
               {"ark_regular_10", &lv_font_ark_regular_10},
               {"ark_regular_20", &lv_font_ark_regular_20},
               {"ark_numerals_regular_10", &lv_font_ark_numerals_regular_10}};
    for(const auto& f : all) {
        if(__builtin_strcmp(f.name, name) == 0) return f.font;
    }
    // Null when no entry has the name, so a misspelt font name fails the EXPECT_EQ comparisons
    // against a real font.
    return nullptr;
}
