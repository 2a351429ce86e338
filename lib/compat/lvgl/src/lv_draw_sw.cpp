// The software renderer: rectangles (fill, horizontal or vertical gradient, border, rounded
// corners without anti-aliasing), text from bitmap fonts and images, written straight into
// RGB888, L8 and 32-bit buffers. Blending is integer arithmetic: the same tasks give the
// same bytes everywhere.

#include <string.h>

#include "lv_internal.h"

namespace {

// A drawing target: a buffer, where it lies, and what may be written.
struct Target {
    uint8_t* data;
    // Bytes from one row to the next.
    uint32_t stride;
    // Bytes per pixel of the format. blend_px writes three colour bytes, plus a fourth byte when
    // this is 4.
    uint32_t px_size;
    lv_color_format_t cf;
    // Absolute coordinates of the buffer's first pixel. px_at subtracts them to turn screen
    // coordinates into offsets.
    int32_t ox;
    int32_t oy;
    lv_area_t clip; // inside the buffer
};

// Fills t from the layer's buffer and narrows clip to the task's clip area, then the buffer
// bounds, then area. It returns false for a zero pixel size, for A8, or when the three do not
// overlap. Example: a 20x10 buffer at (100,50) has bounds (100,50)-(119,59).
bool make_target(const lv_layer_t* layer, const lv_draw_task_t* task, const lv_area_t* area, Target* t) {
    const lv_draw_buf_t* buf = layer->draw_buf;
    t->cf = static_cast<lv_color_format_t>(buf->header.cf);
    t->px_size = lv_color_format_get_size(t->cf);
    if(t->px_size == 0 || t->cf == LV_COLOR_FORMAT_A8) return false;
    t->data = buf->data;
    t->stride = buf->header.stride;
    t->ox = layer->buf_area.x1;
    t->oy = layer->buf_area.y1;
    const lv_area_t bounds = {t->ox, t->oy, t->ox + static_cast<int32_t>(buf->header.w) - 1,
                              t->oy + static_cast<int32_t>(buf->header.h) - 1};
    return lv_area_intersect(&t->clip, &task->clip_area, &bounds) && lv_area_intersect(&t->clip, &t->clip, area);
}

inline uint8_t* px_at(const Target& t, int32_t x, int32_t y) {
    // The subtraction comes before the unsigned casts, so callers pass only points inside clip.
    return t.data + static_cast<uint32_t>(y - t.oy) * t.stride + static_cast<uint32_t>(x - t.ox) * t.px_size;
}

// Rounded integer blend: fg is weighted by opa, bg by 255 - opa, and 127 is added to round.
// Example: fg 255, bg 0, opa 128 gives (32640 + 127) / 255 = 128.
inline uint8_t mix8(uint8_t fg, uint8_t bg, uint8_t opa) {
    return static_cast<uint8_t>((static_cast<uint32_t>(fg) * opa + static_cast<uint32_t>(bg) * (255u - opa) + 127u) /
                                255u);
}

// L8 targets take the precomputed luminance. Other targets get their channels in blue, green, red
// byte order.
inline void blend_px(const Target& t, uint8_t* p, lv_color_t c, uint8_t lum, lv_opa_t opa) {
    if(t.cf == LV_COLOR_FORMAT_L8) {
        p[0] = opa >= LV_OPA_MAX ? lum : mix8(lum, p[0], opa);
        return;
    }
    if(opa >= LV_OPA_MAX) {
        p[0] = c.blue;
        p[1] = c.green;
        p[2] = c.red;
    } else {
        p[0] = mix8(c.blue, p[0], opa);
        p[1] = mix8(c.green, p[1], opa);
        p[2] = mix8(c.red, p[2], opa);
    }
    // A 4-byte target gets its last byte set to 0xFF.
    if(t.px_size == 4) p[3] = 0xFF;
}

// Blends x1..x2 (inclusive, already clipped) of row y.
void blend_span(const Target& t, int32_t x1, int32_t x2, int32_t y, lv_color_t c, lv_opa_t opa) {
    // An empty span (x1 > x2) means nothing is left after clipping. Opacity below LV_OPA_MIN draws
    // nothing.
    if(x1 > x2 || opa < LV_OPA_MIN) return;
    uint8_t* p = px_at(t, x1, y);
    const uint8_t lum = lv_color_luminance(c);
    // An opaque L8 row is one byte per pixel, all the same value, so memset replaces the per-pixel
    // loop.
    if(t.cf == LV_COLOR_FORMAT_L8 && opa >= LV_OPA_MAX) {
        memset(p, lum, static_cast<size_t>(x2 - x1 + 1));
        return;
    }
    for(int32_t x = x1; x <= x2; x++, p += t.px_size) blend_px(t, p, c, lum, opa);
}

// Unlike blend_span, this clips the ends itself, so callers may pass unclipped ends. A span
// clipped to nothing is dropped by blend_span's x1 > x2 check.
void blend_clipped(const Target& t, int32_t x1, int32_t x2, int32_t y, lv_color_t c, lv_opa_t opa) {
    if(y < t.clip.y1 || y > t.clip.y2) return;
    if(x1 < t.clip.x1) x1 = t.clip.x1;
    if(x2 > t.clip.x2) x2 = t.clip.x2;
    blend_span(t, x1, x2, y, c, opa);
}

// Pixels cut from row `i` (counted from the nearer edge) of a corner of radius r: a pixel
// stays when its centre lies in the circle of radius r drawn from the corner's inner point.
int32_t corner_inset(int32_t r, int32_t i) {
    if(r <= 0 || i >= r) return 0;
    // Doubled coordinates make pixel centres integers. Example r=2: row 0 has dy=3; j=0 gives
    // 9+9=18 > 16 and j=1 gives 1+9=10 <= 16, so one pixel is cut. Row 1 has dy=1 and cuts none.
    const int64_t dy = 2 * r - 2 * i - 1;
    const int64_t rr = 4 * static_cast<int64_t>(r) * r;
    int32_t j = 0;
    while(j < r) {
        const int64_t dx = 2 * r - 2 * j - 1;
        if(dx * dx + dy * dy <= rr) break;
        j++;
    }
    return j;
}

// The horizontal extent of row y of a rounded rectangle; false when the row is outside.
bool row_span(const lv_area_t& a, int32_t r, int32_t y, int32_t* x1, int32_t* x2) {
    // The inset comes from whichever of the top and bottom edges is nearer, so the top corners
    // mirror the bottom ones.
    if(y < a.y1 || y > a.y2 || a.x1 > a.x2) return false;
    const int32_t from_top = y - a.y1, from_bottom = a.y2 - y;
    const int32_t inset = corner_inset(r, from_top < from_bottom ? from_top : from_bottom);
    *x1 = a.x1 + inset;
    *x2 = a.x2 - inset;
    // An inset that consumes the whole row, as with a narrow area and a large radius, gives no
    // span.
    return *x1 <= *x2;
}

// Limits r to half the shorter side and raises negatives to 0. Example: a 10x6 area has half 3, so
// r 5 becomes 3 and r -1 becomes 0.
int32_t clamp_radius(int32_t r, const lv_area_t& a) {
    const int32_t w = lv_area_get_width(&a), h = lv_area_get_height(&a);
    const int32_t half = (w < h ? w : h) / 2;
    return r > half ? half : (r < 0 ? 0 : r);
}

// Only the first two stops are used. pos is scaled to 0..255 over len, e.g. pos 5 of len 11 gives
// 127. Outside the stops' fractions the nearer stop's colour is returned. Between them,
// lv_color_mix weights the second stop by how far frac has moved from the first. Equal fractions
// always hit an early return, so the division never sees zero.
lv_color_t grad_color(const lv_grad_dsc_t& g, int32_t pos, int32_t len) {
    const int32_t frac = len > 1 ? pos * 255 / (len - 1) : 0;
    const lv_grad_stop_t& s0 = g.stops[0];
    const lv_grad_stop_t& s1 = g.stops[1];
    if(frac <= s0.frac) return s0.color;
    if(frac >= s1.frac) return s1.color;
    const int32_t mix = (frac - s0.frac) * 255 / (s1.frac - s0.frac);
    return lv_color_mix(s1.color, s0.color, static_cast<uint8_t>(mix));
}

// Paints the background row by row inside the clip. It then paints the border as the part of each
// row outside an inner rectangle. Both passes use the clamped radius r.
void draw_fill(const lv_layer_t* layer, const lv_draw_task_t* task) {
    const auto* dsc = static_cast<const lv_draw_rect_dsc_t*>(task->draw_dsc);
    const lv_area_t& a = task->area;
    Target t;
    if(!make_target(layer, task, &a, &t)) return;
    const int32_t r = clamp_radius(dsc->radius, a);
    // Background and border opacities are both scaled by the descriptor's overall opa.
    const lv_opa_t bg_opa = lv_opa_mul(dsc->bg_opa, dsc->opa);
    if(bg_opa >= LV_OPA_MIN) {
        // A gradient needs a direction and at least two stops; otherwise the flat bg_color is
        // used.
        const bool grad = dsc->bg_grad.dir != LV_GRAD_DIR_NONE && dsc->bg_grad.stops_count >= 2;
        for(int32_t y = t.clip.y1; y <= t.clip.y2; y++) {
            int32_t x1, x2;
            if(!row_span(a, r, y, &x1, &x2)) continue;
            if(x1 < t.clip.x1) x1 = t.clip.x1;
            if(x2 > t.clip.x2) x2 = t.clip.x2;
            if(!grad) {
                blend_span(t, x1, x2, y, dsc->bg_color, bg_opa);
            } else if(dsc->bg_grad.dir == LV_GRAD_DIR_VER) {
                // One colour per row, taken from the row's offset within the whole area rather
                // than the clipped one, so clipping never shifts the gradient.
                blend_span(t, x1, x2, y, grad_color(dsc->bg_grad, y - a.y1, lv_area_get_height(&a)), bg_opa);
            } else {
                // Each pixel has its own colour, so each span is one pixel wide.
                for(int32_t x = x1; x <= x2; x++) {
                    blend_span(t, x, x, y, grad_color(dsc->bg_grad, x - a.x1, lv_area_get_width(&a)), bg_opa);
                }
            }
        }
    }
    const lv_opa_t border_opa = lv_opa_mul(dsc->border_opa, dsc->opa);
    // Nothing is drawn without a width, a visible opacity and at least one side flag.
    if(dsc->border_width <= 0 || border_opa < LV_OPA_MIN || (dsc->border_side & LV_BORDER_SIDE_FULL) == 0) return;
    const int32_t bw = dsc->border_width;
    // The border is the rectangle less its inside; a side without border leaves the inside
    // reaching the edge.
    lv_area_t in = a;
    if(dsc->border_side & LV_BORDER_SIDE_LEFT) in.x1 += bw;
    if(dsc->border_side & LV_BORDER_SIDE_RIGHT) in.x2 -= bw;
    if(dsc->border_side & LV_BORDER_SIDE_TOP) in.y1 += bw;
    if(dsc->border_side & LV_BORDER_SIDE_BOTTOM) in.y2 -= bw;
    // The inner radius shrinks by the border width, e.g. r 8 and bw 3 give 5. An inside made empty
    // by thick borders gets radius 0 and then yields no row spans.
    const int32_t in_r = in.x1 <= in.x2 && in.y1 <= in.y2 ? clamp_radius(r - bw, in) : 0;
    for(int32_t y = t.clip.y1; y <= t.clip.y2; y++) {
        int32_t ox1, ox2;
        if(!row_span(a, r, y, &ox1, &ox2)) continue;
        int32_t ix1, ix2;
        // Rows without an inside, in the top or bottom border band, are filled across the whole
        // outer span.
        if(!row_span(in, in_r, y, &ix1, &ix2)) {
            blend_clipped(t, ox1, ox2, y, dsc->border_color, border_opa);
            continue;
        }
        // Otherwise only the left and right pieces between the outer and inner edges are drawn.
        // Where the edges meet, a piece is empty and blend_clipped drops it.
        blend_clipped(t, ox1, ix1 - 1, y, dsc->border_color, border_opa);
        blend_clipped(t, ix2 + 1, ox2, y, dsc->border_color, border_opa);
    }
}

void draw_glyph(const Target& t, const lv_font_t* font, const lv_font_glyph_dsc_t& g, int32_t x0, int32_t y0,
                lv_color_t c, lv_opa_t opa) {
    // The glyph bitmap is a packed bit stream, row after row with no row padding, most significant
    // bits first. Example bpp 4: column 0 is the high nibble of byte 0 (shift 4), and column 1 is
    // its low nibble (shift 0).
    const uint8_t* bitmap = font->get_glyph_bitmap ? font->get_glyph_bitmap(&g) : nullptr;
    if(!bitmap || g.box_w == 0 || g.box_h == 0) return;
    // A bpp of 0 is read as 1 bit per pixel.
    const uint32_t bpp = g.bpp ? g.bpp : 1;
    const uint32_t max = (1u << bpp) - 1;
    const uint8_t lum = lv_color_luminance(c);
    for(int32_t row = 0; row < g.box_h; row++) {
        const int32_t y = y0 + row;
        if(y < t.clip.y1 || y > t.clip.y2) continue;
        for(int32_t col = 0; col < g.box_w; col++) {
            const int32_t x = x0 + col;
            if(x < t.clip.x1 || x > t.clip.x2) continue;
            const uint32_t bit = (static_cast<uint32_t>(row) * g.box_w + col) * bpp;
            const uint32_t v = (bitmap[bit >> 3] >> (8 - bpp - (bit & 7))) & max;
            if(v == 0) continue;
            // Full coverage keeps opa. Partial coverage scales it: with bpp 4, v=8 gives 8*255/15
            // = 136 before the multiply.
            const lv_opa_t a = v == max ? opa : lv_opa_mul(opa, static_cast<lv_opa_t>(v * 255 / max));
            if(a < LV_OPA_MIN) continue;
            blend_px(t, px_at(t, x, y), c, lum, a);
        }
    }
}

// A source pixel as a colour and its own opacity.
lv_color_t source_px(const lv_image_header_t& h, const uint8_t* data, int32_t x, int32_t y, lv_opa_t* alpha) {
    // x and y are relative to the image's own first pixel. alpha stays LV_OPA_COVER for formats
    // without an alpha byte.
    const lv_color_format_t cf = static_cast<lv_color_format_t>(h.cf);
    const uint8_t* p =
        data + static_cast<uint32_t>(y) * h.stride + static_cast<uint32_t>(x) * lv_color_format_get_size(cf);
    *alpha = LV_OPA_COVER;
    switch(cf) {
    case LV_COLOR_FORMAT_L8:
        return lv_color_make(p[0], p[0], p[0]);
    // A8 carries only coverage, so black is returned; draw_image replaces it with the recolour.
    case LV_COLOR_FORMAT_A8:
        *alpha = p[0];
        return lv_color_black();
    case LV_COLOR_FORMAT_ARGB8888:
        *alpha = p[3];
        return lv_color_make(p[2], p[1], p[0]);
    // Any other format is read as blue, green, red from its first three bytes.
    default:
        return lv_color_make(p[2], p[1], p[0]);
    }
}

// The image's top-left sits at the task area's corner. The drawn part is cut to the overlap of the
// image size and the task area.
void draw_image(const lv_layer_t* layer, const lv_draw_task_t* task) {
    const auto* dsc = static_cast<const lv_draw_image_dsc_t*>(task->draw_dsc);
    const auto* src = static_cast<const lv_image_dsc_t*>(dsc->src);
    const lv_image_header_t& h = src->header;
    const lv_color_format_t cf = static_cast<lv_color_format_t>(h.cf);
    // A wrong header magic, an unknown pixel size or missing data draws nothing.
    if(h.magic != LV_IMAGE_HEADER_MAGIC || lv_color_format_get_size(cf) == 0 || !src->data) return;
    const lv_area_t img = {task->area.x1, task->area.y1, task->area.x1 + static_cast<int32_t>(h.w) - 1,
                           task->area.y1 + static_cast<int32_t>(h.h) - 1};
    lv_area_t a;
    if(!lv_area_intersect(&a, &img, &task->area)) return;
    Target t;
    if(!make_target(layer, task, &a, &t)) return;
    // A8 sources always take the recolour, since they have no colour of their own.
    const bool recolor = dsc->recolor_opa >= LV_OPA_MIN || cf == LV_COLOR_FORMAT_A8;
    // Rows are copied byte for byte only when nothing would change a byte: no recolour, full
    // opacity, the same format on both sides, and no per-pixel alpha as ARGB8888 has.
    const bool straight = !recolor && dsc->opa >= LV_OPA_MAX && cf == t.cf && cf != LV_COLOR_FORMAT_ARGB8888;
    for(int32_t y = t.clip.y1; y <= t.clip.y2; y++) {
        if(straight) {
            // The source offset uses the target's pixel size, which matches here because both
            // formats are equal.
            memcpy(px_at(t, t.clip.x1, y),
                   src->data + static_cast<uint32_t>(y - img.y1) * h.stride + (t.clip.x1 - img.x1) * t.px_size,
                   static_cast<size_t>(lv_area_get_width(&t.clip)) * t.px_size);
            continue;
        }
        uint8_t* p = px_at(t, t.clip.x1, y);
        for(int32_t x = t.clip.x1; x <= t.clip.x2; x++, p += t.px_size) {
            lv_opa_t alpha;
            lv_color_t c = source_px(h, src->data, x - img.x1, y - img.y1, &alpha);
            if(cf == LV_COLOR_FORMAT_A8)
                c = dsc->recolor;
            else if(dsc->recolor_opa >= LV_OPA_MIN)
                c = lv_color_mix(dsc->recolor, c, dsc->recolor_opa);
            // Source alpha and descriptor opacity multiply; an opaque source pixel keeps dsc->opa
            // unchanged.
            const lv_opa_t opa = alpha >= LV_OPA_MAX ? dsc->opa : lv_opa_mul(alpha, dsc->opa);
            if(opa >= LV_OPA_MIN) blend_px(t, p, c, lv_color_luminance(c), opa);
        }
    }
}

} // namespace

// Lays the text out line by line inside coords and blends each glyph into buf, whose first pixel
// sits at buf_area's corner. Unlike make_target, this neither checks the format nor narrows clip,
// so clip is used as given.
void lv_draw_label_iterate(const lv_draw_label_dsc_t* dsc, const lv_area_t* coords, const lv_area_t* clip,
                           lv_draw_buf_t* buf, const lv_area_t* buf_area) {
    const lv_font_t* font = dsc->font;
    Target t;
    t.cf = static_cast<lv_color_format_t>(buf->header.cf);
    t.px_size = lv_color_format_get_size(t.cf);
    t.data = buf->data;
    t.stride = buf->header.stride;
    t.ox = buf_area->x1;
    t.oy = buf_area->y1;
    t.clip = *clip;
    const char* text = dsc->text;
    const uint32_t len = dsc->text_length;
    const int32_t line_h = font->line_height + dsc->line_space;
    const int32_t max_w = lv_area_get_width(coords);
    int32_t y = coords->y1 + dsc->ofs_y;
    uint32_t i = 0;
    while(i < len && text[i] != '\0') {
        const uint32_t n = lv_text_get_next_line(text + i, len - i, font, dsc->letter_space, max_w, dsc->flag);
        // A zero-length line makes no progress, so the loop stops. Once a line starts below the
        // clip, no later line can show.
        if(n == 0) break;
        if(y > clip->y2) break;
        // Only lines reaching into the clip are drawn, but every line still advances y and i.
        if(y + line_h > clip->y1) {
            int32_t x = coords->x1 + dsc->ofs_x;
            if(dsc->align == LV_TEXT_ALIGN_CENTER || dsc->align == LV_TEXT_ALIGN_RIGHT) {
                const int32_t w = lv_text_get_width(text + i, n, font, dsc->letter_space);
                // Example: max_w 100 and line width 41. Centre alignment adds 29 and right
                // alignment adds 59.
                x += dsc->align == LV_TEXT_ALIGN_CENTER ? (max_w - w) / 2 : max_w - w;
            }
            uint32_t j = i;
            while(j < i + n) {
                const uint32_t letter = lv_text_utf8_next(text, &j);
                // Line breaks count toward the line's bytes but are not drawn.
                if(letter == '\n' || letter == '\r') continue;
                uint32_t k = j;
                const uint32_t next = k < i + n ? lv_text_utf8_next(text, &k) : 0;
                lv_font_glyph_dsc_t g;
                if(!lv_font_get_glyph_dsc(font, &g, letter, next)) continue;
                const int32_t gx = x + g.ofs_x;
                // The baseline lies line_height - base_line below the line top. The glyph's bottom
                // row sits ofs_y above the baseline.
                const int32_t gy = y + (font->line_height - font->base_line) - g.box_h - g.ofs_y;
                // The bitmap comes from the font that supplied the glyph, so fallback glyphs read
                // their own font's data.
                draw_glyph(t, g.resolved_font ? g.resolved_font : font, g, gx, gy, dsc->color, dsc->opa);
                x += g.adv_w + dsc->letter_space;
            }
        }
        y += line_h;
        i += n;
    }
}

void lv_draw_sw_execute(lv_layer_t* layer, lv_draw_task_t* task) {
    // Each task goes to its drawer; task types not listed draw nothing.
    switch(task->type) {
    case LV_DRAW_TASK_TYPE_FILL:
        draw_fill(layer, task);
        break;
    case LV_DRAW_TASK_TYPE_IMAGE:
        draw_image(layer, task);
        break;
    case LV_DRAW_TASK_TYPE_LABEL: {
        const auto* dsc = static_cast<const lv_draw_label_dsc_t*>(task->draw_dsc);
        Target t;
        // For labels, make_target only supplies the clip and rejects unusable formats.
        if(!make_target(layer, task, &task->area, &t)) return;
        lv_draw_label_iterate(dsc, &task->area, &t.clip, layer->draw_buf, &layer->buf_area);
        break;
    }
    default:
        break;
    }
}

// x and y are relative to the buffer's first pixel. The pixel's alpha is discarded.
lv_color_t lv_draw_buf_get_px(const lv_draw_buf_t* buf, int32_t x, int32_t y) {
    lv_opa_t alpha;
    return source_px(buf->header, buf->data, x, y, &alpha);
}

// Coordinates are relative to the buffer's first pixel, hence ox and oy of 0. Points outside the
// buffer, A8 and zero-size formats are ignored.
void lv_draw_buf_blend_px(lv_draw_buf_t* buf, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
    Target t;
    t.cf = static_cast<lv_color_format_t>(buf->header.cf);
    t.px_size = lv_color_format_get_size(t.cf);
    if(t.px_size == 0 || t.cf == LV_COLOR_FORMAT_A8) return;
    if(x < 0 || y < 0 || x >= static_cast<int32_t>(buf->header.w) || y >= static_cast<int32_t>(buf->header.h)) return;
    t.data = buf->data;
    t.stride = buf->header.stride;
    t.ox = 0;
    t.oy = 0;
    blend_px(t, px_at(t, x, y), color, lv_color_luminance(color), opa);
}
