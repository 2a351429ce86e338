// The widget classes by name, at the image's own addresses (a test binary naming image data
// would get a copy of it).

#include <string.h>

#include <lv_theme_classes.h>

extern "C" const lv_obj_class_t* gui_test_class(const char* name) {
    static const lv_obj_class_t* const all[] = {
        &widget_lvgl_class,         &canvas_lvgl_class,    &flex_layout_lvgl_class,     &label_lvgl_class,
        &menu_lvgl_class,           &menu_item_lvgl_class, &menu_icon_lvgl_class,       &menu_sublabel_lvgl_class,
        &menu_arrow_lvgl_class,     &submenu_lvgl_class,   &submenu_item_lvgl_class,    &submenu_cursor_lvgl_class,
        &var_item_list_lvgl_class,  &var_item_lvgl_class,  &var_item_editor_lvgl_class, &var_item_cursor_lvgl_class,
        &var_item_arrow_lvgl_class,
    };
    for(const lv_obj_class_t* c : all) {
        if(strcmp(c->name, name) == 0) return c;
    }
    return nullptr;
}
