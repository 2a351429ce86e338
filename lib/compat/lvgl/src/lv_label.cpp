// The label: text in the object's content area, broken into lines at its width.

#include <stdio.h>
#include <string.h>

#include "lv_internal.h"

namespace {

lv_label_t* as_label(const lv_obj_t* obj) {
    // The cast is unchecked and valid only for objects built from `lv_label_class`.
    return reinterpret_cast<lv_label_t*>(const_cast<lv_obj_t*>(obj));
}

void free_text(lv_label_t* label) {
    // Static text belongs to the caller and is never freed; callers set `static_txt` themselves
    // after replacing `text`.
    if(!label->static_txt) lv_free(label->text);
    label->text = nullptr;
}

// A content-sized label breaks its lines at its maximal width only.
int32_t line_width(lv_obj_t* obj) {
    // Returns the width available for lines. A fixed width gives the content width, and a content
    // width with no maximum gives LV_COORD_MAX, meaning no limit. A percentage maximum is taken of
    // the parent's content width (0 without a parent); padding and both borders are then
    // subtracted. Example: 50% of 300 is 150, and pad 5 + 5 with border 2 gives 150 - 10 - 4 =
    // 136.
    if(lv_obj_get_style_width(obj, LV_PART_MAIN) != LV_SIZE_CONTENT) return lv_obj_get_content_width(obj);
    const int32_t max_w = lv_obj_get_style_max_width(obj, LV_PART_MAIN);
    if(max_w == LV_COORD_MAX) return LV_COORD_MAX;
    int32_t limit = max_w;
    if(LV_COORD_IS_PCT(max_w)) {
        limit = obj->parent ? lv_obj_get_content_width(obj->parent) * LV_COORD_GET_PCT(max_w) / 100 : 0;
    }
    return limit - lv_obj_get_style_pad_left(obj, LV_PART_MAIN) - lv_obj_get_style_pad_right(obj, LV_PART_MAIN) -
           2 * lv_obj_get_style_border_width(obj, LV_PART_MAIN);
}

void refresh_text(lv_obj_t* obj) {
    // The old area is invalidated before the self size is recomputed, so a content-sized label can
    // grow or shrink to fit the new text.
    lv_obj_invalidate(obj);
    lv_obj_refresh_self_size(obj);
}

void label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_label_t* label = as_label(obj);
    // The default text is heap-owned, so `static_txt` stays 0 from zeroed memory and the
    // destructor frees it.
    label->text = lv_strdup("Text");
    label->long_mode = LV_LABEL_LONG_WRAP;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
}

void label_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    free_text(as_label(obj));
}

void label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_label_t* label = as_label(obj);
    switch(lv_event_get_code(e)) {
    case LV_EVENT_GET_SELF_SIZE: {
        lv_point_t size;
        const int32_t w = line_width(obj);
        // With no width limit, the EXPAND flag is passed; drawing sets the same flag so that
        // measured and drawn lines match.
        lv_text_get_size(&size, label->text, lv_obj_get_style_text_font(obj, LV_PART_MAIN),
                         lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN),
                         lv_obj_get_style_text_line_space(obj, LV_PART_MAIN), w,
                         w == LV_COORD_MAX ? LV_TEXT_FLAG_EXPAND : LV_TEXT_FLAG_NONE);
        lv_point_t* self = lv_event_get_self_size_info(e);
        // The text size only raises the proposed self size.
        if(size.x > self->x) self->x = size.x;
        if(size.y > self->y) self->y = size.y;
        break;
    }
    case LV_EVENT_DRAW_MAIN: {
        if(!label->text) break;
        lv_layer_t* layer = lv_event_get_layer(e);
        lv_area_t content;
        lv_obj_get_content_coords(obj, &content);
        lv_draw_label_dsc_t dsc;
        lv_draw_label_dsc_init(&dsc);
        lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &dsc);
        dsc.text = label->text;
        if(line_width(obj) == LV_COORD_MAX) dsc.flag = LV_TEXT_FLAG_EXPAND;
        // The layer's clip is restored on every path, so later siblings are not clipped to this
        // label.
        const lv_area_t saved = layer->_clip_area;
        // Only CLIP mode narrows the clip to the content area, and nothing is drawn when they do
        // not overlap; other modes keep the clip `lv_obj_draw_tree` set to the object's area.
        if(label->long_mode == LV_LABEL_LONG_CLIP && !lv_area_intersect(&layer->_clip_area, &saved, &content)) {
            layer->_clip_area = saved;
            break;
        }
        lv_draw_label(layer, &dsc, &content);
        layer->_clip_area = saved;
        break;
    }
    default:
        break;
    }
}

} // namespace

extern "C" {

const lv_obj_class_t lv_label_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = label_constructor,
    .destructor_cb = label_destructor,
    .event_cb = label_event,
    .name = "label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_label_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t* lv_label_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_label_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_label_set_text(lv_obj_t* obj, const char* text) {
    lv_label_t* label = as_label(obj);
    // The copy is made before the old text is freed, so a `text` pointing into the current buffer
    // is still read intact. Passing the current owned pointer, or null, changes nothing and only
    // refreshes; the current static pointer is copied and becomes owned.
    if(text && text != label->text) {
        char* copy = lv_strdup(text);
        free_text(label);
        label->text = copy;
        label->static_txt = 0;
    } else if(text && label->static_txt) {
        label->text = lv_strdup(text);
        label->static_txt = 0;
    }
    refresh_text(obj);
}

void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) {
    va_list va;
    va_start(va, fmt);
    va_list copy;
    va_copy(copy, va);
    // The first pass on a copy of the list only measures, because a va_list cannot be reused once
    // consumed; "%d" with 42 gives len 2 and a 3-byte buffer.
    const int len = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // A negative length (format error) or 0 yields an empty string.
    char* text = static_cast<char*>(lv_malloc(len > 0 ? static_cast<size_t>(len) + 1 : 1));
    if(len > 0)
        vsnprintf(text, static_cast<size_t>(len) + 1, fmt, va);
    else
        text[0] = '\0';
    va_end(va);
    lv_label_t* label = as_label(obj);
    free_text(label);
    label->text = text;
    label->static_txt = 0;
    refresh_text(obj);
}

void lv_label_set_text_static(lv_obj_t* obj, const char* text) {
    lv_label_t* label = as_label(obj);
    if(!label->static_txt) lv_free(label->text);
    // Keeps the caller's pointer, which must outlive its use by the label; null becomes an empty
    // literal. Neither is ever freed.
    label->text = const_cast<char*>(text ? text : "");
    label->static_txt = 1;
    refresh_text(obj);
}

char* lv_label_get_text(const lv_obj_t* obj) {
    return as_label(obj)->text;
}

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode) {
    as_label(obj)->long_mode = long_mode;
    // Any change of mode recomputes the size and redraws.
    refresh_text(obj);
}

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj) {
    return as_label(obj)->long_mode;
}

} // extern "C"
