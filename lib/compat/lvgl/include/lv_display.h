#pragma once
// Displays: resolution, colour format, buffers and render mode, the flush callback, the
// screens and layers shown on them, invalidation and refresh.

#include "lv_core.h"
#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _lv_theme_t lv_theme_t;

typedef enum {
    // The buffer holds part of the screen; areas are rendered and flushed in pieces.
    LV_DISPLAY_RENDER_MODE_PARTIAL,
    // The buffer is the size of the screen; only the changed areas are rendered, each at its
    // place, and each is flushed with the whole buffer.
    LV_DISPLAY_RENDER_MODE_DIRECT,
    // The whole screen is rendered and flushed on every refresh.
    LV_DISPLAY_RENDER_MODE_FULL,
} lv_display_render_mode_t;

// Called for every rendered area; the display is busy until lv_display_flush_ready.
typedef void (*lv_display_flush_cb_t)(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map);
typedef void (*lv_display_flush_wait_cb_t)(lv_display_t* disp);

// The first display created becomes the default. It gets an empty active screen and its
// bottom, top and system layers (transparent, not scrollable), drawn in that order.
lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res);
void lv_display_delete(lv_display_t* disp);
void lv_display_set_default(lv_display_t* disp);
lv_display_t* lv_display_get_default(void);
lv_display_t* lv_display_get_next(lv_display_t* disp);
int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t* disp);
void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb);
void lv_display_set_flush_wait_cb(lv_display_t* disp, lv_display_flush_wait_cb_t wait_cb);
void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format);
lv_color_format_t lv_display_get_color_format(lv_display_t* disp);
// buf2 is not used: a second buffer brings nothing to a display flushed synchronously.
void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode);
void lv_display_flush_ready(lv_display_t* disp);
// In a flush callback: true for the last area of the refresh.
bool lv_display_flush_is_last(lv_display_t* disp);
void lv_display_set_user_data(lv_display_t* disp, void* user_data);
void* lv_display_get_user_data(lv_display_t* disp);
void lv_display_set_driver_data(lv_display_t* disp, void* driver_data);
void* lv_display_get_driver_data(lv_display_t* disp);
// Sets the theme; an active screen still without children takes it at once.
void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th);
lv_theme_t* lv_display_get_theme(lv_display_t* disp);
lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp);

lv_obj_t* lv_display_get_screen_active(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp);
// The same of the default display.
lv_obj_t* lv_screen_active(void);
lv_obj_t* lv_layer_top(void);
lv_obj_t* lv_layer_sys(void);
lv_obj_t* lv_layer_bottom(void);
void lv_screen_load(lv_obj_t* scr);

// Marks an area of the display (screen coordinates) for redrawing; the whole screen when none.
void lv_inv_area(lv_display_t* disp, const lv_area_t* area_p);
// Refreshes the display now (every display when none): layout, rendering, flushing.
void lv_refr_now(lv_display_t* disp);
// The display being refreshed, also for drawing outside a refresh (canvas layers).
void lv_refr_set_disp_refreshing(lv_display_t* disp);
lv_display_t* lv_refr_get_disp_refreshing(void);
// The refresh timer's callback.
void lv_display_refr_timer(lv_timer_t* timer);

#ifdef __cplusplus
}
#endif
