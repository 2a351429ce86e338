// Displays and their refresh: invalid areas are joined, rendered into the display's buffer
// by the drawing of the four screens (bottom layer, active screen, top and system layer)
// and handed to the flush callback one by one.

#include <string.h>

#include "lv_internal.h"

namespace {

lv_area_t screen_area(const lv_display_t* disp) {
    // Coordinates are inclusive: a 320 × 240 display spans (0, 0) to (319, 239).
    return {0, 0, disp->hor_res - 1, disp->ver_res - 1};
}

void wait_for_flush(lv_display_t* disp) {
    // Something must call lv_display_flush_ready to clear flushing: either flush_cb itself or code
    // it started. Until then this polls through flush_wait_cb or 1 ms delays, so the buffer is
    // never redrawn while still being sent.
    while(disp->flushing) {
        if(disp->flush_wait_cb)
            disp->flush_wait_cb(disp);
        else
            lv_delay_ms(1);
    }
}

void flush(lv_display_t* disp, const lv_area_t* area, bool last) {
    // Set before flush_cb runs, so a callback that calls lv_display_flush_ready at once is not
    // overwritten afterwards. flushing_last is what lv_display_flush_is_last reports to the
    // callback.
    disp->flushing = true;
    disp->flushing_last = last;
    disp->flush_cb(disp, area, disp->buf);
    wait_for_flush(disp);
}

// Draws `area` into a buffer that covers `buf_area` of the screen.
void render(lv_display_t* disp, const lv_area_t* area, const lv_area_t* buf_area) {
    lv_draw_buf_t view{};
    // The stride follows the buffer area's width. In partial mode, rows are packed for the slice
    // being drawn; in full and direct mode, for the whole screen.
    const uint32_t stride = lv_draw_buf_width_to_stride(lv_area_get_width(buf_area), disp->color_format);
    lv_draw_buf_init(&view, lv_area_get_width(buf_area), lv_area_get_height(buf_area), disp->color_format, stride,
                     disp->buf, stride * lv_area_get_height(buf_area));
    lv_area_t local = *area;
    // Clearing works in buffer coordinates, so the area is shifted by the buffer's origin. For
    // example, area (10, 40) to (99, 55) in a buffer starting at (0, 40) becomes (10, 0) to (99,
    // 15).
    lv_area_move(&local, -buf_area->x1, -buf_area->y1);
    // Formats without alpha start from black where no screen covers the area.
    lv_draw_buf_clear(&view, &local);
    lv_layer_t layer{};
    layer.draw_buf = &view;
    layer.buf_area = *buf_area;
    // Drawing is clipped to the invalid area, while buf_area maps screen coordinates onto the
    // buffer.
    layer._clip_area = *area;
    layer.color_format = disp->color_format;
    // Later entries paint over earlier ones: bottom layer, active screen, top layer, then system
    // layer.
    lv_obj_t* order[] = {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer};
    for(lv_obj_t* scr : order) {
        if(scr) lv_obj_draw_tree(&layer, scr);
    }
    // Returns only once every queued task has been rendered into the buffer.
    lv_draw_layer_dispatch(&layer);
}

// Merges areas where one area drawing both costs less than drawing them apart.
uint32_t join_areas(lv_display_t* disp, bool* joined) {
    // Each area still standing absorbs any other area it touches, provided their bounding box is
    // smaller than the two sizes added. For example, (0,0)-(9,9) and (5,0)-(14,9) join to
    // (0,0)-(14,9), since 150 < 200 pixels. Absorbed areas are marked in joined and skipped from
    // then on.
    for(uint32_t in = 0; in < disp->inv_p; in++) {
        if(joined[in]) continue;
        for(uint32_t from = 0; from < disp->inv_p; from++) {
            if(joined[from] || from == in) continue;
            if(!lv_area_is_on(&disp->inv_areas[in], &disp->inv_areas[from])) continue;
            lv_area_t sum;
            lv_area_join(&sum, &disp->inv_areas[in], &disp->inv_areas[from]);
            if(lv_area_get_size(&sum) <
               lv_area_get_size(&disp->inv_areas[in]) + lv_area_get_size(&disp->inv_areas[from])) {
                disp->inv_areas[in] = sum;
                joined[from] = true;
            }
        }
    }
    // Index of the last area that will be drawn, so refresh can mark its final flush as the last
    // one.
    uint32_t last = 0;
    for(uint32_t i = 0; i < disp->inv_p; i++) {
        if(!joined[i]) last = i;
    }
    return last;
}

void refresh(lv_display_t* disp) {
    // The previous value is restored on every exit, so nested refreshes keep
    // lv_refr_get_disp_refreshing correct.
    lv_display_t* previous = lv_global.refreshing;
    lv_global.refreshing = disp;
    lv_obj_t* order[] = {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer};
    for(lv_obj_t* scr : order) {
        // Layout is updated before the early exits, so positions are current even when nothing is
        // drawn.
        if(scr) lv_obj_update_layout(scr);
    }
    const uint32_t stride = lv_draw_buf_width_to_stride(disp->hor_res, disp->color_format);
    // If there is nothing invalid, no buffer, no flush callback or a zero-sized format, the
    // invalid list is kept for a later refresh.
    if(disp->inv_p == 0 || !disp->buf || !disp->flush_cb || stride == 0) {
        lv_global.refreshing = previous;
        return;
    }
    // Full and direct modes render at screen coordinates into one buffer, so it must hold every
    // row. If it cannot, the invalid areas are dropped.
    if(disp->render_mode != LV_DISPLAY_RENDER_MODE_PARTIAL &&
       disp->buf_size < stride * static_cast<uint32_t>(disp->ver_res)) {
        LV_LOG_ERROR("the buffer is smaller than the screen");
        disp->inv_p = 0;
        lv_global.refreshing = previous;
        return;
    }
    // While true, lv_inv_area ignores invalidations, so drawing cannot queue areas for itself.
    disp->rendering = true;
    const lv_area_t whole = screen_area(disp);
    if(disp->render_mode == LV_DISPLAY_RENDER_MODE_FULL) {
        // Full mode redraws and flushes the whole screen, whatever was invalidated.
        render(disp, &whole, &whole);
        flush(disp, &whole, true);
    } else {
        bool joined[LV_INV_BUF_SIZE] = {};
        const uint32_t last = join_areas(disp, joined);
        for(uint32_t i = 0; i < disp->inv_p; i++) {
            if(joined[i]) continue;
            const lv_area_t area = disp->inv_areas[i];
            // Direct mode renders each area into the full-screen buffer at its own position, then
            // flushes only that area.
            if(disp->render_mode == LV_DISPLAY_RENDER_MODE_DIRECT) {
                render(disp, &area, &whole);
                flush(disp, &area, i == last);
                continue;
            }
            // Partial: as many whole rows of the area as the buffer holds at a time.
            const uint32_t row_bytes = lv_draw_buf_width_to_stride(lv_area_get_width(&area), disp->color_format);
            // For example, a 4800-byte buffer and a 100-pixel-wide area at 3 bytes per pixel give
            // 16 rows per slice. Area rows 0 to 39 then go out as rows 0-15, 16-31 and 32-39.
            const int32_t rows = static_cast<int32_t>(disp->buf_size / row_bytes);
            // A buffer smaller than one row of this area ends the drawing for this refresh.
            if(rows == 0) break;
            for(int32_t y = area.y1; y <= area.y2; y += rows) {
                lv_area_t part = {area.x1, y, area.x2, y + rows - 1 < area.y2 ? y + rows - 1 : area.y2};
                // The buffer covers only this slice, so the slice serves as both the drawn area
                // and the buffer area.
                render(disp, &part, &part);
                // Only the final slice of the last drawn area is flagged as last.
                flush(disp, &part, i == last && part.y2 == area.y2);
            }
        }
    }
    // The invalid list is emptied once drawing ends.
    disp->inv_p = 0;
    disp->rendering = false;
    lv_global.refreshing = previous;
}

void hide_screen(lv_obj_t*& slot, lv_obj_t* scr) {
    // Clears the slot only when it holds the deleted screen.
    if(slot == scr) slot = nullptr;
}

} // namespace

extern "C" {

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res) {
    // Zeroed memory, so callbacks, buffer, screen list and invalid areas start empty.
    auto* disp = static_cast<lv_display_t*>(lv_malloc_zeroed(sizeof(lv_display_t)));
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    disp->color_format = LV_COLOR_FORMAT_RGB888;
    disp->render_mode = LV_DISPLAY_RENDER_MODE_PARTIAL;
    // Appended at the tail, so lv_display_get_next and lv_refr_now visit displays in creation
    // order.
    lv_display_t** tail = &lv_global.displays;
    while(*tail) tail = &(*tail)->next;
    *tail = disp;
    // The timer carries the display as its user data; lv_display_refr_timer reads it back.
    disp->refr_timer = lv_timer_create(lv_display_refr_timer, LV_DEF_REFR_PERIOD, disp);

    lv_display_t* previous_default = lv_global.default_display;
    // The display is made default while its four screens are created with no parent. The earlier
    // default, if any, is restored afterwards, so only the first display created stays default.
    lv_global.default_display = disp;
    disp->bottom_layer = lv_obj_create(nullptr);
    disp->act_scr = lv_obj_create(nullptr);
    disp->top_layer = lv_obj_create(nullptr);
    disp->sys_layer = lv_obj_create(nullptr);
    // The active screen keeps its styles. The three layers lose theirs, stop taking clicks and
    // show no scrollbars.
    lv_obj_t* layers[] = {disp->bottom_layer, disp->top_layer, disp->sys_layer};
    for(lv_obj_t* layer : layers) {
        lv_obj_remove_style_all(layer);
        lv_obj_remove_flag(layer, LV_OBJ_FLAG_CLICKABLE);
        lv_obj_set_scrollbar_mode(layer, LV_SCROLLBAR_MODE_OFF);
    }
    // Only the bottom layer also stops scrolling.
    lv_obj_remove_flag(disp->bottom_layer, LV_OBJ_FLAG_SCROLLABLE);
    if(previous_default) lv_global.default_display = previous_default;
    // The whole screen starts invalid, so the first refresh draws everything.
    lv_inv_area(disp, nullptr);
    return disp;
}

void lv_display_delete(lv_display_t* disp) {
    // The default is read first so it can be moved if it is this display. The loop below ends only
    // because lv_display_screen_deleted removes each deleted screen and decrements screen_cnt.
    lv_display_t* previous_default = lv_global.default_display;
    while(disp->screen_cnt) lv_obj_delete(disp->screens[disp->screen_cnt - 1]);
    lv_free(disp->screens);
    lv_timer_delete(disp->refr_timer);
    for(lv_display_t** p = &lv_global.displays; *p; p = &(*p)->next) {
        if(*p == disp) {
            *p = disp->next;
            break;
        }
    }
    // The default falls to the first remaining display, or to none.
    if(previous_default == disp) lv_global.default_display = lv_global.displays;
    // A display deleted during its own refresh no longer counts as refreshing.
    if(lv_global.refreshing == disp) lv_global.refreshing = nullptr;
    lv_free(disp);
}

void lv_display_set_default(lv_display_t* disp) {
    lv_global.default_display = disp;
}

lv_display_t* lv_display_get_default(void) {
    return lv_global.default_display;
}

lv_display_t* lv_display_get_next(lv_display_t* disp) {
    return disp ? disp->next : lv_global.displays;
}

int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp) {
    if(!disp) disp = lv_global.default_display;
    return disp ? disp->hor_res : 0;
}

int32_t lv_display_get_vertical_resolution(const lv_display_t* disp) {
    if(!disp) disp = lv_global.default_display;
    return disp ? disp->ver_res : 0;
}

void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb) {
    disp->flush_cb = flush_cb;
}

void lv_display_set_flush_wait_cb(lv_display_t* disp, lv_display_flush_wait_cb_t wait_cb) {
    disp->flush_wait_cb = wait_cb;
}

void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format) {
    disp->color_format = color_format;
    lv_inv_area(disp, nullptr);
}

lv_color_format_t lv_display_get_color_format(lv_display_t* disp) {
    return disp->color_format;
}

void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode) {
    (void)buf2;
    // Only the first buffer is used. buf_size is in bytes and is checked in refresh against the
    // render mode.
    disp->buf = static_cast<uint8_t*>(buf1);
    disp->buf_size = buf_size;
    disp->render_mode = render_mode;
    // New buffers or a new mode invalidate the whole screen.
    lv_inv_area(disp, nullptr);
}

void lv_display_flush_ready(lv_display_t* disp) {
    // Ends the wait in wait_for_flush, letting refresh draw the next area.
    disp->flushing = false;
}

bool lv_display_flush_is_last(lv_display_t* disp) {
    return disp->flushing_last;
}

void lv_display_set_user_data(lv_display_t* disp, void* user_data) {
    disp->user_data = user_data;
}

void* lv_display_get_user_data(lv_display_t* disp) {
    return disp->user_data;
}

void lv_display_set_driver_data(lv_display_t* disp, void* driver_data) {
    disp->driver_data = driver_data;
}

void* lv_display_get_driver_data(lv_display_t* disp) {
    return disp->driver_data;
}

void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th) {
    if(!disp) disp = lv_global.default_display;
    disp->theme = th;
    // A display still showing only its own empty screens takes the theme on its screen.
    if(disp->screen_cnt == 4 && disp->act_scr && disp->act_scr->child_cnt == 0) lv_theme_apply(disp->act_scr);
}

lv_theme_t* lv_display_get_theme(lv_display_t* disp) {
    if(!disp) disp = lv_global.default_display;
    return disp ? disp->theme : nullptr;
}

lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp) {
    return disp->refr_timer;
}

lv_obj_t* lv_display_get_screen_active(lv_display_t* disp) {
    if(!disp) disp = lv_global.default_display;
    return disp ? disp->act_scr : nullptr;
}

lv_obj_t* lv_display_get_layer_top(lv_display_t* disp) {
    if(!disp) disp = lv_global.default_display;
    return disp ? disp->top_layer : nullptr;
}

lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp) {
    if(!disp) disp = lv_global.default_display;
    return disp ? disp->sys_layer : nullptr;
}

lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp) {
    if(!disp) disp = lv_global.default_display;
    return disp ? disp->bottom_layer : nullptr;
}

lv_obj_t* lv_screen_active(void) {
    return lv_display_get_screen_active(nullptr);
}

lv_obj_t* lv_layer_top(void) {
    return lv_display_get_layer_top(nullptr);
}

lv_obj_t* lv_layer_sys(void) {
    return lv_display_get_layer_sys(nullptr);
}

lv_obj_t* lv_layer_bottom(void) {
    return lv_display_get_layer_bottom(nullptr);
}

void lv_screen_load(lv_obj_t* scr) {
    // A screen with no display, or the one already active, triggers no events.
    lv_display_t* disp = scr->display;
    if(!disp || disp->act_scr == scr) return;
    lv_obj_t* old = disp->act_scr;
    // Event order: old screen unload start, new screen load start, the switch, new screen loaded,
    // then old screen unloaded.
    if(old) lv_obj_send_event(old, LV_EVENT_SCREEN_UNLOAD_START, nullptr);
    lv_obj_send_event(scr, LV_EVENT_SCREEN_LOAD_START, nullptr);
    disp->act_scr = scr;
    lv_obj_send_event(scr, LV_EVENT_SCREEN_LOADED, nullptr);
    if(old) lv_obj_send_event(old, LV_EVENT_SCREEN_UNLOADED, nullptr);
    // The whole display is invalidated because the active screen changed.
    lv_inv_area(disp, nullptr);
}

void lv_inv_area(lv_display_t* disp, const lv_area_t* area_p) {
    if(!disp) disp = lv_global.default_display;
    // Ignored while rendering (see refresh), or when there is no display at all.
    if(!disp || disp->rendering) return;
    const lv_area_t whole = screen_area(disp);
    // A null area means the whole screen, which replaces any queued areas.
    if(!area_p) {
        disp->inv_areas[0] = whole;
        disp->inv_p = 1;
        return;
    }
    lv_area_t area;
    // Areas fully off-screen are dropped; the rest are clipped to the screen.
    if(!lv_area_intersect(&area, area_p, &whole)) return;
    for(uint32_t i = 0; i < disp->inv_p; i++) {
        // An area inside one already queued adds nothing, so duplicates collapse.
        if(lv_area_is_in(&area, &disp->inv_areas[i], 0)) return;
    }
    // When LV_INV_BUF_SIZE areas are already queued, the list collapses to one whole-screen area.
    if(disp->inv_p < LV_INV_BUF_SIZE) {
        disp->inv_areas[disp->inv_p++] = area;
    } else {
        disp->inv_areas[0] = whole;
        disp->inv_p = 1;
    }
}

void lv_refr_now(lv_display_t* disp) {
    if(disp) {
        refresh(disp);
        return;
    }
    // A null display refreshes each display, in list order.
    for(lv_display_t* d = lv_global.displays; d; d = d->next) refresh(d);
}

void lv_refr_set_disp_refreshing(lv_display_t* disp) {
    lv_global.refreshing = disp;
}

lv_display_t* lv_refr_get_disp_refreshing(void) {
    return lv_global.refreshing;
}

void lv_display_refr_timer(lv_timer_t* timer) {
    refresh(static_cast<lv_display_t*>(lv_timer_get_user_data(timer)));
}

} // extern "C"

void lv_display_screen_deleted(lv_obj_t* scr) {
    lv_display_t* disp = scr->display;
    if(!disp) return;
    // Removes scr from the list, shifting later screens down so their order is kept.
    for(uint32_t i = 0; i < disp->screen_cnt; i++) {
        if(disp->screens[i] != scr) continue;
        for(uint32_t j = i + 1; j < disp->screen_cnt; j++) disp->screens[j - 1] = disp->screens[j];
        disp->screen_cnt--;
        break;
    }
    // Any slot still holding the deleted screen is cleared, so render and refresh skip it.
    hide_screen(disp->act_scr, scr);
    hide_screen(disp->top_layer, scr);
    hide_screen(disp->sys_layer, scr);
    hide_screen(disp->bottom_layer, scr);
}
