// What the three list-like widgets and their items share.

#include "list_widgets_i.h"

namespace {

// Scrolling a list jumps instead of gliding.
void scroll_begin_cb(lv_event_t* e) {
    if(lv_anim_t* anim = lv_event_get_scroll_anim(e)) lv_anim_set_duration(anim, 0);
}

} // namespace

extern "C" {

void list_widget_construct(lv_obj_t* obj, lv_group_t** group) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_add_event_cb(obj, scroll_begin_cb, LV_EVENT_SCROLL_BEGIN, nullptr);
    *group = lv_group_create();
    lv_group_set_wrap(*group, false);
}

void list_widget_destruct(lv_group_t** group) {
    lv_group_delete(*group);
    *group = nullptr;
}

void list_item_construct(lv_obj_t* obj) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
}

lv_obj_t* list_item_add(lv_obj_t* item, const lv_obj_class_t* class_p, const char* text) {
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, item);
    lv_obj_class_init_obj(obj);
    if(text) lv_label_set_text(obj, text);
    return obj;
}

bool list_item_mirror_focus(lv_event_t* e, lv_obj_t* const* parts, size_t count) {
    const lv_event_code_t code = lv_event_get_code(e);
    if(code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED) return false;
    for(size_t i = 0; i < count; i++) lv_obj_set_state(parts[i], LV_STATE_FOCUSED, code == LV_EVENT_FOCUSED);
    return true;
}

} // extern "C"
