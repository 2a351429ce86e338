// Objects: the class machinery, the tree and its deletion, flags, states, events,
// invalidation and the drawing of the base class.

#include "lv_internal.h"

namespace {

void obj_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // Sets the flags outright; this constructor runs first, so derived constructors then adjust
    // them.
    obj->flags = LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SNAPPABLE | LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_ELASTIC |
                 LV_OBJ_FLAG_SCROLL_MOMENTUM | LV_OBJ_FLAG_SCROLL_CHAIN | LV_OBJ_FLAG_SCROLL_WITH_ARROW |
                 LV_OBJ_FLAG_SCROLL_ON_FOCUS | LV_OBJ_FLAG_CLICK_FOCUSABLE;
    // Only children get PRESS_LOCK; screens do not.
    if(obj->parent) obj->flags |= LV_OBJ_FLAG_PRESS_LOCK;
    obj->scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
    obj->scroll_dir = LV_DIR_ALL;
}

// Base-class behavior: the background rectangle over `coords`, scrollbars in the post pass, and a
// dirty layout when a child changes.
void obj_event(const lv_obj_class_t*, lv_event_t* e) {
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    switch(lv_event_get_code(e)) {
    case LV_EVENT_DRAW_MAIN: {
        lv_draw_rect_dsc_t dsc;
        lv_draw_rect_dsc_init(&dsc);
        lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
        lv_draw_rect(lv_event_get_layer(e), &dsc, &obj->coords);
        break;
    }
    case LV_EVENT_DRAW_POST:
        lv_obj_draw_scrollbars(obj, lv_event_get_layer(e));
        break;
    case LV_EVENT_CHILD_CHANGED:
        lv_obj_mark_layout_as_dirty(obj);
        break;
    default:
        break;
    }
}

uint32_t instance_size(const lv_obj_class_t* class_p) {
    // The first class up the chain with a nonzero size wins, so a class with size 0 is allocated
    // at its base's size.
    for(const lv_obj_class_t* c = class_p; c; c = c->base_class) {
        if(c->instance_size) return c->instance_size;
    }
    return sizeof(lv_obj_t);
}

// The base class's constructor first; while it runs the object shows the base class.
void construct(lv_obj_t* obj) {
    // Recurses to the root class before running any constructor; for the canvas this runs
    // `obj_constructor`, then `image_constructor`, and canvas has none. `class_p` is set to each
    // class in turn, so every constructor sees its own class.
    const lv_obj_class_t* own = obj->class_p;
    if(own->base_class) {
        obj->class_p = own->base_class;
        construct(obj);
    }
    obj->class_p = own;
    if(own->constructor_cb) own->constructor_cb(own, obj);
}

// The object's class destructor first, then its bases'.
void destruct(lv_obj_t* obj) {
    // Each destructor sees `class_p` set to its own class; afterwards `class_p` is left at the
    // root class.
    for(const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
        obj->class_p = c;
        if(c->destructor_cb) c->destructor_cb(c, obj);
    }
}

void theme_apply_chain(lv_theme_t* th, lv_obj_t* obj) {
    if(!th) return;
    // The parent theme applies first, so the child theme's `apply_cb` can override it.
    theme_apply_chain(th->parent, obj);
    if(th->apply_cb) th->apply_cb(th, obj);
}

// A theme-inheritable class is styled as its base class first, then as itself.
void theme_apply_as(lv_theme_t* th, lv_obj_t* obj, const lv_obj_class_t* class_p) {
    // Leaves `class_p` at the class passed in, so the outermost call ends on the object's own
    // class.
    if(class_p->theme_inheritable == LV_OBJ_CLASS_THEME_INHERITABLE_TRUE && class_p->base_class) {
        theme_apply_as(th, obj, class_p->base_class);
    }
    obj->class_p = class_p;
    theme_apply_chain(th, obj);
}

void unlink_child(lv_obj_t* parent, lv_obj_t* child) {
    // Removes the first match and keeps the order of the rest; the array is freed when the last
    // child leaves, so `children` is null whenever the count is 0.
    for(uint32_t i = 0; i < parent->child_cnt; i++) {
        if(parent->children[i] != child) continue;
        for(uint32_t j = i + 1; j < parent->child_cnt; j++) parent->children[j - 1] = parent->children[j];
        parent->child_cnt--;
        if(parent->child_cnt == 0) {
            lv_free(parent->children);
            parent->children = nullptr;
        }
        return;
    }
}

void append_child(lv_obj_t* parent, lv_obj_t* child) {
    parent->children =
        static_cast<lv_obj_t**>(lv_realloc(parent->children, (parent->child_cnt + 1) * sizeof(lv_obj_t*)));
    // New children go last, so `lv_obj_draw_tree` draws them after, and so above, their siblings.
    parent->children[parent->child_cnt++] = child;
}

void release(lv_obj_t* obj) {
    // The children array is freed, but its entries were already deleted by `delete_core`; a screen
    // is removed from its display rather than from a parent.
    lv_obj_style_free_all(obj);
    for(uint32_t i = 0; i < obj->event_cnt; i++) lv_free(obj->event_dsc[i]);
    lv_free(obj->event_dsc);
    lv_free(obj->children);
    if(obj->parent)
        unlink_child(obj->parent, obj);
    else
        lv_display_screen_deleted(obj);
    lv_free(obj);
}

void delete_core(lv_obj_t* obj) {
    // The flag stops a second deletion while one is in progress, for example from a DELETE
    // handler. DELETE is sent while the object is still whole; events in progress are then marked
    // deleted and its animations removed.
    if(obj->is_deleting) return;
    obj->is_deleting = 1;
    lv_obj_send_event(obj, LV_EVENT_DELETE, nullptr);
    lv_obj_event_mark_deleted(obj);
    lv_anim_delete(obj, nullptr);
    while(obj->child_cnt) delete_core(obj->children[0]);
    lv_group_obj_deleted(obj);
    destruct(obj);
    release(obj);
}

bool tree_contains(const lv_obj_t* root, const lv_obj_t* obj) {
    // Depth-first search through the whole subtree.
    if(root == obj) return true;
    for(uint32_t i = 0; i < root->child_cnt; i++) {
        if(tree_contains(root->children[i], obj)) return true;
    }
    return false;
}

bool is_draw_event(uint32_t code) {
    // Relies on the draw event codes being consecutive from DRAW_MAIN_BEGIN to DRAW_POST_END.
    return code >= LV_EVENT_DRAW_MAIN_BEGIN && code <= LV_EVENT_DRAW_POST_END;
}

bool event_is_bubbled(const lv_event_t* e) {
    // CHILD_CREATED and CHILD_DELETED always go up unless stopped; other events need EVENT_BUBBLE
    // on the current target, and draw events and the codes listed below never bubble.
    if(e->stop_bubbling) return false;
    switch(e->code) {
    case LV_EVENT_CHILD_CREATED:
    case LV_EVENT_CHILD_DELETED:
        return true;
    default:
        break;
    }
    if(!lv_obj_has_flag(static_cast<lv_obj_t*>(e->current_target), LV_OBJ_FLAG_EVENT_BUBBLE)) return false;
    if(is_draw_event(e->code)) return false;
    switch(e->code) {
    case LV_EVENT_HIT_TEST:
    case LV_EVENT_COVER_CHECK:
    case LV_EVENT_REFR_EXT_DRAW_SIZE:
    case LV_EVENT_DRAW_TASK_ADDED:
    case LV_EVENT_REFRESH:
    case LV_EVENT_DELETE:
    case LV_EVENT_CHILD_CHANGED:
    case LV_EVENT_SIZE_CHANGED:
    case LV_EVENT_STYLE_CHANGED:
    case LV_EVENT_GET_SELF_SIZE:
        return false;
    default:
        return true;
    }
}

// One pass of an object's callbacks, in the order they were added: the preprocess pass runs only
// those with the PREPROCESS bit. A filter matches LV_EVENT_ALL or the exact code, and `user_data`
// is set per callback. Deleting the target returns INVALID at once; `stop_processing` ends the
// pass.
lv_result_t run_callbacks(lv_obj_t* obj, lv_event_t* e, bool preprocess) {
    for(uint32_t i = 0; i < obj->event_cnt; i++) {
        const lv_event_dsc_t* dsc = obj->event_dsc[i];
        const bool is_pre = (dsc->filter & LV_EVENT_PREPROCESS) != 0;
        const uint32_t filter = dsc->filter & ~static_cast<uint32_t>(LV_EVENT_PREPROCESS);
        if(is_pre != preprocess || (filter != LV_EVENT_ALL && filter != e->code)) continue;
        e->user_data = dsc->user_data;
        dsc->cb(e);
        if(e->deleted) return LV_RESULT_INVALID;
        if(e->stop_processing) break;
    }
    return LV_RESULT_OK;
}

// Each object runs three stages: preprocess callbacks, then the class event chain from its own
// class, then normal callbacks. `stop_processing` skips the later stages and is reset per object.
// Bubbling reuses the same event, keeping `original_target` and moving `current_target` to the
// parent.
lv_result_t event_send_core(lv_event_t* e) {
    auto* target = static_cast<lv_obj_t*>(e->current_target);
    e->stop_processing = 0;
    lv_result_t res = run_callbacks(target, e, true);
    if(res != LV_RESULT_OK) return res;
    if(!e->stop_processing) res = lv_obj_event_base(nullptr, e);
    if(res != LV_RESULT_OK) return res;
    if(!e->stop_processing) res = run_callbacks(target, e, false);
    if(res != LV_RESULT_OK) return res;
    if(target->parent && event_is_bubbled(e)) {
        e->current_target = target->parent;
        return event_send_core(e);
    }
    return LV_RESULT_OK;
}

bool shown_by_display(const lv_obj_t* scr) {
    const lv_display_t* d = scr->display;
    // Only the active screen and the three layers count as shown; other screens of the display do
    // not.
    return d && (scr == d->act_scr || scr == d->top_layer || scr == d->sys_layer || scr == d->bottom_layer);
}

// Clips `area` by every ancestor that does not let its children overflow; the screen when
// something is left on a screen its display shows and no object on the way is hidden.
const lv_obj_t* clip_to_ancestors(const lv_obj_t* obj, lv_area_t* area) {
    // Narrows `area` in place; for example, (0,0)-(99,99) inside a parent at (50,50)-(200,200)
    // that does not show overflow becomes (50,50)-(99,99).
    const lv_obj_t* o = obj;
    while(o->parent) {
        if(lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN)) return nullptr;
        const lv_obj_t* parent = o->parent;
        if(!lv_obj_has_flag(parent, LV_OBJ_FLAG_OVERFLOW_VISIBLE) && !lv_area_intersect(area, area, &parent->coords)) {
            return nullptr;
        }
        o = parent;
    }
    // The screen itself must also be visible; its area is not intersected here.
    return lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN) || !shown_by_display(o) ? nullptr : o;
}

void delete_async_cb(lv_timer_t* timer) {
    // The timer's user data is the object to delete.
    lv_obj_delete(static_cast<lv_obj_t*>(lv_timer_get_user_data(timer)));
}

} // namespace

extern "C" {

// Root of every class chain: not editable and not group-default, so chains that only inherit
// resolve to false.
const lv_obj_class_t lv_obj_class = {
    .base_class = nullptr,
    .constructor_cb = obj_constructor,
    .destructor_cb = nullptr,
    .event_cb = obj_event,
    .name = "obj",
    .width_def = LV_DPI_DEF,
    .height_def = LV_DPI_DEF,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t* lv_obj_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    // A screen needs the default display; without one, null is returned and no memory is
    // allocated.
    lv_display_t* disp = parent ? nullptr : lv_global.default_display;
    if(!parent && !disp) {
        LV_LOG_WARN("no display to create a screen on");
        return nullptr;
    }
    auto* obj = static_cast<lv_obj_t*>(lv_malloc_zeroed(instance_size(class_p)));
    obj->class_p = class_p;
    obj->parent = parent;
    if(parent) {
        append_child(parent, obj);
        // A child starts with an empty area at its parent's top-left (x2 = x1 - 1), while a screen
        // covers the display's resolution.
        obj->coords = {parent->coords.x1, parent->coords.y1, parent->coords.x1 - 1, parent->coords.y1 - 1};
    } else {
        obj->display = disp;
        disp->screens = static_cast<lv_obj_t**>(lv_realloc(disp->screens, (disp->screen_cnt + 1) * sizeof(lv_obj_t*)));
        disp->screens[disp->screen_cnt++] = obj;
        obj->coords = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
    }
    // Only allocated and linked; `lv_obj_class_init_obj` must follow before the object is used.
    return obj;
}

void lv_obj_class_init_obj(lv_obj_t* obj) {
    // Accepts the null result of a failed `lv_obj_class_create_obj`.
    if(!obj) return;
    construct(obj);
    if(lv_theme_t* th = lv_theme_get_from_obj(obj)) {
        const lv_obj_class_t* own = obj->class_p;
        // The theme is applied as each theme-inheritable base class and then as the object's own
        // class; `class_p` is restored afterwards.
        theme_apply_as(th, obj, own);
        obj->class_p = own;
    }
    lv_obj_mark_layout_as_dirty(obj);
    // Objects join the default group before CREATE is sent, so handlers already see them in it.
    if(lv_group_t* def = lv_group_get_default()) {
        if(lv_obj_is_group_def(obj)) lv_group_add_obj(def, obj);
    }
    lv_obj_send_event(obj, LV_EVENT_CREATE, nullptr);
    if(obj->parent) {
        lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CREATED, obj);
    }
    lv_obj_invalidate(obj);
}

void lv_obj_delete(lv_obj_t* obj) {
    if(!obj || obj->is_deleting) return;
    // Invalidates while the object exists, so the area it covered is redrawn; the parent is read
    // before the object is freed.
    lv_obj_invalidate(obj);
    lv_obj_t* parent = obj->parent;
    delete_core(obj);
    if(parent) {
        lv_obj_mark_layout_as_dirty(parent);
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, nullptr);
        // The parent is notified with a null parameter because the child is gone.
        lv_obj_send_event(parent, LV_EVENT_CHILD_DELETED, nullptr);
    }
}

void lv_obj_delete_async(lv_obj_t* obj) {
    // A one-shot timer with period 0; the deletion happens when the timer runs, outside the
    // current call.
    lv_timer_t* timer = lv_timer_create(delete_async_cb, 0, obj);
    lv_timer_set_repeat_count(timer, 1);
}

void lv_obj_clean(lv_obj_t* obj) {
    // Deletes only the children; the object itself stays.
    lv_obj_invalidate(obj);
    while(obj->child_cnt) delete_core(obj->children[0]);
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_send_event(obj, LV_EVENT_CHILD_CHANGED, nullptr);
}

void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent) {
    // A screen cannot be given a parent and a child cannot become a screen; these cases log a
    // warning and return. Moving to the same parent does nothing.
    if(!obj->parent || !parent || obj->parent == parent) {
        if(!obj->parent || !parent) LV_LOG_WARN("screens cannot be moved");
        return;
    }
    // Invalidated before and after, covering both the old position and the new one; the object
    // becomes its new parent's last child.
    lv_obj_invalidate(obj);
    lv_obj_t* old = obj->parent;
    unlink_child(old, obj);
    append_child(parent, obj);
    obj->parent = parent;
    lv_obj_mark_layout_as_dirty(old);
    lv_obj_mark_layout_as_dirty(parent);
    lv_obj_send_event(old, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_invalidate(obj);
}

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj) {
    return obj ? obj->parent : nullptr;
}

lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx) {
    if(!obj) return nullptr;
    // Negative indices count from the end: with 3 children, -1 gives 2 and -4 gives -1, which
    // returns null; 64-bit so `child_cnt + idx` cannot overflow.
    const int64_t index = idx < 0 ? static_cast<int64_t>(obj->child_cnt) + idx : idx;
    if(index < 0 || index >= obj->child_cnt) return nullptr;
    return obj->children[index];
}

uint32_t lv_obj_get_child_count(const lv_obj_t* obj) {
    return obj ? obj->child_cnt : 0;
}

int32_t lv_obj_get_index(const lv_obj_t* obj) {
    if(!obj->parent) return -1;
    for(uint32_t i = 0; i < obj->parent->child_cnt; i++) {
        if(obj->parent->children[i] == obj) return static_cast<int32_t>(i);
    }
    return -1;
}

void lv_obj_move_to_index(lv_obj_t* obj, int32_t index) {
    lv_obj_t* parent = obj->parent;
    if(!parent) return;
    // Negative indices count from the end; an index still out of range is ignored.
    if(index < 0) index += static_cast<int32_t>(parent->child_cnt);
    if(index < 0 || static_cast<uint32_t>(index) >= parent->child_cnt) return;
    const int32_t current = lv_obj_get_index(obj);
    if(current == index) return;
    unlink_child(parent, obj);
    append_child(parent, obj);
    // After moving to the end, entries shift right to open the slot; moving A to 2 in [A,B,C,D]
    // gives [B,C,D,A], then [B,C,D,D], then [B,C,A,D].
    for(int32_t i = static_cast<int32_t>(parent->child_cnt) - 1; i > index; i--) {
        parent->children[i] = parent->children[i - 1];
    }
    parent->children[index] = obj;
    lv_obj_mark_layout_as_dirty(parent);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_invalidate(parent);
}

lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj) {
    return lv_obj_get_screen_fast(obj);
}

lv_display_t* lv_obj_get_display(const lv_obj_t* obj) {
    // With a null object, returns the default display.
    return obj ? lv_obj_get_screen_fast(obj)->display : lv_global.default_display;
}

bool lv_obj_is_valid(const lv_obj_t* obj) {
    // Searches every screen tree of every display, so the cost grows with the total number of
    // objects.
    for(lv_display_t* d = lv_global.displays; d; d = d->next) {
        for(uint32_t i = 0; i < d->screen_cnt; i++) {
            if(tree_contains(d->screens[i], obj)) return true;
        }
    }
    return false;
}

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj) {
    return obj->class_p;
}

bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    // Exact class only; `lv_obj_has_class` also accepts base classes.
    return obj && obj->class_p == class_p;
}

bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    for(const lv_obj_class_t* c = obj ? obj->class_p : nullptr; c; c = c->base_class) {
        if(c == class_p) return true;
    }
    return false;
}

bool lv_obj_is_editable(lv_obj_t* obj) {
    for(const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
        // The first class up the chain that does not inherit decides; `lv_obj_is_group_def` below
        // works the same way.
        if(c->editable != LV_OBJ_CLASS_EDITABLE_INHERIT) return c->editable == LV_OBJ_CLASS_EDITABLE_TRUE;
    }
    return false;
}

bool lv_obj_is_group_def(lv_obj_t* obj) {
    for(const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
        if(c->group_def != LV_OBJ_CLASS_GROUP_DEF_INHERIT) return c->group_def == LV_OBJ_CLASS_GROUP_DEF_TRUE;
    }
    return false;
}

// ---- flags and states ----

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    lv_obj_update_flag(obj, f, true);
}

void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    lv_obj_update_flag(obj, f, false);
}

// Nothing happens if the flags are unchanged. Changing HIDDEN, IGNORE_LAYOUT, FLOATING or
// OVERFLOW_VISIBLE invalidates before and after and marks the layout dirty; other flags are only
// stored.
void lv_obj_update_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v) {
    const lv_obj_flag_t flags = v ? (obj->flags | f) : (obj->flags & ~f);
    if(flags == obj->flags) return;
    constexpr lv_obj_flag_t layout_flags = LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING;
    const bool visual = ((flags ^ obj->flags) & (layout_flags | LV_OBJ_FLAG_OVERFLOW_VISIBLE)) != 0;
    if(visual) lv_obj_invalidate(obj);
    obj->flags = flags;
    if(visual) {
        lv_obj_invalidate(obj);
        lv_obj_mark_layout_as_dirty(obj);
    }
}

bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f) {
    // True only if every bit of `f` is set; `lv_obj_has_flag_any` needs just one.
    return (obj->flags & f) == f;
}

bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f) {
    return (obj->flags & f) != 0;
}

void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v) {
    const lv_state_t next =
        v ? static_cast<lv_state_t>(obj->state | state) : static_cast<lv_state_t>(obj->state & ~state);
    // Styles are refreshed only when the state actually changes.
    if(next == obj->state) return;
    obj->state = next;
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
}

void lv_obj_add_state(lv_obj_t* obj, lv_state_t state) {
    lv_obj_set_state(obj, state, true);
}

void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state) {
    lv_obj_set_state(obj, state, false);
}

lv_state_t lv_obj_get_state(const lv_obj_t* obj) {
    return obj->state;
}

bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state) {
    // True if any of the given bits is set, unlike `lv_obj_has_flag`.
    return (obj->state & state) != 0;
}

// ---- events ----

lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data) {
    // Descriptors are appended, so callbacks run in the order they were added. The returned
    // pointer identifies the descriptor for `lv_obj_remove_event_dsc` until it is removed or the
    // object is freed.
    auto* dsc = static_cast<lv_event_dsc_t*>(lv_malloc_zeroed(sizeof(lv_event_dsc_t)));
    dsc->cb = event_cb;
    dsc->user_data = user_data;
    dsc->filter = filter;
    obj->event_dsc =
        static_cast<lv_event_dsc_t**>(lv_realloc(obj->event_dsc, (obj->event_cnt + 1) * sizeof(lv_event_dsc_t*)));
    obj->event_dsc[obj->event_cnt++] = dsc;
    return dsc;
}

uint32_t lv_obj_get_event_count(lv_obj_t* obj) {
    return obj->event_cnt;
}

lv_event_dsc_t* lv_obj_get_event_dsc(lv_obj_t* obj, uint32_t index) {
    return index < obj->event_cnt ? obj->event_dsc[index] : nullptr;
}

bool lv_obj_remove_event(lv_obj_t* obj, uint32_t index) {
    // Later descriptors shift down, and their indices drop by one.
    if(index >= obj->event_cnt) return false;
    lv_free(obj->event_dsc[index]);
    for(uint32_t i = index + 1; i < obj->event_cnt; i++) obj->event_dsc[i - 1] = obj->event_dsc[i];
    obj->event_cnt--;
    return true;
}

bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb) {
    for(uint32_t i = 0; i < obj->event_cnt; i++) {
        // Removes only the first descriptor with this callback.
        if(obj->event_dsc[i]->cb == event_cb) return lv_obj_remove_event(obj, i);
    }
    return false;
}

bool lv_obj_remove_event_dsc(lv_obj_t* obj, lv_event_dsc_t* dsc) {
    for(uint32_t i = 0; i < obj->event_cnt; i++) {
        if(obj->event_dsc[i] == dsc) return lv_obj_remove_event(obj, i);
    }
    return false;
}

lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param) {
    if(!obj) return LV_RESULT_INVALID;
    // The event lives on this stack frame and is linked into the global chain only during the
    // send, so `lv_obj_event_mark_deleted` can flag it.
    lv_event_t e{};
    e.current_target = obj;
    e.original_target = obj;
    e.code = event_code;
    e.param = param;
    e.prev = lv_global.event_head;
    lv_global.event_head = &e;
    const lv_result_t res = event_send_core(&e);
    lv_global.event_head = e.prev;
    return res;
}

lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e) {
    // With a class, this starts above it; with null, it starts at the object's own class. Classes
    // without a handler are skipped: label's handler reaches `obj_event`, and for a canvas the
    // null case reaches `image_event`.
    const lv_obj_class_t* base = class_p ? class_p->base_class : static_cast<lv_obj_t*>(e->current_target)->class_p;
    while(base && !base->event_cb) base = base->base_class;
    if(!base) return LV_RESULT_OK;
    base->event_cb(base, e);
    return e->deleted ? LV_RESULT_INVALID : LV_RESULT_OK;
}

lv_obj_t* lv_event_get_target_obj(lv_event_t* e) {
    return static_cast<lv_obj_t*>(e->original_target);
}

lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e) {
    return static_cast<lv_obj_t*>(e->current_target);
}

void* lv_event_get_target(lv_event_t* e) {
    return e->original_target;
}

void* lv_event_get_current_target(lv_event_t* e) {
    return e->current_target;
}

lv_event_code_t lv_event_get_code(lv_event_t* e) {
    // The PREPROCESS bit is masked off, so handlers see the plain code.
    return static_cast<lv_event_code_t>(e->code & ~LV_EVENT_PREPROCESS);
}

void* lv_event_get_param(lv_event_t* e) {
    return e->param;
}

void* lv_event_get_user_data(lv_event_t* e) {
    return e->user_data;
}

void lv_event_stop_bubbling(lv_event_t* e) {
    e->stop_bubbling = 1;
}

void lv_event_stop_processing(lv_event_t* e) {
    e->stop_processing = 1;
}

lv_layer_t* lv_event_get_layer(lv_event_t* e) {
    // The parameter is a layer only for draw events; the getters below likewise return null for
    // other codes.
    return is_draw_event(e->code) ? static_cast<lv_layer_t*>(e->param) : nullptr;
}

lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e) {
    return e->code == LV_EVENT_SCROLL_BEGIN ? static_cast<lv_anim_t*>(e->param) : nullptr;
}

lv_point_t* lv_event_get_self_size_info(lv_event_t* e) {
    return e->code == LV_EVENT_GET_SELF_SIZE ? static_cast<lv_point_t*>(e->param) : nullptr;
}

const lv_area_t* lv_event_get_old_size(lv_event_t* e) {
    return e->code == LV_EVENT_SIZE_CHANGED ? static_cast<const lv_area_t*>(e->param) : nullptr;
}

// ---- invalidation and visibility ----

void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area) {
    // The area is first limited to the object, then to its clipping ancestors; nothing is
    // invalidated for hidden objects or screens that are not shown.
    if(!obj) return;
    lv_area_t visible;
    if(!lv_area_intersect(&visible, area, &obj->coords)) return;
    if(const lv_obj_t* scr = clip_to_ancestors(obj, &visible)) lv_inv_area(scr->display, &visible);
}

void lv_obj_invalidate(const lv_obj_t* obj) {
    if(obj) lv_obj_invalidate_area(obj, &obj->coords);
}

bool lv_obj_is_visible(const lv_obj_t* obj) {
    // Updates the layout first so `coords` are current; visible means that some part survives the
    // clipping on a shown screen.
    lv_obj_update_layout(obj);
    lv_area_t visible = obj->coords;
    return clip_to_ancestors(obj, &visible) != nullptr;
}

} // extern "C"

// ---- shared with the other modules ----

void lv_obj_event_mark_deleted(lv_obj_t* obj) {
    // Flags every event in progress aimed at `obj`, so `run_callbacks` and `lv_obj_event_base`
    // return INVALID instead of touching it.
    for(lv_event_t* e = lv_global.event_head; e; e = e->prev) {
        if(e->current_target == obj || e->original_target == obj) e->deleted = 1;
    }
}

lv_obj_t* lv_obj_get_screen_fast(const lv_obj_t* obj) {
    while(obj->parent) obj = obj->parent;
    return const_cast<lv_obj_t*>(obj);
}

void lv_obj_draw_tree(lv_layer_t* layer, lv_obj_t* obj) {
    // A hidden object skips its whole subtree; so does an object outside the current clip.
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    const lv_area_t saved = layer->_clip_area;
    lv_area_t clip;
    if(!lv_area_intersect(&clip, &saved, &obj->coords)) return;
    layer->_clip_area = clip;
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_END, layer);
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        // A child shown beyond its parent is clipped by the parent's own clip only.
        layer->_clip_area = lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE) ? saved : clip;
        lv_obj_draw_tree(layer, child);
    }
    // Post drawing, such as scrollbars, goes over the children using the object's own clip, which
    // drawing the children replaced.
    layer->_clip_area = clip;
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST_END, layer);
    // The caller's clip is restored for the next sibling.
    layer->_clip_area = saved;
}
