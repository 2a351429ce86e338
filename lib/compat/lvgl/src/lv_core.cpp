// Start-up, the global lock, memory, log, tick and the geometry and colour helpers.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lv_internal.h"

// The state shared by the whole library: lock, display list, default and refreshing display, log,
// tick and delay callbacks, and file-system drivers. lv_init and lv_deinit reset it by assigning a
// fresh LvGlobal.
LvGlobal lv_global;

extern "C" {

void lv_init(void) {
    // A second lv_init only warns, so the existing display list and lock are not wiped.
    if(lv_global.initialized) {
        LV_LOG_WARN("already initialized");
        return;
    }
    // Value-initialising the record clears displays, callbacks and counters before the lock,
    // renderer and animations are set up. initialized is set last, after all of them.
    lv_global = LvGlobal{};
    lv_mutex_init(&lv_global.lock);
    lv_draw_unit_init();
    lv_anim_core_init();
    lv_global.initialized = true;
}

void lv_deinit(void) {
    if(!lv_global.initialized) return;
    while(lv_global.displays) lv_display_delete(lv_global.displays);
    // Displays are deleted before the timer core is torn down, because lv_display_delete removes
    // each display's refresh timer through it.
    lv_anim_core_deinit();
    lv_timer_core_deinit();
    lv_draw_unit_deinit();
    lv_free(lv_global.fs_drivers);
    // The lock and the renderer thread stay: the OS layer cannot delete threads, and the
    // next lv_init creates both anew.
    lv_global = LvGlobal{};
}

bool lv_is_initialized(void) {
    return lv_global.initialized;
}

void lv_lock(void) {
    lv_mutex_lock(&lv_global.lock);
}

lv_result_t lv_lock_isr(void) {
    return LV_RESULT_INVALID;
}

void lv_unlock(void) {
    lv_mutex_unlock(&lv_global.lock);
}

// ---- memory ----

void* lv_malloc(size_t size) {
    return malloc(size);
}

void* lv_malloc_zeroed(size_t size) {
    return calloc(1, size);
}

void* lv_realloc(void* data, size_t new_size) {
    return realloc(data, new_size);
}

void lv_free(void* data) {
    free(data);
}

char* lv_strdup(const char* str) {
    // The length includes the terminating NUL, so memcpy copies it too.
    const size_t len = strlen(str) + 1;
    char* copy = static_cast<char*>(lv_malloc(len));
    memcpy(copy, str, len);
    return copy;
}

void lv_memcpy(void* dst, const void* src, size_t len) {
    memcpy(dst, src, len);
}

void lv_memset(void* dst, uint8_t v, size_t len) {
    memset(dst, v, len);
}

void lv_memzero(void* dst, size_t len) {
    memset(dst, 0, len);
}

size_t lv_strlen(const char* str) {
    return strlen(str);
}

int lv_snprintf(char* buffer, size_t count, const char* format, ...) {
    va_list va;
    va_start(va, format);
    const int n = vsnprintf(buffer, count, format, va);
    va_end(va);
    return n;
}

int lv_vsnprintf(char* buffer, size_t count, const char* format, va_list va) {
    return vsnprintf(buffer, count, format, va);
}

// ---- log ----

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) {
    lv_global.log_cb = print_cb;
}

void lv_log_add(lv_log_level_t level, const char* func, const char* format, ...) {
    // Messages below the compile-time LV_LOG_LEVEL, at NONE or above, or with no print callback
    // registered are dropped. These bounds also keep level a valid index into names.
    if(level < LV_LOG_LEVEL || level >= LV_LOG_LEVEL_NONE || !lv_global.log_cb) return;
    static const char* const names[] = {"Trace", "Info", "Warn", "Error", "User"};
    char line[160];
    // Builds the "[Level] func: " prefix before the message text.
    int used = snprintf(line, sizeof(line), "[%s] %s: ", names[level], func);
    if(used < 0) return;
    // The message gets at most sizeof(line) - 1 - used bytes, which leaves one byte for the
    // newline. For example, used 20 gives vsnprintf 139 bytes, so the text ends by index 157, the
    // newline lands at 158 and the NUL at 159.
    if(static_cast<size_t>(used) < sizeof(line) - 1) {
        va_list va;
        va_start(va, format);
        vsnprintf(line + used, sizeof(line) - 1 - used, format, va);
        va_end(va);
    }
    // The length is recounted with strlen because vsnprintf returns the untruncated length, not
    // what was written.
    used = static_cast<int>(strlen(line));
    line[used] = '\n';
    line[used + 1] = '\0';
    lv_global.log_cb(level, line);
}

// ---- tick and delay ----

void lv_tick_set_cb(lv_tick_get_cb_t cb) {
    lv_global.tick_cb = cb;
}

void lv_tick_inc(uint32_t tick_period) {
    lv_global.sys_tick += tick_period;
}

uint32_t lv_tick_get(void) {
    // A registered tick callback takes precedence; otherwise the count advanced by lv_tick_inc is
    // used.
    return lv_global.tick_cb ? lv_global.tick_cb() : lv_global.sys_tick;
}

uint32_t lv_tick_elaps(uint32_t prev_tick) {
    // Unsigned subtraction stays correct across wrap-around: prev 0xFFFFFFF0 and a current tick of
    // 0x10 give 0x20, which is 32.
    return lv_tick_get() - prev_tick;
}

void lv_delay_set_cb(lv_delay_cb_t cb) {
    lv_global.delay_cb = cb;
}

void lv_delay_ms(uint32_t ms) {
    if(lv_global.delay_cb) {
        lv_global.delay_cb(ms);
        return;
    }
    const uint32_t start = lv_tick_get();
    // Without a delay callback this busy-waits. The loop ends only if the tick advances meanwhile,
    // through the tick callback or lv_tick_inc called from another context.
    while(lv_tick_elaps(start) < ms) {}
}

// ---- areas ----

void lv_area_set(lv_area_t* a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    *a = {x1, y1, x2, y2};
}

void lv_area_copy(lv_area_t* dest, const lv_area_t* src) {
    *dest = *src;
}

uint32_t lv_area_get_size(const lv_area_t* a) {
    // Inverted areas count as empty instead of producing a huge unsigned product.
    if(a->x2 < a->x1 || a->y2 < a->y1) return 0;
    return static_cast<uint32_t>(lv_area_get_width(a)) * static_cast<uint32_t>(lv_area_get_height(a));
}

bool lv_area_intersect(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    lv_area_t r;
    r.x1 = a1->x1 > a2->x1 ? a1->x1 : a2->x1;
    r.y1 = a1->y1 > a2->y1 ? a1->y1 : a2->y1;
    r.x2 = a1->x2 < a2->x2 ? a1->x2 : a2->x2;
    r.y2 = a1->y2 < a2->y2 ? a1->y2 : a2->y2;
    *res = r;
    // res is written even when the areas do not overlap, so callers must check the result before
    // using it.
    return r.x1 <= r.x2 && r.y1 <= r.y2;
}

void lv_area_join(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    lv_area_t r;
    r.x1 = a1->x1 < a2->x1 ? a1->x1 : a2->x1;
    r.y1 = a1->y1 < a2->y1 ? a1->y1 : a2->y1;
    r.x2 = a1->x2 > a2->x2 ? a1->x2 : a2->x2;
    r.y2 = a1->y2 > a2->y2 ? a1->y2 : a2->y2;
    *res = r;
}

bool lv_area_is_on(const lv_area_t* a1, const lv_area_t* a2) {
    // Edges are inclusive: areas that share only a border row or column count as touching.
    return a1->x1 <= a2->x2 && a1->x2 >= a2->x1 && a1->y1 <= a2->y2 && a1->y2 >= a2->y1;
}

bool lv_area_is_in(const lv_area_t* in, const lv_area_t* holder, int32_t radius) {
    (void)radius;
    // Plain rectangle containment; the corner radius plays no part.
    return in->x1 >= holder->x1 && in->y1 >= holder->y1 && in->x2 <= holder->x2 && in->y2 <= holder->y2;
}

bool lv_area_is_point_on(const lv_area_t* a, const lv_point_t* p, int32_t radius) {
    (void)radius;
    return p->x >= a->x1 && p->x <= a->x2 && p->y >= a->y1 && p->y <= a->y2;
}

void lv_area_move(lv_area_t* a, int32_t dx, int32_t dy) {
    a->x1 += dx;
    a->x2 += dx;
    a->y1 += dy;
    a->y2 += dy;
}

// Grows the area by the amounts on each side, so the width increases by 2 * w_extra.
void lv_area_increase(lv_area_t* a, int32_t w_extra, int32_t h_extra) {
    a->x1 -= w_extra;
    a->x2 += w_extra;
    a->y1 -= h_extra;
    a->y2 += h_extra;
}

// ---- colours ----

static uint8_t mix_channel(uint8_t a, uint8_t b, uint8_t mix) {
    // Weighted average with rounding. mix 255 yields a and mix 0 yields b. For a 255, b 0 and mix
    // 128: (32640 + 127) / 255 = 128.
    return static_cast<uint8_t>((static_cast<uint32_t>(a) * mix + static_cast<uint32_t>(b) * (255u - mix) + 127u) /
                                255u);
}

lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix) {
    lv_color_t r;
    r.red = mix_channel(c1.red, c2.red, mix);
    r.green = mix_channel(c1.green, c2.green, mix);
    r.blue = mix_channel(c1.blue, c2.blue, mix);
    return r;
}

uint8_t lv_color_format_get_bpp(lv_color_format_t cf) {
    switch(cf) {
    case LV_COLOR_FORMAT_L8:
    case LV_COLOR_FORMAT_A8:
        return 8;
    case LV_COLOR_FORMAT_RGB888:
        return 24;
    case LV_COLOR_FORMAT_ARGB8888:
    case LV_COLOR_FORMAT_XRGB8888:
        return 32;
    default:
        // Formats not listed report 0 bits per pixel.
        return 0;
    }
}

} // extern "C"
