#pragma once
// Drawing: draw buffers, layers with their queued drawing tasks, the descriptors of
// rectangles, text and images, bitmap fonts and text measurement. The software renderer
// executes the tasks of a layer on its own thread ("swdraw") while the caller waits.

#include "lv_core.h"
#include "lv_style.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _lv_obj_t lv_obj_t;
typedef struct _lv_layer_t lv_layer_t;
typedef struct _lv_draw_task_t lv_draw_task_t;

// ---- images and draw buffers ----

#define LV_IMAGE_HEADER_MAGIC 0x19

typedef struct {
    uint32_t magic : 8;
    uint32_t cf : 8;
    uint32_t flags : 16;
    uint32_t w : 16;
    uint32_t h : 16;
    uint32_t stride : 16; // bytes from one row to the next
    uint32_t reserved_2 : 16;
} lv_image_header_t;

// An image in memory: the source of lv_image_set_src and lv_draw_image.
typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    const uint8_t* data;
    const void* reserved;
} lv_image_dsc_t;

// A writable image; its first members match lv_image_dsc_t.
typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    uint8_t* data;
    void* unaligned_data;
} lv_draw_buf_t;

// Rows are not padded: stride 0 means width × bytes per pixel.
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t color_format);
lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf);
// Wraps caller memory (`data` of data_size bytes) without copying.
lv_result_t lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                             void* data, uint32_t data_size);
// Zeroes the pixels of `area` (buffer coordinates; the whole buffer when none).
void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* area);
void* lv_draw_buf_goto_xy(const lv_draw_buf_t* buf, uint32_t x, uint32_t y);

// ---- fonts ----

typedef struct {
    const lv_font_t* resolved_font;
    uint16_t adv_w; // pixels to the next glyph
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x;      // from the pen position to the box's left edge
    int16_t ofs_y;      // from the base line up to the box's bottom edge
    uint32_t gid_index; // the font's own glyph index
    uint8_t bpp;
} lv_font_glyph_dsc_t;

struct _lv_font_t {
    bool (*get_glyph_dsc)(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter, uint32_t letter_next);
    // The glyph's packed bitmap: rows of box_w pixels at `bpp` bits, most significant bit
    // first, rows following each other without padding.
    const uint8_t* (*get_glyph_bitmap)(const lv_font_glyph_dsc_t* dsc);
    int32_t line_height; // the distance between the tops of two lines
    int32_t base_line;   // from the bottom of a line up to its base line
    uint8_t subpx : 2;
    uint8_t kerning : 1;
    int8_t underline_position;
    int8_t underline_thickness;
    const void* dsc; // the font's data, lv_font_fmt_txt_dsc_t for bitmap fonts
    const lv_font_t* fallback;
    void* user_data;
};

#define LV_FONT_DECLARE(font_name) extern const lv_font_t font_name;

bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter, uint32_t letter_next);
uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next);
int32_t lv_font_get_line_height(const lv_font_t* font);
// The font objects get when no style names one (the system's default font, none in a
// build without fonts).
const lv_font_t* lv_font_get_default(void);

// The data of a bitmap font (the output of the font script).
typedef struct {
    uint32_t bitmap_index : 20;
    uint32_t adv_w : 12; // 1/16 pixels
    uint8_t box_w;
    uint8_t box_h;
    int8_t ofs_x;
    int8_t ofs_y;
} lv_font_fmt_txt_glyph_dsc_t;

typedef enum {
    LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL,
    LV_FONT_FMT_TXT_CMAP_SPARSE_FULL,
    LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY,
    LV_FONT_FMT_TXT_CMAP_SPARSE_TINY,
} lv_font_fmt_txt_cmap_type_t;

// Maps characters to glyph indices: a range of consecutive code points (FORMAT0_TINY) or a
// sorted list of code points as offsets from range_start (SPARSE_TINY).
typedef struct {
    uint32_t range_start;
    uint16_t range_length;
    uint16_t glyph_id_start;
    const uint16_t* unicode_list;
    const void* glyph_id_ofs_list;
    uint16_t list_length;
    lv_font_fmt_txt_cmap_type_t type;
} lv_font_fmt_txt_cmap_t;

typedef struct {
    const uint8_t* glyph_bitmap;
    const lv_font_fmt_txt_glyph_dsc_t* glyph_dsc;
    const lv_font_fmt_txt_cmap_t* cmaps;
    const void* kern_dsc;
    uint16_t kern_scale;
    uint16_t cmap_num : 9;
    uint16_t bpp : 4;
    uint16_t kern_classes : 1;
    uint16_t bitmap_format : 2;
} lv_font_fmt_txt_dsc_t;

bool lv_font_fmt_txt_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter,
                                   uint32_t letter_next);
const uint8_t* lv_font_fmt_txt_get_glyph_bitmap(const lv_font_glyph_dsc_t* dsc);

// ---- text ----

typedef enum {
    LV_TEXT_FLAG_NONE = 0x00,
    LV_TEXT_FLAG_EXPAND = 0x01, // no line breaks but at "\n"
    LV_TEXT_FLAG_FIT = 0x02,
} lv_text_flag_t;

// Size of a text broken into lines no wider than max_width.
void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag);
// Width of the first `length` bytes on one line.
int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space);
// Bytes of the line starting at `txt` (up to `length` bytes), with its break character; a
// line breaks after "\n", after a space or other break character before the width would pass
// max_width, or inside a word longer than a whole line.
uint32_t lv_text_get_next_line(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space,
                               int32_t max_width, lv_text_flag_t flag);
// One UTF-8 character at txt[*i]; *i moves past it.
uint32_t lv_text_utf8_next(const char* txt, uint32_t* i);

// ---- layers and drawing tasks ----

struct _lv_layer_t {
    lv_draw_buf_t* draw_buf;
    lv_area_t buf_area;   // the area the buffer covers, in the coordinates drawing uses
    lv_area_t _clip_area; // drawing outside is dropped
    lv_color_format_t color_format;
    lv_draw_task_t* draw_task_head;
    lv_layer_t* parent;
    void* user_data;
};

typedef struct {
    lv_obj_t* obj;
    lv_part_t part;
    uint32_t id1;
    uint32_t id2;
    lv_layer_t* layer;
    size_t dsc_size;
    void* user_data;
} lv_draw_dsc_base_t;

#define LV_GRADIENT_MAX_STOPS 2

typedef struct {
    lv_color_t color;
    lv_opa_t opa;
    uint8_t frac; // 0 at the start of the area, 255 at its end
} lv_grad_stop_t;

typedef struct {
    lv_grad_stop_t stops[LV_GRADIENT_MAX_STOPS];
    uint8_t stops_count;
    lv_grad_dir_t dir : 3;
} lv_grad_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_opa_t opa; // of the whole rectangle, on top of the parts' own
    lv_color_t bg_color;
    lv_opa_t bg_opa;
    lv_grad_dsc_t bg_grad;
    lv_color_t border_color;
    int32_t border_width;
    lv_opa_t border_opa;
    lv_border_side_t border_side : 5;
    uint8_t border_post : 1;
} lv_draw_rect_dsc_t;

#define LV_DRAW_LABEL_NO_TXT_SEL 0xFFFF

typedef struct {
    lv_draw_dsc_base_t base;
    const char* text;
    const lv_font_t* font;
    uint32_t sel_start;
    uint32_t sel_end;
    lv_color_t color;
    lv_color_t sel_color;
    lv_color_t sel_bg_color;
    int32_t line_space;
    int32_t letter_space;
    int32_t ofs_x; // added to the area's left edge
    int32_t ofs_y; // added to the area's top edge
    lv_opa_t opa;
    uint8_t bidi_dir;
    lv_text_align_t align;
    lv_text_flag_t flag;
    uint8_t decor;
    uint8_t blend_mode;
    uint8_t text_local : 1; // the task keeps its own copy of the text
    uint8_t text_static : 1;
    uint32_t text_length; // bytes of text to draw; 0: up to its terminating zero
} lv_draw_label_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    const void* src; // an lv_image_dsc_t or lv_draw_buf_t
    lv_opa_t opa;
    lv_color_t recolor;
    lv_opa_t recolor_opa;
} lv_draw_image_dsc_t;

typedef enum {
    LV_DRAW_TASK_TYPE_NONE = 0,
    LV_DRAW_TASK_TYPE_FILL,
    LV_DRAW_TASK_TYPE_LABEL,
    LV_DRAW_TASK_TYPE_IMAGE,
} lv_draw_task_type_t;

struct _lv_draw_task_t {
    lv_draw_task_t* next;
    lv_draw_task_type_t type;
    lv_area_t area;
    lv_area_t clip_area;
    void* draw_dsc;
};

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc);
void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc);
void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc);
// Queue a task on the layer: `coords` in the layer's coordinates, clipped by its clip area.
void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords);
// Text is broken into lines no wider than `coords`; the text must stay valid until the
// layer's tasks have run unless dsc->text_local is set.
void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);
// Executes and frees every queued task of the layer on the renderer, waiting for it.
void lv_draw_layer_dispatch(lv_layer_t* layer);
lv_draw_task_t* lv_draw_get_next_available_task(lv_layer_t* layer, lv_draw_task_t* t_prev, uint8_t draw_unit_id);
// The styles of an object's part as drawing descriptors (what its class draws with).
void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* draw_dsc);
void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* draw_dsc);
void lv_obj_init_draw_image_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_image_dsc_t* draw_dsc);

#ifdef __cplusplus
}
#endif
