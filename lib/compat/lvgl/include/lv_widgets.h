#pragma once
// The widgets of this subset: label, image, canvas and bar.

#include "lv_draw.h"
#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- label ----

typedef enum {
    LV_LABEL_LONG_WRAP,            // lines break at the object's width; content height
    LV_LABEL_LONG_DOT,             // drawn as WRAP here
    LV_LABEL_LONG_SCROLL,          // drawn as WRAP here
    LV_LABEL_LONG_SCROLL_CIRCULAR, // drawn as WRAP here
    LV_LABEL_LONG_CLIP,            // lines break at the width; what passes the object is cut
} lv_label_long_mode_t;
#define LV_LABEL_LONG_MODE_WRAP LV_LABEL_LONG_WRAP
#define LV_LABEL_LONG_MODE_DOTS LV_LABEL_LONG_DOT
#define LV_LABEL_LONG_MODE_SCROLL LV_LABEL_LONG_SCROLL
#define LV_LABEL_LONG_MODE_SCROLL_CIRCULAR LV_LABEL_LONG_SCROLL_CIRCULAR
#define LV_LABEL_LONG_MODE_CLIP LV_LABEL_LONG_CLIP

typedef struct {
    lv_obj_t obj;
    char* text;
    lv_label_long_mode_t long_mode;
    uint8_t static_txt : 1;
} lv_label_t;

extern const lv_obj_class_t lv_label_class;

// A label shows "Text" until given another.
lv_obj_t* lv_label_create(lv_obj_t* parent);
// Copies the text (none: keeps the current text and refreshes it).
void lv_label_set_text(lv_obj_t* obj, const char* text);
void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Shows the caller's text without copying it; it must outlive the label or its next text.
void lv_label_set_text_static(lv_obj_t* obj, const char* text);
char* lv_label_get_text(const lv_obj_t* obj);
void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj);

// ---- image ----

typedef struct {
    lv_obj_t obj;
    const void* src; // an lv_image_dsc_t / lv_draw_buf_t, or none
    int32_t w;
    int32_t h;
} lv_image_t;

extern const lv_obj_class_t lv_image_class;

lv_obj_t* lv_image_create(lv_obj_t* parent);
// Shows an image in memory (lv_image_dsc_t or lv_draw_buf_t); its size is the content size.
void lv_image_set_src(lv_obj_t* obj, const void* src);
const void* lv_image_get_src(lv_obj_t* obj);

// ---- canvas: an image showing a draw buffer that can be drawn on ----

typedef struct {
    lv_image_t img;
    lv_draw_buf_t* draw_buf;
    lv_draw_buf_t static_buf;
} lv_canvas_t;

extern const lv_obj_class_t lv_canvas_class;

lv_obj_t* lv_canvas_create(lv_obj_t* parent);
void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf);
// Wraps caller memory of w × h pixels (rows unpadded).
void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf);
lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj);
const void* lv_canvas_get_buf(lv_obj_t* obj);
void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa);
// A layer over the canvas's buffer in canvas coordinates (0, 0 at its top-left pixel).
void lv_canvas_init_layer(lv_obj_t* canvas, lv_layer_t* layer);
// Renders the layer's tasks into the buffer and invalidates the canvas.
void lv_canvas_finish_layer(lv_obj_t* canvas, lv_layer_t* layer);

// ---- bar ----

typedef struct {
    lv_obj_t obj;
    int32_t cur_value;
    int32_t min_value;
    int32_t max_value;
} lv_bar_t;

extern const lv_obj_class_t lv_bar_class;

// A bar from 0 to 100 at 0; the indicator part covers the value's share of the content area.
lv_obj_t* lv_bar_create(lv_obj_t* parent);
void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim);
void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max);
int32_t lv_bar_get_value(const lv_obj_t* obj);
int32_t lv_bar_get_min_value(const lv_obj_t* obj);
int32_t lv_bar_get_max_value(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
