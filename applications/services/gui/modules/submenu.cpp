// The submenu and its items: a cursor and a wrapping label in a row.

#include "list_widgets_i.h"

namespace {

void submenu_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    list_widget_construct(obj, &reinterpret_cast<Submenu*>(obj)->group);
}

void submenu_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    list_widget_destruct(&reinterpret_cast<Submenu*>(obj)->group);
}

void submenu_item_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* item = reinterpret_cast<SubmenuItem*>(obj);
    list_item_construct(obj);
    item->cursor = list_item_add(obj, &submenu_cursor_lvgl_class, LIST_WIDGET_CURSOR);
    item->label = list_item_add(obj, &lv_label_class, "");
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_WRAP);
}

void submenu_item_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    auto* item = reinterpret_cast<SubmenuItem*>(lv_event_get_current_target_obj(e));
    list_item_mirror_focus(e, &item->cursor, 1);
}

} // namespace

extern "C" {

const lv_obj_class_t submenu_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = submenu_constructor,
    .destructor_cb = submenu_destructor,
    .event_cb = nullptr,
    .name = "widget-submenu",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Submenu),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t submenu_item_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = submenu_item_constructor,
    .destructor_cb = nullptr,
    .event_cb = submenu_item_event,
    .name = "submenu-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(SubmenuItem),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t submenu_cursor_lvgl_class = list_part_class(&lv_label_class, sizeof(lv_label_t), "submenu-cursor");

} // extern "C"
