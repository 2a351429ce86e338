// The submenu and its items: a cursor and a wrapping label in a row.

#include "list_widgets_i.h"

namespace {

void submenu_item_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* item = reinterpret_cast<SubmenuItem*>(obj);
    list_item_construct(obj);
    item->cursor = list_item_add(obj, &submenu_cursor_lvgl_class, LIST_WIDGET_CURSOR);
    item->label = list_item_add(obj, &lv_label_class, "");
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_WRAP);
}

} // namespace

extern "C" {

const lv_obj_class_t submenu_lvgl_class = list_widget_class("widget-submenu", sizeof(Submenu));

const lv_obj_class_t submenu_item_lvgl_class =
    list_item_class("submenu-item", sizeof(SubmenuItem), submenu_item_constructor, list_cursor_item_event);

const lv_obj_class_t submenu_cursor_lvgl_class = list_part_class(&lv_label_class, sizeof(lv_label_t), "submenu-cursor");

} // extern "C"
