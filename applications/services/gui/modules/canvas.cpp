#include "canvas.h"

#include <string.h>

#include <vesk/core/vesk_check.h>
#include <widget_i.h>

struct Canvas {
    Widget base;
    lv_obj_t* canvas; // the library's canvas showing draw_buf
    lv_draw_buf_t* draw_buf;
    Color fill_color;
    Color line_color;
    int32_t line_width;
    uint8_t fill_opacity;
    uint8_t line_opacity;
    lv_layer_t layer;   // valid inside a pass
    size_t draw_nested; // depth of open passes
};

namespace {

lv_color_t to_lv(Color color) {
    return lv_color_make(color.r, color.g, color.b);
}

Canvas* as_canvas(lv_obj_t* obj) {
    return reinterpret_cast<Canvas*>(obj);
}

void canvas_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Canvas* canvas = as_canvas(obj);
    canvas->canvas = lv_canvas_create(obj);
    canvas->fill_color = color_hex_to_rgb(0xFFFFFF);
    canvas->line_color = color_hex_to_rgb(0xFFFFFF);
    canvas->line_width = 1;
    canvas->fill_opacity = LV_OPA_COVER;
    canvas->line_opacity = LV_OPA_COVER;
}

// The library deletes an object's children before running its destructors: the inner canvas
// is already gone here (deleting it again would free it twice), only its buffer is left.
void canvas_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Canvas* canvas = as_canvas(obj);
    canvas->canvas = nullptr;
    lv_draw_buf_destroy(canvas->draw_buf);
    canvas->draw_buf = nullptr;
}

void check_in_pass(const Canvas* canvas) {
    vesk_check(canvas);
    vesk_check(canvas->draw_nested > 0);
}

} // namespace

extern "C" {

const lv_obj_class_t canvas_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = canvas_constructor,
    .destructor_cb = canvas_destructor,
    .event_cb = nullptr,
    .name = "widget-canvas",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Canvas),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

Canvas* canvas_alloc(Widget* parent, uint32_t width, uint32_t height) {
    vesk_check(parent);
    vesk_check(width > 0 && height > 0);
    Canvas* canvas = as_canvas(widget_create(&canvas_lvgl_class, &parent->obj));
    canvas->draw_buf = lv_draw_buf_create(width, height, LV_COLOR_FORMAT_RGB888, 0);
    lv_canvas_set_draw_buf(canvas->canvas, canvas->draw_buf);
    return canvas;
}

void canvas_free(Canvas* canvas) {
    vesk_check(canvas);
    lv_obj_delete(&canvas->base.obj);
}

void canvas_draw_begin(Canvas* canvas) {
    vesk_check(canvas);
    if(canvas->draw_nested == 0) {
        // Drawing outside the library's own refresh needs the display it happens for.
        lv_refr_set_disp_refreshing(lv_obj_get_display(&canvas->base.obj));
        lv_canvas_init_layer(canvas->canvas, &canvas->layer);
    }
    canvas->draw_nested++;
}

void canvas_draw_end(Canvas* canvas) {
    check_in_pass(canvas);
    if(--canvas->draw_nested > 0) return;
    if(canvas->layer.draw_task_head) {
        lv_canvas_finish_layer(canvas->canvas, &canvas->layer);
    } else {
        // A pass that only cleared must still show the cleared buffer.
        lv_obj_invalidate(canvas->canvas);
    }
}

void canvas_clear(Canvas* canvas) {
    vesk_check(canvas);
    lv_draw_buf_clear(canvas->draw_buf, nullptr);
}

void canvas_set_fill_color(Canvas* canvas, Color color) {
    vesk_check(canvas);
    canvas->fill_color = color;
}

void canvas_set_line_color(Canvas* canvas, Color color) {
    vesk_check(canvas);
    canvas->line_color = color;
}

void canvas_set_line_width(Canvas* canvas, int32_t width) {
    vesk_check(canvas);
    canvas->line_width = width;
}

void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, bool fill) {
    check_in_pass(canvas);
    // Nothing beyond what is set here: no radius, no outline, a transparent inside.
    lv_draw_rect_dsc_t dsc;
    memset(&dsc, 0, sizeof(dsc));
    dsc.base.dsc_size = sizeof(dsc);
    dsc.opa = LV_OPA_COVER; // the whole rectangle's own opacity; the parts carry theirs
    dsc.border_color = to_lv(canvas->line_color);
    dsc.border_width = canvas->line_width;
    dsc.border_opa = canvas->line_opacity;
    dsc.border_side = LV_BORDER_SIDE_FULL;
    if(fill) {
        dsc.bg_color = to_lv(canvas->fill_color);
        dsc.bg_opa = canvas->fill_opacity;
    }
    const lv_area_t area = {x, y, x + width - 1, y + height - 1};
    lv_draw_rect(&canvas->layer, &dsc, &area);
}

void canvas_draw_text(Canvas* canvas, int32_t x, int32_t y, const char* text) {
    vesk_check(text);
    check_in_pass(canvas);
    lv_draw_label_dsc_t dsc;
    memset(&dsc, 0, sizeof(dsc));
    dsc.base.dsc_size = sizeof(dsc);
    dsc.text = text;
    dsc.text_length = static_cast<uint32_t>(strlen(text));
    dsc.font = lv_theme_get_font_normal(&canvas->base.obj);
    dsc.color = to_lv(canvas->fill_color);
    dsc.opa = canvas->fill_opacity;
    dsc.ofs_x = x;
    dsc.ofs_y = y;
    // The library adds the offsets to this area's origin, so (x, y) counts twice.
    const lv_area_t area = {x, y, canvas->layer.buf_area.x2, canvas->layer.buf_area.y2};
    lv_draw_label(&canvas->layer, &dsc, &area);
}

} // extern "C"
