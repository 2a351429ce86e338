#pragma once
// Objects: classes, the tree, events, flags and states, position and size, flex layout,
// scrolling, focus groups and the styles objects take.

#include "lv_core.h"
#include "lv_style.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _lv_obj_class_t lv_obj_class_t;
typedef struct _lv_event_t lv_event_t;
typedef struct _lv_event_dsc_t lv_event_dsc_t;
typedef struct _lv_group_t lv_group_t;
typedef struct _lv_display_t lv_display_t;
typedef struct _lv_layer_t lv_layer_t;

// ---- events ----

typedef enum {
    LV_EVENT_ALL = 0,
    LV_EVENT_PRESSED,
    LV_EVENT_PRESSING,
    LV_EVENT_PRESS_LOST,
    LV_EVENT_SHORT_CLICKED,
    LV_EVENT_LONG_PRESSED,
    LV_EVENT_LONG_PRESSED_REPEAT,
    LV_EVENT_CLICKED,
    LV_EVENT_RELEASED,
    LV_EVENT_SCROLL_BEGIN,
    LV_EVENT_SCROLL_THROW_BEGIN,
    LV_EVENT_SCROLL_END,
    LV_EVENT_SCROLL,
    LV_EVENT_GESTURE,
    LV_EVENT_KEY,
    LV_EVENT_ROTARY,
    LV_EVENT_FOCUSED,
    LV_EVENT_DEFOCUSED,
    LV_EVENT_LEAVE,
    LV_EVENT_HIT_TEST,
    LV_EVENT_INDEV_RESET,
    LV_EVENT_HOVER_OVER,
    LV_EVENT_HOVER_LEAVE,
    LV_EVENT_COVER_CHECK,
    LV_EVENT_REFR_EXT_DRAW_SIZE,
    LV_EVENT_DRAW_MAIN_BEGIN,
    LV_EVENT_DRAW_MAIN,
    LV_EVENT_DRAW_MAIN_END,
    LV_EVENT_DRAW_POST_BEGIN,
    LV_EVENT_DRAW_POST,
    LV_EVENT_DRAW_POST_END,
    LV_EVENT_DRAW_TASK_ADDED,
    LV_EVENT_VALUE_CHANGED,
    LV_EVENT_INSERT,
    LV_EVENT_REFRESH,
    LV_EVENT_READY,
    LV_EVENT_CANCEL,
    LV_EVENT_CREATE,
    LV_EVENT_DELETE,
    LV_EVENT_CHILD_CHANGED,
    LV_EVENT_CHILD_CREATED,
    LV_EVENT_CHILD_DELETED,
    LV_EVENT_SCREEN_UNLOAD_START,
    LV_EVENT_SCREEN_LOAD_START,
    LV_EVENT_SCREEN_LOADED,
    LV_EVENT_SCREEN_UNLOADED,
    LV_EVENT_SIZE_CHANGED,
    LV_EVENT_STYLE_CHANGED,
    LV_EVENT_LAYOUT_CHANGED,
    LV_EVENT_GET_SELF_SIZE,
    LV_EVENT_LAST,
    // Filter flag: the callback runs before the other callbacks of the object.
    LV_EVENT_PREPROCESS = 0x8000,
} lv_event_code_t;

typedef void (*lv_event_cb_t)(lv_event_t* e);

struct _lv_event_t {
    void* current_target;  // the object whose handlers run now
    void* original_target; // the object the event was sent to
    lv_event_code_t code;
    void* user_data;
    void* param;
    lv_event_t* prev;
    uint8_t deleted : 1;
    uint8_t stop_processing : 1;
    uint8_t stop_bubbling : 1;
};

// ---- classes ----

typedef enum {
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_EDITABLE_TRUE,
    LV_OBJ_CLASS_EDITABLE_FALSE,
} lv_obj_class_editable_t;

typedef enum {
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_TRUE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
} lv_obj_class_group_def_t;

typedef enum {
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
} lv_obj_class_theme_inheritable_t;

// A class: its constructor runs after the base class's, its destructor before the base
// class's; its event handler calls lv_obj_event_base to pass the event to the base class.
// A zero default size falls back to the base class's.
struct _lv_obj_class_t {
    const lv_obj_class_t* base_class;
    void (*constructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*destructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*event_cb)(const lv_obj_class_t* class_p, lv_event_t* e);
    const char* name;
    int32_t width_def;
    int32_t height_def;
    uint32_t editable : 2;
    uint32_t group_def : 2;
    uint32_t instance_size : 16;
    uint32_t theme_inheritable : 1;
};

extern const lv_obj_class_t lv_obj_class;

// ---- flags, modes ----

typedef uint32_t lv_obj_flag_t;
enum {
    LV_OBJ_FLAG_HIDDEN = (1u << 0),
    LV_OBJ_FLAG_CLICKABLE = (1u << 1),
    LV_OBJ_FLAG_CLICK_FOCUSABLE = (1u << 2),
    LV_OBJ_FLAG_CHECKABLE = (1u << 3),
    LV_OBJ_FLAG_SCROLLABLE = (1u << 4),
    LV_OBJ_FLAG_SCROLL_ELASTIC = (1u << 5),
    LV_OBJ_FLAG_SCROLL_MOMENTUM = (1u << 6),
    LV_OBJ_FLAG_SCROLL_ONE = (1u << 7),
    LV_OBJ_FLAG_SCROLL_CHAIN_HOR = (1u << 8),
    LV_OBJ_FLAG_SCROLL_CHAIN_VER = (1u << 9),
    LV_OBJ_FLAG_SCROLL_CHAIN = (1u << 8) | (1u << 9),
    LV_OBJ_FLAG_SCROLL_ON_FOCUS = (1u << 10),
    LV_OBJ_FLAG_SCROLL_WITH_ARROW = (1u << 11),
    LV_OBJ_FLAG_SNAPPABLE = (1u << 12),
    LV_OBJ_FLAG_PRESS_LOCK = (1u << 13),
    LV_OBJ_FLAG_EVENT_BUBBLE = (1u << 14),
    LV_OBJ_FLAG_GESTURE_BUBBLE = (1u << 15),
    LV_OBJ_FLAG_ADV_HITTEST = (1u << 16),
    LV_OBJ_FLAG_IGNORE_LAYOUT = (1u << 17),
    LV_OBJ_FLAG_FLOATING = (1u << 18),
    LV_OBJ_FLAG_SEND_DRAW_TASK_EVENTS = (1u << 19),
    LV_OBJ_FLAG_OVERFLOW_VISIBLE = (1u << 20),
    LV_OBJ_FLAG_FLEX_IN_NEW_TRACK = (1u << 21),
    LV_OBJ_FLAG_LAYOUT_1 = (1u << 23),
    LV_OBJ_FLAG_LAYOUT_2 = (1u << 24),
    LV_OBJ_FLAG_WIDGET_1 = (1u << 25),
    LV_OBJ_FLAG_WIDGET_2 = (1u << 26),
    LV_OBJ_FLAG_USER_1 = (1u << 27),
    LV_OBJ_FLAG_USER_2 = (1u << 28),
    LV_OBJ_FLAG_USER_3 = (1u << 29),
    LV_OBJ_FLAG_USER_4 = (1u << 30),
};

typedef enum {
    LV_SCROLLBAR_MODE_OFF,
    LV_SCROLLBAR_MODE_ON,
    LV_SCROLLBAR_MODE_ACTIVE,
    LV_SCROLLBAR_MODE_AUTO,
} lv_scrollbar_mode_t;

typedef enum {
    LV_SCROLL_SNAP_NONE,
    LV_SCROLL_SNAP_START,
    LV_SCROLL_SNAP_END,
    LV_SCROLL_SNAP_CENTER,
} lv_scroll_snap_t;

typedef enum {
    LV_DIR_NONE = 0x00,
    LV_DIR_LEFT = 0x01,
    LV_DIR_RIGHT = 0x02,
    LV_DIR_TOP = 0x04,
    LV_DIR_BOTTOM = 0x08,
    LV_DIR_HOR = 0x03,
    LV_DIR_VER = 0x0C,
    LV_DIR_ALL = 0x0F,
} lv_dir_t;

// ---- the object ----

typedef struct {
    lv_style_t* style;
    lv_style_selector_t selector;
    bool is_local;
} lv_obj_style_t;

struct _lv_obj_t {
    const lv_obj_class_t* class_p;
    lv_obj_t* parent;
    lv_obj_t** children;
    uint32_t child_cnt;
    lv_obj_style_t* styles; // highest precedence first: local styles, then the newest shared
    uint32_t style_cnt;
    lv_event_dsc_t** event_dsc;
    uint32_t event_cnt;
    lv_display_t* display; // of a screen (no parent)
    lv_group_t* group_p;
    void* user_data;
    lv_area_t coords;  // absolute, both corners included
    lv_point_t scroll; // how far the content is scrolled: positive when scrolled down/right
    lv_obj_flag_t flags;
    lv_state_t state;
    uint8_t scrollbar_mode : 2;
    uint8_t scroll_snap_x : 2;
    uint8_t scroll_snap_y : 2;
    uint8_t scroll_dir : 4;
    uint8_t layout_inv : 1;
    uint8_t is_deleting : 1;
    uint8_t w_layout : 1; // the size was set by the parent's layout
    uint8_t h_layout : 1;
};

// ---- creation and the tree ----

lv_obj_t* lv_obj_create(lv_obj_t* parent);
// The two halves of creating an object of any class: allocate and link it, then run the
// constructors, apply the theme and tell the parent (LV_EVENT_CHILD_CREATED).
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent);
void lv_obj_class_init_obj(lv_obj_t* obj);
// Sends LV_EVENT_DELETE, deletes the children the same way, runs the destructors (the
// object's class first) and frees the object; the parent gets LV_EVENT_CHILD_DELETED.
void lv_obj_delete(lv_obj_t* obj);
// Deletes the object at the next lv_timer_handler.
void lv_obj_delete_async(lv_obj_t* obj);
// Deletes every child.
void lv_obj_clean(lv_obj_t* obj);
void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent);
lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj);
// A negative index counts from the last child (-1).
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx);
uint32_t lv_obj_get_child_count(const lv_obj_t* obj);
int32_t lv_obj_get_index(const lv_obj_t* obj);
void lv_obj_move_to_index(lv_obj_t* obj, int32_t index);
lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj);
lv_display_t* lv_obj_get_display(const lv_obj_t* obj);
bool lv_obj_is_valid(const lv_obj_t* obj);

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj);
// True when the object's class is exactly `class_p`.
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p);
// True when `class_p` is the object's class or one of its base classes.
bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p);
bool lv_obj_is_editable(lv_obj_t* obj);
bool lv_obj_is_group_def(lv_obj_t* obj);

static inline void lv_obj_set_user_data(lv_obj_t* obj, void* user_data) {
    obj->user_data = user_data;
}
static inline void* lv_obj_get_user_data(const lv_obj_t* obj) {
    return obj->user_data;
}

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_update_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v);
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f);
bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_add_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v);
lv_state_t lv_obj_get_state(const lv_obj_t* obj);
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state);

// ---- events ----

lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data);
uint32_t lv_obj_get_event_count(lv_obj_t* obj);
lv_event_dsc_t* lv_obj_get_event_dsc(lv_obj_t* obj, uint32_t index);
bool lv_obj_remove_event(lv_obj_t* obj, uint32_t index);
bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb);
bool lv_obj_remove_event_dsc(lv_obj_t* obj, lv_event_dsc_t* dsc);
// Runs the class handlers, then the object's callbacks, then bubbles to the parent
// (LV_EVENT_CHILD_CREATED and LV_EVENT_CHILD_DELETED always, others with
// LV_OBJ_FLAG_EVENT_BUBBLE). LV_RESULT_INVALID when the object was deleted meanwhile.
lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param);
// Runs the event handler of the nearest base class of `class_p` that has one.
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e);

lv_obj_t* lv_event_get_target_obj(lv_event_t* e);
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e);
void* lv_event_get_target(lv_event_t* e);
void* lv_event_get_current_target(lv_event_t* e);
lv_event_code_t lv_event_get_code(lv_event_t* e);
void* lv_event_get_param(lv_event_t* e);
void* lv_event_get_user_data(lv_event_t* e);
void lv_event_stop_bubbling(lv_event_t* e);
void lv_event_stop_processing(lv_event_t* e);
// Of the drawing events.
lv_layer_t* lv_event_get_layer(lv_event_t* e);
// Of LV_EVENT_SCROLL_BEGIN: the scroll animation, none when the scroll has none.
lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e);
// Of LV_EVENT_GET_SELF_SIZE: the size to raise to the object's own content size.
lv_point_t* lv_event_get_self_size_info(lv_event_t* e);
// Of LV_EVENT_SIZE_CHANGED: the coordinates before the change.
const lv_area_t* lv_event_get_old_size(lv_event_t* e);

// ---- position and size ----

void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_set_x(lv_obj_t* obj, int32_t x);
void lv_obj_set_y(lv_obj_t* obj, int32_t y);
// Pixels, lv_pct(...) of the parent's content area, or LV_SIZE_CONTENT.
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h);
void lv_obj_set_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_height(lv_obj_t* obj, int32_t h);
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align);
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
void lv_obj_center(lv_obj_t* obj);
void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout);
// Recomputes sizes and positions of the object's screen when anything changed.
void lv_obj_update_layout(const lv_obj_t* obj);
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj);
bool lv_obj_refresh_self_size(lv_obj_t* obj);
// Getters of the laid-out coordinates (the layout is brought up to date first). x and y are
// relative to the parent's top-left corner, including its scroll.
void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords);
int32_t lv_obj_get_x(const lv_obj_t* obj);
int32_t lv_obj_get_y(const lv_obj_t* obj);
int32_t lv_obj_get_x2(const lv_obj_t* obj);
int32_t lv_obj_get_y2(const lv_obj_t* obj);
int32_t lv_obj_get_width(const lv_obj_t* obj);
int32_t lv_obj_get_height(const lv_obj_t* obj);
int32_t lv_obj_get_content_width(const lv_obj_t* obj);
int32_t lv_obj_get_content_height(const lv_obj_t* obj);
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area);
int32_t lv_obj_get_self_width(const lv_obj_t* obj);
int32_t lv_obj_get_self_height(const lv_obj_t* obj);

// Flex layout: the flow and layout as local styles of the main part.
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow);
void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place);
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow);

// ---- drawing ----

void lv_obj_invalidate(const lv_obj_t* obj);
void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area);
// Not hidden, on a screen shown by its display and not clipped away by its ancestors.
bool lv_obj_is_visible(const lv_obj_t* obj);

// ---- scrolling ----

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj);
void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir);
lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t* obj);
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align);
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align);
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj);
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj);
// How far the content is scrolled (x, y) and how much more there is to each side.
int32_t lv_obj_get_scroll_x(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_top(lv_obj_t* obj);
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj);
int32_t lv_obj_get_scroll_left(lv_obj_t* obj);
int32_t lv_obj_get_scroll_right(lv_obj_t* obj);
// Moves the content by (dx, dy): a positive dy moves it down, so the scroll position
// (lv_obj_get_scroll_y) drops by dy. Sends LV_EVENT_SCROLL_BEGIN (with the animation
// when animated), LV_EVENT_SCROLL and LV_EVENT_SCROLL_END.
void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
// The same, limited so that the content is not scrolled beyond its ends.
void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en);
// Scrolls the parent so the object is shown, where the parent's snapping puts it.
void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim_en);
bool lv_obj_is_scrolling(const lv_obj_t* obj);

// ---- styles of objects ----

// Adds a shared style; a later style takes precedence over earlier ones of the same state.
void lv_obj_add_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector);
// Removes the style (any when none) with this selector (any with LV_PART_ANY | LV_STATE_ANY).
void lv_obj_remove_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector);
void lv_obj_remove_style_all(lv_obj_t* obj);
// After changing a style already added to objects: refreshes every object that has it
// (every object when `style` is none).
void lv_obj_report_style_change(lv_style_t* style);
void lv_obj_refresh_style(lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
static inline lv_part_t lv_obj_style_get_selector_part(lv_style_selector_t selector) {
    return selector & 0xFF0000u;
}
static inline lv_state_t lv_obj_style_get_selector_state(lv_style_selector_t selector) {
    return (lv_state_t)(selector & 0xFFFFu);
}

// ---- focus groups ----

typedef void (*lv_group_focus_cb_t)(lv_group_t* group);

struct _lv_group_t {
    lv_obj_t** objs;
    uint32_t obj_cnt;
    lv_obj_t* focused;
    lv_group_focus_cb_t focus_cb;
    void* user_data;
    bool wrap;
    bool editing;
};

lv_group_t* lv_group_create(void);
void lv_group_delete(lv_group_t* group);
void lv_group_set_default(lv_group_t* group);
lv_group_t* lv_group_get_default(void);
// The first object added is focused.
void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj);
void lv_group_remove_obj(lv_obj_t* obj);
void lv_group_remove_all_objs(lv_group_t* group);
// Moves the focus: the old object loses LV_STATE_FOCUSED and gets LV_EVENT_DEFOCUSED, the
// new one gains the state, gets LV_EVENT_FOCUSED and, with LV_OBJ_FLAG_SCROLL_ON_FOCUS, is
// scrolled into view.
void lv_group_focus_obj(lv_obj_t* obj);
void lv_group_focus_next(lv_group_t* group);
void lv_group_focus_prev(lv_group_t* group);
lv_obj_t* lv_group_get_focused(const lv_group_t* group);
void lv_group_set_wrap(lv_group_t* group, bool en);
bool lv_group_get_wrap(lv_group_t* group);
void lv_group_set_editing(lv_group_t* group, bool edit);
bool lv_group_get_editing(const lv_group_t* group);
void lv_group_set_focus_cb(lv_group_t* group, lv_group_focus_cb_t focus_cb);
uint32_t lv_group_get_obj_count(lv_group_t* group);
lv_group_t* lv_obj_get_group(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
