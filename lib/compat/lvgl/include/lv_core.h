#pragma once
// Basic types of the graphics library and its services that need no object: areas,
// colours, memory, log, tick, timers, animations, start-up and the global lock.

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "lv_conf.h"
#include "lv_os.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- coordinates ----

typedef struct {
    int32_t x;
    int32_t y;
} lv_point_t;

// Both corners belong to the area.
typedef struct {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} lv_area_t;

#define LV_COORD_MAX ((int32_t)((1u << 29) - 1))
#define LV_COORD_MIN (-LV_COORD_MAX)
// Special coordinate values: percentages of the parent and size-to-content.
#define LV_COORD_TYPE_SPEC ((int32_t)(1u << 29))
#define LV_COORD_IS_SPEC(x) (((x)&LV_COORD_TYPE_SPEC) != 0 && (x) > 0)
#define LV_COORD_PLAIN(x) ((x) & ~LV_COORD_TYPE_SPEC)
#define LV_PCT_POS_MAX 1000
#define LV_PCT(x) (LV_COORD_TYPE_SPEC | ((x) < 0 ? (LV_PCT_POS_MAX - (x)) : (x)))
#define LV_COORD_IS_PCT(x) (LV_COORD_IS_SPEC(x) && LV_COORD_PLAIN(x) <= 2000)
#define LV_COORD_GET_PCT(x)                                                                                            \
    (LV_COORD_PLAIN(x) > LV_PCT_POS_MAX ? LV_PCT_POS_MAX - LV_COORD_PLAIN(x) : LV_COORD_PLAIN(x))
#define LV_SIZE_CONTENT (LV_COORD_TYPE_SPEC | 2001)
#define LV_DPX(n) ((n) == 0 ? 0 : (((LV_DPI_DEF) * (n) + 80) / 160 > 0 ? ((LV_DPI_DEF) * (n) + 80) / 160 : 1))
#define LV_RADIUS_CIRCLE 0x7FFF

static inline int32_t lv_pct(int32_t x) {
    return LV_PCT(x);
}

static inline int32_t lv_area_get_width(const lv_area_t* a) {
    return a->x2 - a->x1 + 1;
}
static inline int32_t lv_area_get_height(const lv_area_t* a) {
    return a->y2 - a->y1 + 1;
}
void lv_area_set(lv_area_t* a, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void lv_area_copy(lv_area_t* dest, const lv_area_t* src);
uint32_t lv_area_get_size(const lv_area_t* a);
// The common part of a1 and a2 into res; false when they do not meet.
bool lv_area_intersect(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2);
// The smallest area holding both.
void lv_area_join(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2);
bool lv_area_is_on(const lv_area_t* a1, const lv_area_t* a2);
// True when `in` lies wholly inside `holder`.
bool lv_area_is_in(const lv_area_t* in, const lv_area_t* holder, int32_t radius);
bool lv_area_is_point_on(const lv_area_t* a, const lv_point_t* p, int32_t radius);
void lv_area_move(lv_area_t* a, int32_t dx, int32_t dy);
void lv_area_increase(lv_area_t* a, int32_t w_extra, int32_t h_extra);

// ---- colours ----

// Memory order blue, green, red: a pixel of an RGB888 buffer.
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} lv_color_t;

typedef uint8_t lv_opa_t;
enum {
    LV_OPA_TRANSP = 0,
    LV_OPA_0 = 0,
    LV_OPA_10 = 25,
    LV_OPA_20 = 51,
    LV_OPA_30 = 76,
    LV_OPA_40 = 102,
    LV_OPA_50 = 127,
    LV_OPA_60 = 153,
    LV_OPA_70 = 178,
    LV_OPA_80 = 204,
    LV_OPA_90 = 229,
    LV_OPA_100 = 255,
    LV_OPA_COVER = 255,
};
// Below this a drawing is skipped, above it drawn opaque.
#define LV_OPA_MIN 2
#define LV_OPA_MAX 253

typedef enum {
    LV_COLOR_FORMAT_UNKNOWN = 0x00,
    LV_COLOR_FORMAT_L8 = 0x06,
    LV_COLOR_FORMAT_A8 = 0x0E,
    LV_COLOR_FORMAT_RGB888 = 0x0F,
    LV_COLOR_FORMAT_ARGB8888 = 0x10,
    LV_COLOR_FORMAT_XRGB8888 = 0x11,
} lv_color_format_t;

static inline lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) {
    lv_color_t c = {b, g, r};
    return c;
}
static inline lv_color_t lv_color_hex(uint32_t c) {
    return lv_color_make((uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c);
}
static inline lv_color_t lv_color_white(void) {
    return lv_color_make(0xFF, 0xFF, 0xFF);
}
static inline lv_color_t lv_color_black(void) {
    return lv_color_make(0, 0, 0);
}
static inline uint32_t lv_color_to_u32(lv_color_t c) {
    return 0xFF000000u | ((uint32_t)c.red << 16) | ((uint32_t)c.green << 8) | c.blue;
}
static inline bool lv_color_eq(lv_color_t a, lv_color_t b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}
// Grey level of a colour (L8): (77 R + 151 G + 28 B) / 256, so white stays 255.
static inline uint8_t lv_color_luminance(lv_color_t c) {
    return (uint8_t)((77u * c.red + 151u * c.green + 28u * c.blue) >> 8);
}
// `mix` parts of c1 and 255 - mix parts of c2, rounded: mix 255 gives c1, 0 gives c2.
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix);
uint8_t lv_color_format_get_bpp(lv_color_format_t cf);
static inline uint8_t lv_color_format_get_size(lv_color_format_t cf) {
    return (uint8_t)((lv_color_format_get_bpp(cf) + 7) >> 3);
}

typedef enum {
    LV_ANIM_OFF = 0,
    LV_ANIM_ON = 1,
} lv_anim_enable_t;

// ---- memory: the image heap (zero-filled, never none) ----

void* lv_malloc(size_t size);
void* lv_malloc_zeroed(size_t size);
void* lv_realloc(void* data, size_t new_size);
void lv_free(void* data);
char* lv_strdup(const char* str);
void lv_memcpy(void* dst, const void* src, size_t len);
void lv_memset(void* dst, uint8_t v, size_t len);
void lv_memzero(void* dst, size_t len);
size_t lv_strlen(const char* str);
int lv_snprintf(char* buffer, size_t count, const char* format, ...) __attribute__((format(printf, 3, 4)));
int lv_vsnprintf(char* buffer, size_t count, const char* format, va_list va) __attribute__((format(printf, 3, 0)));

// ---- log ----

typedef int8_t lv_log_level_t;
#define LV_LOG_LEVEL_TRACE 0
#define LV_LOG_LEVEL_INFO 1
#define LV_LOG_LEVEL_WARN 2
#define LV_LOG_LEVEL_ERROR 3
#define LV_LOG_LEVEL_USER 4
#define LV_LOG_LEVEL_NONE 5

// Receives one formatted line that ends in "\n".
typedef void (*lv_log_print_g_cb_t)(lv_log_level_t level, const char* buf);
void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb);
// "[Warn] func: text\n" to the print callback, when `level` is not below LV_LOG_LEVEL.
void lv_log_add(lv_log_level_t level, const char* func, const char* format, ...) __attribute__((format(printf, 3, 4)));
#define LV_LOG_TRACE(...) lv_log_add(LV_LOG_LEVEL_TRACE, __func__, __VA_ARGS__)
#define LV_LOG_INFO(...) lv_log_add(LV_LOG_LEVEL_INFO, __func__, __VA_ARGS__)
#define LV_LOG_WARN(...) lv_log_add(LV_LOG_LEVEL_WARN, __func__, __VA_ARGS__)
#define LV_LOG_ERROR(...) lv_log_add(LV_LOG_LEVEL_ERROR, __func__, __VA_ARGS__)
#define LV_LOG_USER(...) lv_log_add(LV_LOG_LEVEL_USER, __func__, __VA_ARGS__)

// ---- tick and delay ----

typedef uint32_t (*lv_tick_get_cb_t)(void);
typedef void (*lv_delay_cb_t)(uint32_t ms);
// Without a tick source the tick advances only through lv_tick_inc.
void lv_tick_set_cb(lv_tick_get_cb_t cb);
void lv_tick_inc(uint32_t tick_period);
uint32_t lv_tick_get(void);
uint32_t lv_tick_elaps(uint32_t prev_tick);
void lv_delay_set_cb(lv_delay_cb_t cb);
void lv_delay_ms(uint32_t ms);

// ---- start-up and the global lock ----

void lv_init(void);
// Releases every display, object, timer and driver; the renderer thread stays parked.
void lv_deinit(void);
bool lv_is_initialized(void);
// The global lock (a normal mutex of the OS layer) guarding every object.
void lv_lock(void);
lv_result_t lv_lock_isr(void);
void lv_unlock(void);

// ---- timers ----

typedef struct _lv_timer_t lv_timer_t;
typedef void (*lv_timer_cb_t)(lv_timer_t* timer);

struct _lv_timer_t {
    lv_timer_t* next;
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void* user_data;
    int32_t repeat_count; // -1: for ever
    bool paused;
    bool auto_delete;
};

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data);
lv_timer_t* lv_timer_create_basic(void);
void lv_timer_delete(lv_timer_t* timer);
void lv_timer_pause(lv_timer_t* timer);
void lv_timer_resume(lv_timer_t* timer);
void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb);
void lv_timer_set_period(lv_timer_t* timer, uint32_t period);
// Runs the timer at the next lv_timer_handler.
void lv_timer_ready(lv_timer_t* timer);
void lv_timer_reset(lv_timer_t* timer);
// After `repeat_count` runs the timer deletes itself (or pauses when auto-delete is off).
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count);
void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete);
void lv_timer_set_user_data(lv_timer_t* timer, void* user_data);
void* lv_timer_get_user_data(lv_timer_t* timer);
bool lv_timer_get_paused(lv_timer_t* timer);
lv_timer_t* lv_timer_get_next(lv_timer_t* timer);
// Runs every due timer under the global lock; returns the milliseconds until the next is due.
uint32_t lv_timer_handler(void);
// Calls lv_timer_handler once the time it last returned has passed.
void lv_timer_periodic_handler(void);
// Calls lv_timer_handler at most once every `period` milliseconds.
uint32_t lv_timer_handler_run_in_period(uint32_t period);
void lv_timer_enable(bool en);

// ---- animations ----

typedef struct _lv_anim_t lv_anim_t;
typedef void (*lv_anim_exec_xcb_t)(void* var, int32_t value);
typedef int32_t (*lv_anim_path_cb_t)(const lv_anim_t* a);
typedef void (*lv_anim_completed_cb_t)(lv_anim_t* a);
typedef void (*lv_anim_deleted_cb_t)(lv_anim_t* a);

struct _lv_anim_t {
    void* var;
    lv_anim_exec_xcb_t exec_cb;
    lv_anim_completed_cb_t completed_cb;
    lv_anim_deleted_cb_t deleted_cb;
    lv_anim_path_cb_t path_cb;
    void* user_data;
    int32_t start_value;
    int32_t current_value;
    int32_t end_value;
    uint32_t duration;
    int32_t act_time; // negative while the delay runs
    uint32_t last_timer_run;
    lv_anim_t* next;
};

#define LV_ANIM_RESOLUTION 1024
#define LV_ANIM_RES_SHIFT 10

void lv_anim_init(lv_anim_t* a);
static inline void lv_anim_set_var(lv_anim_t* a, void* var) {
    a->var = var;
}
static inline void lv_anim_set_exec_cb(lv_anim_t* a, lv_anim_exec_xcb_t exec_cb) {
    a->exec_cb = exec_cb;
}
static inline void lv_anim_set_values(lv_anim_t* a, int32_t start, int32_t end) {
    a->start_value = start;
    a->current_value = start;
    a->end_value = end;
}
static inline void lv_anim_set_duration(lv_anim_t* a, uint32_t duration) {
    a->duration = duration;
}
static inline void lv_anim_set_time(lv_anim_t* a, uint32_t duration) {
    a->duration = duration;
}
static inline void lv_anim_set_delay(lv_anim_t* a, uint32_t delay) {
    a->act_time = -(int32_t)delay;
}
static inline void lv_anim_set_path_cb(lv_anim_t* a, lv_anim_path_cb_t path_cb) {
    a->path_cb = path_cb;
}
static inline void lv_anim_set_completed_cb(lv_anim_t* a, lv_anim_completed_cb_t cb) {
    a->completed_cb = cb;
}
static inline void lv_anim_set_deleted_cb(lv_anim_t* a, lv_anim_deleted_cb_t cb) {
    a->deleted_cb = cb;
}
static inline void lv_anim_set_user_data(lv_anim_t* a, void* user_data) {
    a->user_data = user_data;
}
static inline uint32_t lv_anim_get_duration(const lv_anim_t* a) {
    return a->duration;
}
// Starts a copy of `a` and returns it. An animation of duration 0 without delay applies its
// end value at once and is not kept.
lv_anim_t* lv_anim_start(const lv_anim_t* a);
// Deletes the running animations of `var` with `exec_cb` (any when none); true if one was.
bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb);
lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb);
uint32_t lv_anim_count_running(void);
// Duration for moving `value` at `speed` units per second, limited to [min_time, max_time].
uint32_t lv_anim_speed_clamped(uint32_t speed, uint32_t min_time, uint32_t max_time);
int32_t lv_anim_path_linear(const lv_anim_t* a);
int32_t lv_anim_path_ease_out(const lv_anim_t* a);
int32_t lv_anim_path_step(const lv_anim_t* a);

#ifdef __cplusplus
}
#endif
