/*
 * Declares what the library's modules share with each other: the display record, the record for
 * one registered event callback, and the single global state `lv_global`. `lv_global` holds the
 * timer and animation lists, the displays, the default group, the chain of events being sent, and
 * the file-system drivers. Each event that lv_obj.cpp sends is pushed onto `event_head` for the
 * length of the send, so that deleting an object can mark events still in progress. The functions
 * under "Objects" and "Drawing" are implemented in one module and called from others.
 */
#pragma once
// State and helpers shared by the library's modules; not part of the interface.

#include "lvgl.h"

struct _lv_display_t {
    lv_display_t* next;
    int32_t hor_res;
    int32_t ver_res;
    lv_display_flush_cb_t flush_cb;
    lv_display_flush_wait_cb_t flush_wait_cb;
    lv_color_format_t color_format;
    uint8_t* buf;
    uint32_t buf_size;
    lv_display_render_mode_t render_mode;
    // Declared volatile, so every read goes back to memory and the compiler cannot reuse a value
    // it read earlier.
    volatile bool flushing;
    bool flushing_last;
    bool rendering;
    void* user_data;
    void* driver_data;
    // A screen's `display` field points back to this record, and `release` removes the screen from
    // this list when it is deleted.
    lv_obj_t** screens; // every object without a parent created for this display
    uint32_t screen_cnt;
    lv_obj_t* act_scr;
    lv_obj_t* bottom_layer;
    lv_obj_t* top_layer;
    lv_obj_t* sys_layer;
    lv_theme_t* theme;
    lv_area_t inv_areas[LV_INV_BUF_SIZE];
    uint32_t inv_p;
    lv_timer_t* refr_timer;
};

struct _lv_event_dsc_t {
    lv_event_cb_t cb;
    void* user_data;
    // Holds an event code or LV_EVENT_ALL, possibly ORed with LV_EVENT_PREPROCESS; `run_callbacks`
    // splits the two apart before matching.
    uint32_t filter;
};

struct LvGlobal {
    bool initialized;
    lv_mutex_t lock;
    lv_tick_get_cb_t tick_cb;
    uint32_t sys_tick;
    lv_delay_cb_t delay_cb;
    lv_log_print_g_cb_t log_cb;

    lv_timer_t* timers;
    bool timer_list_changed;
    bool timer_handler_running;
    bool timers_disabled;
    uint32_t periodic_last_tick;
    uint32_t periodic_time_until_next;
    uint32_t run_in_period_last;

    lv_anim_t* anims;
    lv_timer_t* anim_timer;
    bool anim_list_changed;

    lv_display_t* displays;
    lv_display_t* default_display;
    lv_display_t* refreshing;
    // Objects whose class chain resolves to group-default are added to this group by
    // `lv_obj_class_init_obj`; it is reset to null when the group is deleted.
    lv_group_t* default_group;
    // The innermost event now being sent; each `lv_event_t` links through `prev` to the send it
    // interrupted, and the stack-allocated events are pushed and popped in LIFO order.
    lv_event_t* event_head;

    lv_fs_drv_t** fs_drivers;
    uint32_t fs_driver_cnt;
};

extern LvGlobal lv_global;

// Modules' own set-up and release, in lv_init / lv_deinit.
void lv_draw_unit_init();
void lv_draw_unit_deinit();
void lv_anim_core_init();
void lv_timer_core_deinit();
void lv_anim_core_deinit();

// Objects.
void lv_obj_event_mark_deleted(lv_obj_t* obj);
void lv_obj_draw_tree(lv_layer_t* layer, lv_obj_t* obj);
void lv_obj_style_free_all(lv_obj_t* obj);
lv_obj_t* lv_obj_get_screen_fast(const lv_obj_t* obj);
bool lv_obj_layout_is_dirty(const lv_obj_t* scr);
void lv_obj_update_screen_layout(lv_obj_t* scr);
void lv_obj_scroll_by_raw(lv_obj_t* obj, int32_t dx, int32_t dy);
void lv_obj_draw_scrollbars(lv_obj_t* obj, lv_layer_t* layer);
void lv_group_obj_deleted(lv_obj_t* obj);
void lv_display_screen_deleted(lv_obj_t* scr);

// Drawing.
void lv_draw_sw_execute(lv_layer_t* layer, lv_draw_task_t* task);
lv_color_t lv_draw_buf_get_px(const lv_draw_buf_t* buf, int32_t x, int32_t y);
void lv_draw_buf_blend_px(lv_draw_buf_t* buf, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
// Opacity of the object's `opa` style times `opa`.
lv_opa_t lv_obj_scale_opa(const lv_obj_t* obj, lv_opa_t opa);
// Product of two opacities on the 0..255 scale, rounded to nearest; for example 128 and 128 give
// (16384 + 127) / 255 = 64, and 255 with any b gives b.
static inline lv_opa_t lv_opa_mul(lv_opa_t a, lv_opa_t b) {
    return (lv_opa_t)(((uint32_t)a * b + 127) / 255);
}
// A label's lines, as its class draws and measures them.
void lv_draw_label_iterate(const lv_draw_label_dsc_t* dsc, const lv_area_t* coords, const lv_area_t* clip,
                           lv_draw_buf_t* buf, const lv_area_t* buf_area);
