// The menu and its items: icon, label, sub-label and arrow in a row.

#include "list_widgets_i.h"

namespace {

void menu_item_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* item = reinterpret_cast<MenuItem*>(obj);
    list_item_construct(obj);
    // Items are centred on the cross axis, so parts of different heights line up in the middle of
    // the row.
    lv_obj_set_style_flex_cross_place(obj, LV_FLEX_ALIGN_CENTER, LV_PART_MAIN);
    item->icon = list_item_add(obj, &menu_icon_lvgl_class, nullptr);
    item->label = list_item_add(obj, &lv_label_class, "");
    // The label grows to take the width left over, which pushes the sub-label and arrow to the
    // row's right edge.
    lv_obj_set_flex_grow(item->label, 1);
    item->sub_label = list_item_add(obj, &menu_sublabel_lvgl_class, "");
    // A long sub-label is cut off rather than wrapped, so the item keeps a single line.
    lv_label_set_long_mode(item->sub_label, LV_LABEL_LONG_CLIP);
    item->arrow = list_item_add(obj, &menu_arrow_lvgl_class, "");
}

void menu_item_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    auto* item = reinterpret_cast<MenuItem*>(lv_event_get_current_target_obj(e));
    // The icon, sub-label and arrow take the item's focused state; the main label is not among the
    // mirrored parts.
    lv_obj_t* const parts[] = {item->icon, item->sub_label, item->arrow};
    list_item_mirror_focus(e, parts, sizeof(parts) / sizeof(parts[0]));
}

} // namespace

extern "C" {

const lv_obj_class_t menu_lvgl_class = list_widget_class("widget-menu", sizeof(Menu));

const lv_obj_class_t menu_item_lvgl_class =
    list_item_class("menu-item", sizeof(MenuItem), menu_item_constructor, menu_item_event);

// The icon, sub-label and arrow get classes of their own only so that themes can tell them apart.
const lv_obj_class_t menu_icon_lvgl_class = list_part_class(&lv_image_class, sizeof(lv_image_t), "menu-icon");

const lv_obj_class_t menu_sublabel_lvgl_class = list_part_class(&lv_label_class, sizeof(lv_label_t), "menu-sublabel");

const lv_obj_class_t menu_arrow_lvgl_class = list_part_class(&lv_label_class, sizeof(lv_label_t), "menu-arrow");

} // extern "C"
