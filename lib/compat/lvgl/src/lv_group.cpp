// Focus groups: one focused object per group, moved in the order objects were added.

#include "lv_internal.h"

namespace {

// Linear search over the group's array; -1 means `obj` is not a member.
int32_t index_in(const lv_group_t* group, const lv_obj_t* obj) {
    for(uint32_t i = 0; i < group->obj_cnt; i++) {
        if(group->objs[i] == obj) return static_cast<int32_t>(i);
    }
    return -1;
}

// `focused` is cleared before the states are removed and DEFOCUSED is sent, so a handler that
// queries the group already sees no focused object.
void defocus(lv_group_t* group) {
    lv_obj_t* old = group->focused;
    if(!old) return;
    group->focused = nullptr;
    lv_obj_remove_state(old, LV_STATE_FOCUSED | LV_STATE_FOCUS_KEY | LV_STATE_EDITED);
    lv_obj_send_event(old, LV_EVENT_DEFOCUSED, group);
}

void focus(lv_group_t* group, lv_obj_t* obj) {
    // Focusing the object that already has focus sends nothing; passing null only defocuses.
    if(group->focused == obj) return;
    defocus(group);
    group->focused = obj;
    if(!obj) return;
    // In edit mode a newly focused object is also marked EDITED.
    lv_obj_add_state(obj, group->editing ? (LV_STATE_FOCUSED | LV_STATE_EDITED) : LV_STATE_FOCUSED);
    // A result other than OK (for example, the handler deleted the object) skips the scroll and
    // the group's focus callback.
    if(lv_obj_send_event(obj, LV_EVENT_FOCUSED, group) != LV_RESULT_OK) return;
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS)) lv_obj_scroll_to_view_recursive(obj, LV_ANIM_ON);
    if(group->focus_cb) group->focus_cb(group);
}

// Steps by `step` through `objs`, skipping hidden objects, and tries at most `obj_cnt` positions;
// if every object is hidden, focus stays where it was.
void move_focus(lv_group_t* group, int32_t step) {
    if(group->obj_cnt == 0) return;
    const int32_t n = static_cast<int32_t>(group->obj_cnt);
    // With no focused object, the start is just outside the array: -1 going forward, so the first
    // step lands on 0, and n going backward, so it lands on n-1.
    int32_t i = group->focused ? index_in(group, group->focused) : (step > 0 ? -1 : n);
    for(int32_t tries = 0; tries < n; tries++) {
        i += step;
        if(i >= n || i < 0) {
            // Without wrap, focus stops at either end; with no focused object, stepping past an
            // end wraps even when wrap is off.
            if(!group->wrap && group->focused) return;
            // Maps n to 0 and -1 to n-1; for example, with n = 3, focused at 2 and step +1, i
            // becomes 3 and then 0.
            i = (i + n) % n;
        }
        lv_obj_t* candidate = group->objs[i];
        if(!lv_obj_has_flag(candidate, LV_OBJ_FLAG_HIDDEN)) {
            focus(group, candidate);
            return;
        }
    }
}

} // namespace

extern "C" {

lv_group_t* lv_group_create(void) {
    // Zeroed memory means no members, no focus, not editing and no focus callback; only wrap
    // starts on.
    auto* group = static_cast<lv_group_t*>(lv_malloc_zeroed(sizeof(lv_group_t)));
    group->wrap = true;
    return group;
}

// Member objects are not deleted; only their `group_p` back-pointers are cleared, and the default
// group is reset if it was this group.
void lv_group_delete(lv_group_t* group) {
    defocus(group);
    for(uint32_t i = 0; i < group->obj_cnt; i++) group->objs[i]->group_p = nullptr;
    if(lv_global.default_group == group) lv_global.default_group = nullptr;
    lv_free(group->objs);
    lv_free(group);
}

void lv_group_set_default(lv_group_t* group) {
    lv_global.default_group = group;
}

lv_group_t* lv_group_get_default(void) {
    return lv_global.default_group;
}

void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj) {
    // Adding an object to its own group does nothing; an object in another group leaves it first,
    // which may move that group's focus.
    if(obj->group_p == group) return;
    if(obj->group_p) lv_group_remove_obj(obj);
    group->objs = static_cast<lv_obj_t**>(lv_realloc(group->objs, (group->obj_cnt + 1) * sizeof(lv_obj_t*)));
    group->objs[group->obj_cnt++] = obj;
    obj->group_p = group;
    // Only the first object added takes focus automatically.
    if(group->obj_cnt == 1) focus(group, obj);
}

void lv_group_remove_obj(lv_obj_t* obj) {
    lv_group_t* group = obj->group_p;
    if(!group) return;
    // When the focused member leaves a group that has other members, focus moves forward with wrap
    // forced on, so leaving from the last slot goes to the first visible member. If no other
    // member is visible, the object is still focused and is defocused.
    if(group->focused == obj) {
        if(group->obj_cnt > 1) {
            const bool wrap = group->wrap;
            group->wrap = true;
            move_focus(group, 1);
            group->wrap = wrap;
        }
        if(group->focused == obj) defocus(group);
    }
    const int32_t i = index_in(group, obj);
    // Later members shift down one slot, so the order of the rest is kept; the array is not
    // shrunk.
    for(uint32_t j = static_cast<uint32_t>(i) + 1; j < group->obj_cnt; j++) group->objs[j - 1] = group->objs[j];
    group->obj_cnt--;
    obj->group_p = nullptr;
}

// Clears membership and the count but keeps the array's memory for later adds.
void lv_group_remove_all_objs(lv_group_t* group) {
    defocus(group);
    for(uint32_t i = 0; i < group->obj_cnt; i++) group->objs[i]->group_p = nullptr;
    group->obj_cnt = 0;
}

void lv_group_focus_obj(lv_obj_t* obj) {
    if(obj && obj->group_p) focus(obj->group_p, obj);
}

void lv_group_focus_next(lv_group_t* group) {
    move_focus(group, 1);
}

void lv_group_focus_prev(lv_group_t* group) {
    move_focus(group, -1);
}

lv_obj_t* lv_group_get_focused(const lv_group_t* group) {
    return group ? group->focused : nullptr;
}

void lv_group_set_wrap(lv_group_t* group, bool en) {
    group->wrap = en;
}

bool lv_group_get_wrap(lv_group_t* group) {
    return group->wrap;
}

void lv_group_set_editing(lv_group_t* group, bool edit) {
    group->editing = edit;
    // Updates the focused object at once; objects focused later get EDITED from `focus`.
    if(group->focused) lv_obj_set_state(group->focused, LV_STATE_EDITED, edit);
}

bool lv_group_get_editing(const lv_group_t* group) {
    return group->editing;
}

void lv_group_set_focus_cb(lv_group_t* group, lv_group_focus_cb_t focus_cb) {
    group->focus_cb = focus_cb;
}

uint32_t lv_group_get_obj_count(lv_group_t* group) {
    return group->obj_cnt;
}

lv_group_t* lv_obj_get_group(const lv_obj_t* obj) {
    return obj->group_p;
}

} // extern "C"

// Called from `delete_core`, so a deleted object never stays in a group's array.
void lv_group_obj_deleted(lv_obj_t* obj) {
    if(obj->group_p) lv_group_remove_obj(obj);
}
