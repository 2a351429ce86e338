// What the three list-like widgets and their items share.

#include "list_widgets_i.h"

#include <stddef.h>

// The records the shared handlers see through ListWidget and CursorItem.
static_assert(offsetof(Menu, group) == offsetof(ListWidget, group));
// Submenu and VarItemList keep their group at ListWidget's offset, so the shared constructor and
// destructor reach the right field.
static_assert(offsetof(Submenu, group) == offsetof(ListWidget, group));
static_assert(offsetof(VarItemList, group) == offsetof(ListWidget, group));
// Both items keep their cursor at CursorItem's offset, so list_cursor_item_event reads the actual
// cursor child.
static_assert(offsetof(SubmenuItem, cursor) == offsetof(CursorItem, cursor));
static_assert(offsetof(VarItem, cursor) == offsetof(CursorItem, cursor));

namespace {

// Scrolling a list jumps instead of gliding.
void scroll_begin_cb(lv_event_t* e) {
    // Setting the animation's duration to zero makes the scroll land at once; without an animation
    // there is nothing to change.
    if(lv_anim_t* anim = lv_event_get_scroll_anim(e)) lv_anim_set_duration(anim, 0);
}

} // namespace

extern "C" {

// Each list gets its own group with wrap-around off, so focus stops at the first and last item
// instead of jumping to the other end.
void list_widget_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* list = reinterpret_cast<ListWidget*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_add_event_cb(obj, scroll_begin_cb, LV_EVENT_SCROLL_BEGIN, nullptr);
    list->group = lv_group_create();
    lv_group_set_wrap(list->group, false);
}

void list_widget_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* list = reinterpret_cast<ListWidget*>(obj);
    // The group is deleted with the list and its field is nulled, so no deleted group is left
    // behind.
    lv_group_delete(list->group);
    list->group = nullptr;
}

void list_item_construct(lv_obj_t* obj) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    // Items do not scroll their own contents; moving focus onto an item makes the list scroll it
    // into view.
    lv_obj_add_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
}

lv_obj_t* list_item_add(lv_obj_t* item, const lv_obj_class_t* class_p, const char* text) {
    // Creating and then initialising is the library's two-step way to build an object of a given
    // class. The text goes through lv_label_set_text, so only label-based classes may be given
    // one.
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, item);
    lv_obj_class_init_obj(obj);
    if(text) lv_label_set_text(obj, text);
    return obj;
}

bool list_item_mirror_focus(lv_event_t* e, lv_obj_t* const* parts, size_t count) {
    const lv_event_code_t code = lv_event_get_code(e);
    if(code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED) return false;
    // The focused state is set when the event is FOCUSED and cleared when it is DEFOCUSED; a count
    // of zero changes nothing.
    for(size_t i = 0; i < count; i++) lv_obj_set_state(parts[i], LV_STATE_FOCUSED, code == LV_EVENT_FOCUSED);
    return true;
}

void list_cursor_item_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    auto* item = reinterpret_cast<CursorItem*>(lv_event_get_current_target_obj(e));
    // The cursor takes the item's focused state, so themes can style it as the mark of the current
    // item.
    list_item_mirror_focus(e, &item->cursor, 1);
}

} // extern "C"
