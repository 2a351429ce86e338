// The image (an image in memory shown at the top-left of the content area), the canvas
// built on it, and the bar.

#include "lv_internal.h"

namespace {

lv_image_t* as_image(const lv_obj_t* obj) {
    // The cast is unchecked and is valid only for objects built from `lv_image_class` or a class
    // based on it; `as_canvas` and `as_bar` follow the same rule for their classes.
    return reinterpret_cast<lv_image_t*>(const_cast<lv_obj_t*>(obj));
}

lv_canvas_t* as_canvas(const lv_obj_t* obj) {
    return reinterpret_cast<lv_canvas_t*>(const_cast<lv_obj_t*>(obj));
}

lv_bar_t* as_bar(const lv_obj_t* obj) {
    return reinterpret_cast<lv_bar_t*>(const_cast<lv_obj_t*>(obj));
}

void image_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // Images are not clickable by default, which overrides the base constructor's flags; the
    // constructors run base first.
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_ADV_HITTEST);
}

void image_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // The base class handles the event first; if the object was deleted during that, nothing more
    // is done.
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_image_t* img = as_image(obj);
    switch(lv_event_get_code(e)) {
    case LV_EVENT_GET_SELF_SIZE: {
        lv_point_t* self = lv_event_get_self_size_info(e);
        // The image size only raises the proposed self size and never shrinks it.
        if(img->w > self->x) self->x = img->w;
        if(img->h > self->y) self->y = img->h;
        break;
    }
    case LV_EVENT_DRAW_MAIN: {
        // With no source (never set, or rejected by `lv_image_set_src`), only the base background
        // is drawn.
        if(!img->src) break;
        lv_area_t content;
        lv_obj_get_content_coords(obj, &content);
        // The image is drawn unscaled at the content's top-left; content at (10,20) with a 32x16
        // image gives the area (10,20)-(41,35).
        const lv_area_t area = {content.x1, content.y1, content.x1 + img->w - 1, content.y1 + img->h - 1};
        lv_draw_image_dsc_t dsc;
        lv_draw_image_dsc_init(&dsc);
        lv_obj_init_draw_image_dsc(obj, LV_PART_MAIN, &dsc);
        dsc.src = img->src;
        lv_draw_image(lv_event_get_layer(e), &dsc, &area);
        break;
    }
    default:
        break;
    }
}

void bar_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_bar_t* bar = as_bar(obj);
    // A new bar has the range 0..100 and the value 0, so it draws no indicator.
    bar->min_value = 0;
    bar->max_value = 100;
    bar->cur_value = 0;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CHECKABLE);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

void bar_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) != LV_EVENT_DRAW_MAIN) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    const lv_bar_t* bar = as_bar(obj);
    // A range of 0 (min equals max) draws no indicator and avoids dividing by zero;
    // `lv_bar_set_range` swaps reversed bounds, so the range is not negative.
    const int32_t range = bar->max_value - bar->min_value;
    if(range <= 0) return;
    lv_area_t ind;
    lv_obj_get_content_coords(obj, &ind);
    const int32_t w = lv_area_get_width(&ind), h = lv_area_get_height(&ind);
    // 64-bit, so `w * share` cannot overflow 32 bits.
    const int64_t share = bar->cur_value - bar->min_value;
    // A bar at least as wide as it is tall fills from the left; a taller bar fills from the
    // bottom. For example, w = 200, range 100 and value 25 give len 50 and x2 = x1 + 49.
    if(w >= h) {
        const int32_t len = static_cast<int32_t>(w * share / range);
        // A length of 0, for example at the minimum value or when the share rounds down, draws
        // nothing.
        if(len <= 0) return;
        ind.x2 = ind.x1 + len - 1;
    } else {
        const int32_t len = static_cast<int32_t>(h * share / range);
        if(len <= 0) return;
        ind.y1 = ind.y2 - len + 1;
    }
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    // The indicator takes its style from LV_PART_INDICATOR, while the background comes from the
    // base class's DRAW_MAIN.
    lv_obj_init_draw_rect_dsc(obj, LV_PART_INDICATOR, &dsc);
    lv_draw_rect(lv_event_get_layer(e), &dsc, &ind);
}

} // namespace

extern "C" {

// Content-sized by default, so the object takes the image's width and height through
// GET_SELF_SIZE.
const lv_obj_class_t lv_image_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = image_constructor,
    .destructor_cb = nullptr,
    .event_cb = image_event,
    .name = "image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_image_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Canvas has no callbacks of its own: construction and drawing come from `lv_image_class` through
// the base chain, and its larger instance holds `draw_buf` and `static_buf`.
const lv_obj_class_t lv_canvas_class = {
    .base_class = &lv_image_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .name = "canvas",
    .width_def = 0,
    .height_def = 0,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_canvas_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t lv_bar_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = bar_constructor,
    .destructor_cb = nullptr,
    .event_cb = bar_event,
    .name = "bar",
    .width_def = LV_DPI_DEF * 2,
    .height_def = LV_DPI_DEF / 10,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_bar_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t* lv_image_create(lv_obj_t* parent) {
    // Creation is two steps: allocation and linking, then constructors, theme and events in
    // `lv_obj_class_init_obj`.
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_image_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_image_set_src(lv_obj_t* obj, const void* src) {
    lv_image_t* img = as_image(obj);
    // Invalidates both before and after, so the old area and the possibly resized new area are
    // both redrawn.
    lv_obj_invalidate(obj);
    const auto* dsc = static_cast<const lv_image_dsc_t*>(src);
    // Any non-null source is read as an image descriptor; without the header magic it is logged
    // and replaced by null, leaving the image empty with size 0x0.
    if(src && dsc->header.magic != LV_IMAGE_HEADER_MAGIC) {
        LV_LOG_WARN("only images in memory are shown");
        src = nullptr;
    }
    img->src = src;
    img->w = src ? static_cast<int32_t>(dsc->header.w) : 0;
    img->h = src ? static_cast<int32_t>(dsc->header.h) : 0;
    // Recomputes the self size so a content-sized image follows the new dimensions.
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

const void* lv_image_get_src(lv_obj_t* obj) {
    return as_image(obj)->src;
}

lv_obj_t* lv_canvas_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_canvas_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf) {
    // The draw buffer is stored even if `lv_image_set_src` rejects it, so pixel access still works
    // while nothing is drawn; the canvas does not free the buffer.
    as_canvas(obj)->draw_buf = draw_buf;
    lv_image_set_src(obj, draw_buf);
}

void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf) {
    lv_canvas_t* canvas = as_canvas(obj);
    // The stride comes from the width and the color format, and the buffer given must hold `stride
    // * h` bytes and stay valid while the canvas uses it.
    const uint32_t stride = lv_draw_buf_width_to_stride(static_cast<uint32_t>(w), cf);
    lv_draw_buf_init(&canvas->static_buf, static_cast<uint32_t>(w), static_cast<uint32_t>(h), cf, stride, buf,
                     stride * static_cast<uint32_t>(h));
    // The wrapping descriptor lives inside the canvas, so only the pixel memory belongs to the
    // caller.
    lv_canvas_set_draw_buf(obj, &canvas->static_buf);
}

lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj) {
    return as_canvas(obj)->draw_buf;
}

const void* lv_canvas_get_buf(lv_obj_t* obj) {
    lv_draw_buf_t* buf = as_canvas(obj)->draw_buf;
    return buf ? buf->data : nullptr;
}

void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* buf = as_canvas(obj)->draw_buf;
    // Does nothing until a draw buffer is set; otherwise the whole object is invalidated for each
    // pixel.
    if(!buf) return;
    lv_draw_buf_blend_px(buf, x, y, color, opa);
    lv_obj_invalidate(obj);
}

void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* buf = as_canvas(obj)->draw_buf;
    if(!buf) return;
    // Every pixel goes through `lv_draw_buf_blend_px`, making w*h calls, followed by one
    // invalidation.
    for(uint32_t y = 0; y < buf->header.h; y++) {
        for(uint32_t x = 0; x < buf->header.w; x++) {
            lv_draw_buf_blend_px(buf, static_cast<int32_t>(x), static_cast<int32_t>(y), color, opa);
        }
    }
    lv_obj_invalidate(obj);
}

void lv_canvas_init_layer(lv_obj_t* canvas, lv_layer_t* layer) {
    lv_draw_buf_t* buf = as_canvas(canvas)->draw_buf;
    *layer = lv_layer_t{};
    if(!buf) return;
    layer->draw_buf = buf;
    layer->color_format = static_cast<lv_color_format_t>(buf->header.cf);
    // The layer covers the whole buffer in its own coordinates; a 100x50 buffer gives
    // (0,0)-(99,49), which also becomes the clip.
    layer->buf_area = {0, 0, static_cast<int32_t>(buf->header.w) - 1, static_cast<int32_t>(buf->header.h) - 1};
    layer->_clip_area = layer->buf_area;
}

void lv_canvas_finish_layer(lv_obj_t* canvas, lv_layer_t* layer) {
    // Draw tasks queued on the layer are carried out only when it has a buffer; the canvas is
    // invalidated either way.
    if(layer->draw_buf) lv_draw_layer_dispatch(layer);
    lv_obj_invalidate(canvas);
}

lv_obj_t* lv_bar_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_bar_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim) {
    (void)anim;
    lv_bar_t* bar = as_bar(obj);
    // The value is clamped to [min, max]; an unchanged value skips the redraw.
    if(value < bar->min_value) value = bar->min_value;
    if(value > bar->max_value) value = bar->max_value;
    if(value == bar->cur_value) return;
    bar->cur_value = value;
    lv_obj_invalidate(obj);
}

void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max) {
    lv_bar_t* bar = as_bar(obj);
    // Reversed bounds are swapped, so (100, 0) becomes 0..100; the current value is then clamped
    // into the new range.
    if(min > max) {
        const int32_t t = min;
        min = max;
        max = t;
    }
    bar->min_value = min;
    bar->max_value = max;
    const int32_t v = bar->cur_value;
    bar->cur_value = v < min ? min : (v > max ? max : v);
    lv_obj_invalidate(obj);
}

int32_t lv_bar_get_value(const lv_obj_t* obj) {
    return as_bar(obj)->cur_value;
}

int32_t lv_bar_get_min_value(const lv_obj_t* obj) {
    return as_bar(obj)->min_value;
}

int32_t lv_bar_get_max_value(const lv_obj_t* obj) {
    return as_bar(obj)->max_value;
}

} // extern "C"
