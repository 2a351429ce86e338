#pragma once
// The classes of the GUI's widget modules that the themes style. The widget modules
// define them (with C linkage, under these names); a build without a module simply has
// nothing of that class to style.

#include <lvgl.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t widget_lvgl_class;
extern const lv_obj_class_t canvas_lvgl_class;
extern const lv_obj_class_t flex_layout_lvgl_class;
extern const lv_obj_class_t label_lvgl_class;
extern const lv_obj_class_t menu_lvgl_class;
extern const lv_obj_class_t menu_item_lvgl_class;
extern const lv_obj_class_t menu_icon_lvgl_class;
extern const lv_obj_class_t menu_sublabel_lvgl_class;
extern const lv_obj_class_t menu_arrow_lvgl_class;
extern const lv_obj_class_t submenu_lvgl_class;
extern const lv_obj_class_t submenu_item_lvgl_class;
extern const lv_obj_class_t submenu_cursor_lvgl_class;
extern const lv_obj_class_t var_item_list_lvgl_class;
extern const lv_obj_class_t var_item_lvgl_class;
extern const lv_obj_class_t var_item_editor_lvgl_class;
extern const lv_obj_class_t var_item_cursor_lvgl_class;
extern const lv_obj_class_t var_item_arrow_lvgl_class;

#ifdef __cplusplus
}
#endif
