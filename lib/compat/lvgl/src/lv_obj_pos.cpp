// Sizes and positions: the layout of a screen (content sizing, alignment, flex), scrolling
// and scrollbars.
//
// A screen's layout is recomputed whole whenever something in it changed: sizes top-down
// (a content-sized object measures its children first), then positions top-down. Objects
// whose coordinates changed are redrawn at their old and new place and, when their size
// changed, get LV_EVENT_SIZE_CHANGED.

#include "lv_internal.h"

namespace {

bool layout_running = false;

// Set only while `size_obj` and `place_children` run. It makes `lv_obj_update_layout` return at
// once, so getters or event handlers called during the pass cannot start a nested layout of the
// same screen.
struct Box {
    // The `LV_PART_MAIN` padding per side. `border` is one border width, subtracted once on each
    // side of each axis.
    int32_t left;
    int32_t right;
    int32_t top;
    int32_t bottom;
    int32_t border;
};

Box box_of(const lv_obj_t* obj) {
    return {lv_obj_get_style_pad_left(obj, LV_PART_MAIN), lv_obj_get_style_pad_right(obj, LV_PART_MAIN),
            lv_obj_get_style_pad_top(obj, LV_PART_MAIN), lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN),
            lv_obj_get_style_border_width(obj, LV_PART_MAIN)};
}

// Percentages are taken of `base` with truncating integer division, e.g. 50% of 201 gives 100. Any
// other value passes through unchanged.
int32_t resolve(int32_t v, int32_t base) {
    return LV_COORD_IS_PCT(v) ? base * LV_COORD_GET_PCT(v) / 100 : v;
}

// `hi` is applied before `lo`, so when `min > max` the minimum wins: `clamp(5, 10, 3)` gives 3,
// then 10.
int32_t clamp(int32_t v, int32_t lo, int32_t hi) {
    if(v > hi) v = hi;
    if(v < lo) v = lo;
    return v;
}

int32_t max32(int32_t a, int32_t b) {
    return a > b ? a : b;
}

// Content width is the outer width minus both paddings and two borders, floored at 0. Example:
// width 100, padding 10 and 10, border 2 gives 76.
int32_t inner_w(const lv_obj_t* obj, const Box& b) {
    return max32(0, lv_area_get_width(&obj->coords) - b.left - b.right - 2 * b.border);
}

int32_t inner_h(const lv_obj_t* obj, const Box& b) {
    return max32(0, lv_area_get_height(&obj->coords) - b.top - b.bottom - 2 * b.border);
}

// Keeps `x1`/`y1` and writes inclusive `x2`/`y2`. A size of 0 or less gives `x2 = x1 - 1`, an
// empty area.
void set_size(lv_obj_t* obj, int32_t w, int32_t h) {
    obj->coords.x2 = obj->coords.x1 + max32(w, 0) - 1;
    obj->coords.y2 = obj->coords.y1 + max32(h, 0) - 1;
}

// Moves the top-left corner and keeps the current width and height.
void move_to(lv_obj_t* obj, int32_t x, int32_t y) {
    const int32_t w = lv_area_get_width(&obj->coords);
    const int32_t h = lv_area_get_height(&obj->coords);
    obj->coords = {x, y, x + w - 1, y + h - 1};
}

// Children with none of these flags take part in flex placement and flex content measurement.
bool in_layout(const lv_obj_t* child) {
    return !lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING);
}

bool is_flex(const lv_obj_t* obj) {
    return lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX;
}

bool flow_is_row(const lv_obj_t* obj) {
    return (lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) & LV_FLEX_COLUMN) == 0;
}

// Size the content asks for, without the object's own padding and border.
lv_point_t content_size(lv_obj_t* obj) {
    // Starts from the size reported by `LV_EVENT_GET_SELF_SIZE` handlers. Children can only
    // enlarge the result, never shrink it below that self size.
    lv_point_t self = {0, 0};
    lv_obj_send_event(obj, LV_EVENT_GET_SELF_SIZE, &self);
    lv_point_t res = self;
    // Flex: main-axis extents, including margins, are summed with gaps in between. The cross axis
    // takes the largest item.
    if(is_flex(obj)) {
        const bool row = flow_is_row(obj);
        const int32_t gap =
            row ? lv_obj_get_style_pad_column(obj, LV_PART_MAIN) : lv_obj_get_style_pad_row(obj, LV_PART_MAIN);
        int32_t main = 0, cross = 0, n = 0;
        for(uint32_t i = 0; i < obj->child_cnt; i++) {
            const lv_obj_t* c = obj->children[i];
            if(!in_layout(c)) continue;
            const int32_t w = lv_area_get_width(&c->coords) + lv_obj_get_style_margin_left(c, LV_PART_MAIN) +
                              lv_obj_get_style_margin_right(c, LV_PART_MAIN);
            const int32_t h = lv_area_get_height(&c->coords) + lv_obj_get_style_margin_top(c, LV_PART_MAIN) +
                              lv_obj_get_style_margin_bottom(c, LV_PART_MAIN);
            main += row ? w : h;
            cross = max32(cross, row ? h : w);
            n++;
        }
        // Example: a row of three items 40, 50 and 60 wide with a column gap of 10 gives main 150
        // + 20 = 170.
        if(n > 1) main += gap * (n - 1);
        res.x = max32(res.x, row ? main : cross);
        res.y = max32(res.y, row ? cross : main);
        return res;
    }
    // Non-flex: every child that is not hidden or floating counts, including `IGNORE_LAYOUT` ones.
    // Only left/top aligned children with a non-percentage position add their style offset.
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        const lv_obj_t* c = obj->children[i];
        if(lv_obj_has_flag_any(c, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        const lv_align_t align = lv_obj_get_style_align(c, LV_PART_MAIN);
        const int32_t w = lv_area_get_width(&c->coords);
        const int32_t h = lv_area_get_height(&c->coords);
        const bool left = align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT || align == LV_ALIGN_LEFT_MID ||
                          align == LV_ALIGN_BOTTOM_LEFT;
        const bool top = align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT || align == LV_ALIGN_TOP_MID ||
                         align == LV_ALIGN_TOP_RIGHT;
        const int32_t x = lv_obj_get_style_x(c, LV_PART_MAIN);
        const int32_t y = lv_obj_get_style_y(c, LV_PART_MAIN);
        // Example: a width-50 child at style x 20 aligned top-left reaches 70; the same child
        // centered counts only as 50.
        res.x = max32(res.x, left && !LV_COORD_IS_PCT(x) ? x + w : w);
        res.y = max32(res.y, top && !LV_COORD_IS_PCT(y) ? y + h : h);
    }
    return res;
}

// The object's size from its styles, `pcw` × `pch` being its parent's content size; a
// forced size (>= 0) comes from the parent's layout.
void size_obj(lv_obj_t* obj, int32_t pcw, int32_t pch, int32_t force_w = -1, int32_t force_h = -1) {
    const Box b = box_of(obj);
    int32_t w, h;
    bool wc = false, hc = false;
    // Min and max percentages resolve against the parent's content size, like width and height.
    const int32_t min_w = resolve(lv_obj_get_style_min_width(obj, LV_PART_MAIN), pcw);
    const int32_t max_w = resolve(lv_obj_get_style_max_width(obj, LV_PART_MAIN), pcw);
    const int32_t min_h = resolve(lv_obj_get_style_min_height(obj, LV_PART_MAIN), pch);
    const int32_t max_h = resolve(lv_obj_get_style_max_height(obj, LV_PART_MAIN), pch);
    // A screen (no parent) always takes the display resolution; its styles and min/max are not
    // applied.
    if(!obj->parent) {
        w = obj->display->hor_res;
        h = obj->display->ver_res;
    } else {
        const int32_t ws = lv_obj_get_style_width(obj, LV_PART_MAIN);
        const int32_t hs = lv_obj_get_style_height(obj, LV_PART_MAIN);
        // A forced size from the flex layout overrides `LV_SIZE_CONTENT` on that axis.
        wc = force_w < 0 && ws == LV_SIZE_CONTENT;
        hc = force_h < 0 && hs == LV_SIZE_CONTENT;
        w = force_w >= 0 ? force_w : (wc ? 0 : clamp(resolve(ws, pcw), min_w, max_w));
        h = force_h >= 0 ? force_h : (hc ? 0 : clamp(resolve(hs, pch), min_h, max_h));
    }
    // Written before the children are sized, so `inner_w`/`inner_h` below read this provisional
    // size (0 on content-sized axes).
    set_size(obj, w, h);
    if(wc || hc) {
        for(uint32_t i = 0; i < obj->child_cnt; i++) {
            // Children are sized first against a base of 0 on content-sized axes, so their
            // percentage sizes on that axis resolve to 0 and cannot depend on the parent they are
            // measuring.
            size_obj(obj->children[i], wc ? 0 : inner_w(obj, b), hc ? 0 : inner_h(obj, b));
        }
        const lv_point_t content = content_size(obj);
        // Example: content 120 wide, padding 8 and 8, border 1 gives 138, then clamped to min/max.
        if(wc) w = clamp(content.x + b.left + b.right + 2 * b.border, min_w, max_w);
        if(hc) h = clamp(content.y + b.top + b.bottom + 2 * b.border, min_h, max_h);
        set_size(obj, w, h);
    }
    // A second pass sizes every child against the final content size, so percentage children now
    // resolve against it. Grandchildren are re-sized inside each call.
    for(uint32_t i = 0; i < obj->child_cnt; i++) size_obj(obj->children[i], inner_w(obj, b), inner_h(obj, b));
}

// Margins mapped onto the flow axes. A row uses left/right as main and top/bottom as cross; a
// column swaps them.
struct FlexItem {
    lv_obj_t* obj;
    int32_t main_before;
    int32_t main_after;
    int32_t cross_before;
    int32_t cross_after;
};

// Places the layout's items in one track (wrapping flows are laid out as one track too).
void flex_place(lv_obj_t* obj, int32_t ox, int32_t oy, int32_t cw, int32_t ch) {
    // `ox`/`oy` is the content origin already shifted by the parent's scroll; `cw`×`ch` is the
    // content size.
    const lv_flex_flow_t flow = lv_obj_get_style_flex_flow(obj, LV_PART_MAIN);
    const bool row = (flow & LV_FLEX_COLUMN) == 0;
    const bool reverse = (flow & LV_FLEX_REVERSE) != 0;
    const lv_flex_align_t main_place = lv_obj_get_style_flex_main_place(obj, LV_PART_MAIN);
    const lv_flex_align_t cross_place = lv_obj_get_style_flex_cross_place(obj, LV_PART_MAIN);
    const int32_t gap =
        row ? lv_obj_get_style_pad_column(obj, LV_PART_MAIN) : lv_obj_get_style_pad_row(obj, LV_PART_MAIN);
    // `avail` is the main-axis length to fill; `track` is the cross-axis length items are aligned
    // in.
    const int32_t avail = row ? cw : ch;
    const int32_t track = row ? ch : cw;

    // Items are counted first so the array fits exactly; with no items the function returns before
    // allocating.
    uint32_t n = 0;
    for(uint32_t i = 0; i < obj->child_cnt; i++) n += in_layout(obj->children[i]) ? 1 : 0;
    if(n == 0) return;
    auto* items = static_cast<FlexItem*>(lv_malloc(n * sizeof(FlexItem)));
    uint32_t k = 0;
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        // Reverse flows take children last to first, so the last child is placed at the main
        // start.
        lv_obj_t* c = obj->children[reverse ? obj->child_cnt - 1 - i : i];
        if(!in_layout(c)) continue;
        const int32_t ml = lv_obj_get_style_margin_left(c, LV_PART_MAIN);
        const int32_t mr = lv_obj_get_style_margin_right(c, LV_PART_MAIN);
        const int32_t mt = lv_obj_get_style_margin_top(c, LV_PART_MAIN);
        const int32_t mb = lv_obj_get_style_margin_bottom(c, LV_PART_MAIN);
        items[k++] = row ? FlexItem{c, ml, mr, mt, mb} : FlexItem{c, mt, mb, ml, mr};
    }
    auto main_size = [row](const lv_obj_t* c) {
        return row ? lv_area_get_width(&c->coords) : lv_area_get_height(&c->coords);
    };
    auto cross_size = [row](const lv_obj_t* c) {
        return row ? lv_area_get_height(&c->coords) : lv_area_get_width(&c->coords);
    };

    // Growing items share what the others leave; their own size does not count.
    uint32_t grow_sum = 0;
    // `fixed` holds the gaps, every margin and the sizes of non-growing items only.
    int32_t fixed = gap * static_cast<int32_t>(n - 1);
    for(uint32_t i = 0; i < n; i++) {
        const uint8_t grow = lv_obj_get_style_flex_grow(items[i].obj, LV_PART_MAIN);
        grow_sum += grow;
        fixed += items[i].main_before + items[i].main_after + (grow ? 0 : main_size(items[i].obj));
    }
    // Shares come from a running total so rounding remainders fall on later items and the shares
    // add up to `free_space`. Example: free 100, grows 1, 1, 1 gives cumulative 33, 66, 100, so
    // shares 33, 33, 34.
    if(grow_sum) {
        const int32_t free_space = max32(0, avail - fixed);
        int32_t given = 0;
        uint32_t grow_seen = 0;
        for(uint32_t i = 0; i < n; i++) {
            const uint8_t grow = lv_obj_get_style_flex_grow(items[i].obj, LV_PART_MAIN);
            if(!grow) continue;
            grow_seen += grow;
            const int32_t share = static_cast<int32_t>(free_space * grow_seen / grow_sum) - given;
            given += share;
            // The growing item is re-sized with its main axis forced to the share; its cross axis
            // still comes from its own styles. Its subtree is re-sized too.
            size_obj(items[i].obj, cw, ch, row ? share : -1, row ? -1 : share);
        }
    }

    // Recomputed after growing, because grown items now have their new sizes.
    int32_t total = gap * static_cast<int32_t>(n - 1);
    for(uint32_t i = 0; i < n; i++) total += items[i].main_before + main_size(items[i].obj) + items[i].main_after;
    // May be negative when items overflow. END and CENTER then start before the content start,
    // while the space modes keep `pos` at 0 and add no extra.
    const int32_t free_space = avail - total;
    int32_t pos = 0, extra = 0;
    switch(main_place) {
    case LV_FLEX_ALIGN_END:
        pos = free_space;
        break;
    case LV_FLEX_ALIGN_CENTER:
        pos = free_space / 2;
        break;
    case LV_FLEX_ALIGN_SPACE_EVENLY:
        // Example: free 90 with 2 items gives extra 30 and pos 30, so 30 before, between and
        // after.
        if(free_space > 0) extra = free_space / static_cast<int32_t>(n + 1), pos = extra;
        break;
    case LV_FLEX_ALIGN_SPACE_AROUND:
        // Example: free 90 with 3 items gives extra 30 and pos 15, so half a share at each end.
        if(free_space > 0) extra = free_space / static_cast<int32_t>(n), pos = extra / 2;
        break;
    case LV_FLEX_ALIGN_SPACE_BETWEEN:
        // No leading space. With one item, extra stays 0 and the item sits at the start.
        if(free_space > 0 && n > 1) extra = free_space / static_cast<int32_t>(n - 1);
        break;
    default:
        break;
    }
    for(uint32_t i = 0; i < n; i++) {
        lv_obj_t* c = items[i].obj;
        const int32_t size = cross_size(c);
        // Cross START uses the leading margin. END aligns the trailing margin edge to the far
        // side. CENTER centers the margin box: track 100, size 20, no margins gives 40.
        int32_t cross = items[i].cross_before;
        if(cross_place == LV_FLEX_ALIGN_END)
            cross = track - size - items[i].cross_after;
        else if(cross_place == LV_FLEX_ALIGN_CENTER)
            cross = (track - size - items[i].cross_before - items[i].cross_after) / 2 + items[i].cross_before;
        const int32_t main = pos + items[i].main_before;
        if(row)
            move_to(c, ox + main, oy + cross);
        else
            move_to(c, ox + cross, oy + main);
        // The next item starts after this one's trailing margin, the gap and any spacing extra.
        pos = main + main_size(c) + items[i].main_after + gap + extra;
    }
    lv_free(items);
}

void place_children(lv_obj_t* obj) {
    if(obj->child_cnt == 0) return;
    const Box b = box_of(obj);
    // Content-area origin in absolute coordinates; child positions are relative to it.
    const int32_t cx = obj->coords.x1 + b.left + b.border;
    const int32_t cy = obj->coords.y1 + b.top + b.border;
    const int32_t cw = inner_w(obj, b);
    const int32_t ch = inner_h(obj, b);
    const bool flex = is_flex(obj);
    // Flex places in-layout children first. The loop then positions the remaining children by
    // align, applies translation to all, and recurses.
    if(flex) flex_place(obj, cx - obj->scroll.x, cy - obj->scroll.y, cw, ch);
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* c = obj->children[i];
        const int32_t w = lv_area_get_width(&c->coords);
        const int32_t h = lv_area_get_height(&c->coords);
        // Style x/y (percentages of the content size) are used as offsets added to the align
        // anchor inside the content area.
        if(!flex || !in_layout(c)) {
            const bool floating = lv_obj_has_flag(c, LV_OBJ_FLAG_FLOATING);
            int32_t x = resolve(lv_obj_get_style_x(c, LV_PART_MAIN), cw);
            int32_t y = resolve(lv_obj_get_style_y(c, LV_PART_MAIN), ch);
            switch(lv_obj_get_style_align(c, LV_PART_MAIN)) {
            case LV_ALIGN_TOP_MID:
                // Example: content 200 wide, child 50 gives x += 75 before the style offset.
                x += cw / 2 - w / 2;
                break;
            case LV_ALIGN_TOP_RIGHT:
                x += cw - w;
                break;
            case LV_ALIGN_BOTTOM_LEFT:
                y += ch - h;
                break;
            case LV_ALIGN_BOTTOM_MID:
                x += cw / 2 - w / 2, y += ch - h;
                break;
            case LV_ALIGN_BOTTOM_RIGHT:
                x += cw - w, y += ch - h;
                break;
            case LV_ALIGN_LEFT_MID:
                y += ch / 2 - h / 2;
                break;
            case LV_ALIGN_RIGHT_MID:
                x += cw - w, y += ch / 2 - h / 2;
                break;
            case LV_ALIGN_CENTER:
                x += cw / 2 - w / 2, y += ch / 2 - h / 2;
                break;
            case LV_ALIGN_OUT_TOP_LEFT:
                // The `OUT_` aligns put the child outside the content edge: here its bottom
                // touches the content top.
                y -= h;
                break;
            case LV_ALIGN_OUT_TOP_MID:
                x += cw / 2 - w / 2, y -= h;
                break;
            case LV_ALIGN_OUT_TOP_RIGHT:
                x += cw - w, y -= h;
                break;
            case LV_ALIGN_OUT_BOTTOM_LEFT:
                y += ch;
                break;
            case LV_ALIGN_OUT_BOTTOM_MID:
                x += cw / 2 - w / 2, y += ch;
                break;
            case LV_ALIGN_OUT_BOTTOM_RIGHT:
                x += cw - w, y += ch;
                break;
            case LV_ALIGN_OUT_LEFT_TOP:
                x -= w;
                break;
            case LV_ALIGN_OUT_LEFT_MID:
                x -= w, y += ch / 2 - h / 2;
                break;
            case LV_ALIGN_OUT_LEFT_BOTTOM:
                x -= w, y += ch - h;
                break;
            case LV_ALIGN_OUT_RIGHT_TOP:
                x += cw;
                break;
            case LV_ALIGN_OUT_RIGHT_MID:
                x += cw, y += ch / 2 - h / 2;
                break;
            case LV_ALIGN_OUT_RIGHT_BOTTOM:
                x += cw, y += ch - h;
                break;
            default:
                break;
            }
            // Floating children ignore the parent's scroll, so they stay put while the rest of the
            // content scrolls.
            move_to(c, cx + x - (floating ? 0 : obj->scroll.x), cy + y - (floating ? 0 : obj->scroll.y));
        }
        // Translation percentages are relative to the child's own size. It is applied after
        // placement, so it never affects siblings or flex spacing.
        const int32_t tx = resolve(lv_obj_get_style_translate_x(c, LV_PART_MAIN), w);
        const int32_t ty = resolve(lv_obj_get_style_translate_y(c, LV_PART_MAIN), h);
        if(tx || ty) move_to(c, c->coords.x1 + tx, c->coords.y1 + ty);
        // Recursion comes after this child is positioned, because its children are placed relative
        // to its final coordinates.
        place_children(c);
    }
}

// One object's coordinates as they were before a layout round.
struct Snapshot {
    lv_obj_t* obj;
    lv_area_t coords;
};

// Counts the object and all its descendants, sizing the snapshot array for `snapshot_tree`.
uint32_t count_tree(const lv_obj_t* obj) {
    uint32_t n = 1;
    for(uint32_t i = 0; i < obj->child_cnt; i++) n += count_tree(obj->children[i]);
    return n;
}

// Pre-order walk; `*k` ends equal to `count_tree(obj)`.
void snapshot_tree(lv_obj_t* obj, Snapshot* out, uint32_t* k) {
    out[(*k)++] = {obj, obj->coords};
    for(uint32_t i = 0; i < obj->child_cnt; i++) snapshot_tree(obj->children[i], out, k);
}

// True only when the object and every ancestor lack `LV_OBJ_FLAG_HIDDEN`.
bool ancestors_shown(const lv_obj_t* obj) {
    for(const lv_obj_t* o = obj; o; o = o->parent) {
        if(lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN)) return false;
    }
    return true;
}

// The animated value is the content offset, the negation of `scroll.x`. Passing `v + scroll.x` as
// dx leaves `scroll.x == -v`. Example: scroll 10, v -30 gives dx -20, so scroll becomes 30.
void scroll_x_anim(void* obj, int32_t v) {
    lv_obj_scroll_by_raw(static_cast<lv_obj_t*>(obj), v + static_cast<lv_obj_t*>(obj)->scroll.x, 0);
}

void scroll_y_anim(void* obj, int32_t v) {
    lv_obj_scroll_by_raw(static_cast<lv_obj_t*>(obj), 0, v + static_cast<lv_obj_t*>(obj)->scroll.y);
}

// Signals the end of an animated scroll once its animation completes.
void scroll_end_cb(lv_anim_t* a) {
    lv_obj_send_event(static_cast<lv_obj_t*>(a->var), LV_EVENT_SCROLL_END, nullptr);
}

// Handlers get `LV_EVENT_SCROLL_BEGIN` with the descriptor before `lv_anim_start` is called. The
// duration comes from `lv_anim_speed_clamped` with bounds 200 and 400.
void start_scroll_anim(lv_obj_t* obj, lv_anim_exec_xcb_t exec, int32_t from, int32_t to) {
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, exec);
    lv_anim_set_values(&a, from, to);
    lv_anim_set_duration(&a, lv_anim_speed_clamped(0, 200, 400));
    lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
    lv_anim_set_completed_cb(&a, scroll_end_cb);
    lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, &a);
    lv_anim_start(&a);
}

// Returns how far item `[lo, hi]` must move to meet content area `[c_lo, c_hi]`. With no snap it
// moves only when out of view, and the start edge wins for oversized items. Example: item 50..80,
// area 0..60 gives -20.
int32_t snap_shift(lv_scroll_snap_t snap, int32_t lo, int32_t hi, int32_t c_lo, int32_t c_hi) {
    switch(snap) {
    case LV_SCROLL_SNAP_START:
        return c_lo - lo;
    case LV_SCROLL_SNAP_END:
        return c_hi - hi;
    case LV_SCROLL_SNAP_CENTER:
        return (c_lo + (c_hi - c_lo) / 2) - (lo + (hi - lo) / 2);
    default:
        if(lo < c_lo) return c_lo - lo;
        if(hi > c_hi) return c_hi - hi;
        return 0;
    }
}

// How far the content reaches past the bottom (vertical) or right edge of the content area.
int32_t scroll_end(lv_obj_t* obj, bool vertical) {
    // The result is measured from coordinates, so the layout must be current.
    lv_obj_update_layout(obj);
    const Box b = box_of(obj);
    // `LV_COORD_MIN` stays only when no child counts; the self-size term alone then decides.
    int32_t child_res = LV_COORD_MIN;
    for(uint32_t i = 0; i < obj->child_cnt; i++) {
        const lv_obj_t* c = obj->children[i];
        if(lv_obj_has_flag_any(c, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        const int32_t end = vertical ? c->coords.y2 + lv_obj_get_style_margin_bottom(c, LV_PART_MAIN)
                                     : c->coords.x2 + lv_obj_get_style_margin_right(c, LV_PART_MAIN);
        child_res = max32(child_res, end);
    }
    if(child_res != LV_COORD_MIN) {
        // Distance from the content's bottom/right edge to the farthest child margin edge. Child
        // coordinates already include the scroll, so this shrinks as `scroll` grows. Example:
        // content edge 200, child edge 260 gives 60.
        child_res -= vertical ? obj->coords.y2 - b.bottom - b.border : obj->coords.x2 - b.right - b.border;
    }
    const int32_t self = vertical ? lv_obj_get_self_height(obj) - inner_h(obj, b) - obj->scroll.y
                                  : lv_obj_get_self_width(obj) - inner_w(obj, b) - obj->scroll.x;
    // Negative when the content does not fill the area.
    return max32(child_res, self);
}

} // namespace

// ---- shared with the other modules ----

void lv_obj_update_screen_layout(lv_obj_t* scr) {
    // At most 8 rounds, because size-change handlers may dirty the layout again. Anything left
    // over keeps `layout_inv` set for the next update call.
    for(int round = 0; round < 8 && scr->layout_inv; round++) {
        // Cleared before the pass, so marks made by handlers during this round request another
        // round.
        scr->layout_inv = 0;
        const uint32_t n = count_tree(scr);
        auto* before = static_cast<Snapshot*>(lv_malloc(n * sizeof(Snapshot)));
        uint32_t k = 0;
        snapshot_tree(scr, before, &k);
        layout_running = true;
        // `size_obj` keeps the old top-left corner, so the screen is then pinned to 0,0 before its
        // children are placed.
        size_obj(scr, 0, 0);
        scr->coords = {0, 0, scr->display->hor_res - 1, scr->display->ver_res - 1};
        place_children(scr);
        layout_running = false;
        uint32_t resized = 0;
        for(uint32_t i = 0; i < n; i++) {
            lv_obj_t* obj = before[i].obj;
            const lv_area_t old = before[i].coords;
            if(old.x1 == obj->coords.x1 && old.y1 == obj->coords.y1 && old.x2 == obj->coords.x2 &&
               old.y2 == obj->coords.y2) {
                continue;
            }
            // Redrawing is requested only for visible objects whose display field is null. This
            // excludes objects with it set, such as the screen, whose display `size_obj` reads.
            if(ancestors_shown(obj) && obj->display == nullptr) {
                lv_obj_t* s = lv_obj_get_screen_fast(obj);
                // The old area is invalidated only if it was non-empty; the new area is always
                // invalidated.
                if(old.x2 >= old.x1 && old.y2 >= old.y1) lv_obj_invalidate_area(s, &old);
                lv_obj_invalidate(obj);
            }
            if(lv_area_get_width(&old) != lv_area_get_width(&obj->coords) ||
               lv_area_get_height(&old) != lv_area_get_height(&obj->coords)) {
                // Resized entries are packed at the front of the same array. `resized` never
                // exceeds `i`, so entries not yet read are not overwritten.
                before[resized++] = before[i];
            }
        }
        // Handlers may change the tree: each object is checked before it hears of its size.
        for(uint32_t i = 0; i < resized; i++) {
            if(!lv_obj_is_valid(before[i].obj)) continue;
            // The event parameter is the object's coordinates before this round.
            lv_obj_send_event(before[i].obj, LV_EVENT_SIZE_CHANGED, &before[i].coords);
        }
        lv_free(before);
    }
}

// `scroll` moves opposite to the delta: positive dy moves content down and lowers `scroll.y`.
// There is no bounds check. Children move on the next layout, hence the dirty mark.
void lv_obj_scroll_by_raw(lv_obj_t* obj, int32_t dx, int32_t dy) {
    if(dx == 0 && dy == 0) return;
    obj->scroll.x -= dx;
    obj->scroll.y -= dy;
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
    lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr);
}

void lv_obj_draw_scrollbars(lv_obj_t* obj, lv_layer_t* layer) {
    const lv_scrollbar_mode_t mode = static_cast<lv_scrollbar_mode_t>(obj->scrollbar_mode);
    // The bars show only for scrollable objects and draw in the `LV_PART_SCROLLBAR` style, whose
    // width is the bar thickness.
    if(mode == LV_SCROLLBAR_MODE_OFF || !lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE)) return;
    const int32_t thickness = lv_obj_get_style_width(obj, LV_PART_SCROLLBAR);
    if(thickness <= 0) return;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_SCROLLBAR, &dsc);
    // Skipped when neither the background nor the border would be visible.
    if(dsc.bg_opa < LV_OPA_MIN && (dsc.border_width == 0 || dsc.border_opa < LV_OPA_MIN)) return;
    const int32_t st = lv_obj_get_scroll_top(obj), sb = lv_obj_get_scroll_bottom(obj);
    const int32_t sl = lv_obj_get_scroll_left(obj), sr = lv_obj_get_scroll_right(obj);
    const int32_t pad_top = lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR);
    const int32_t pad_bottom = lv_obj_get_style_pad_bottom(obj, LV_PART_SCROLLBAR);
    const int32_t pad_left = lv_obj_get_style_pad_left(obj, LV_PART_SCROLLBAR);
    const int32_t pad_right = lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    // ON always draws the bars, ACTIVE draws them while a scroll animation runs, and AUTO draws
    // them when there is something to scroll on that axis.
    const bool active = mode == LV_SCROLLBAR_MODE_ON || (mode == LV_SCROLLBAR_MODE_ACTIVE && lv_obj_is_scrolling(obj));
    const lv_area_t& c = obj->coords;
    if((obj->scroll_dir & LV_DIR_VER) && (active || (mode == LV_SCROLLBAR_MODE_AUTO && (st > 0 || sb > 0)))) {
        const int32_t obj_h = lv_area_get_height(&c);
        const int32_t content_h = obj_h + max32(st, 0) + max32(sb, 0);
        const int32_t track = obj_h - pad_top - pad_bottom;
        // Bar length is the track scaled by the visible fraction. Example: height 200, top 100,
        // bottom 100, no padding gives content 400 and length 100, kept between the minimum size
        // (or the track if smaller) and the track.
        int32_t len = content_h > 0 ? track * obj_h / content_h : track;
        len = clamp(len, LV_SCROLLBAR_MIN_SIZE < track ? LV_SCROLLBAR_MIN_SIZE : track, track);
        const int32_t range = max32(st, 0) + max32(sb, 0);
        // Offset grows with the scrolled share: (200 - 100) × 100 / 200 = 50.
        const int32_t y1 = c.y1 + pad_top + (range > 0 ? (track - len) * max32(st, 0) / range : 0);
        const lv_area_t bar = {c.x2 - pad_right - thickness + 1, y1, c.x2 - pad_right, y1 + len - 1};
        lv_draw_rect(layer, &dsc, &bar);
    }
    if((obj->scroll_dir & LV_DIR_HOR) && (active || (mode == LV_SCROLLBAR_MODE_AUTO && (sl > 0 || sr > 0)))) {
        // Mirrors the vertical bar, running along the bottom inside the bottom padding.
        const int32_t obj_w = lv_area_get_width(&c);
        const int32_t content_w = obj_w + max32(sl, 0) + max32(sr, 0);
        const int32_t track = obj_w - pad_left - pad_right;
        int32_t len = content_w > 0 ? track * obj_w / content_w : track;
        len = clamp(len, LV_SCROLLBAR_MIN_SIZE < track ? LV_SCROLLBAR_MIN_SIZE : track, track);
        const int32_t range = max32(sl, 0) + max32(sr, 0);
        const int32_t x1 = c.x1 + pad_left + (range > 0 ? (track - len) * max32(sl, 0) / range : 0);
        const lv_area_t bar = {x1, c.y2 - pad_bottom - thickness + 1, x1 + len - 1, c.y2 - pad_bottom};
        lv_draw_rect(layer, &dsc, &bar);
    }
}

extern "C" {

// Also marks the screen, whose flag is what `lv_obj_update_layout` checks.
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj) {
    obj->layout_inv = 1;
    lv_obj_get_screen_fast(obj)->layout_inv = 1;
}

// Layout is computed lazily, when a getter needs it. Calls made during a pass, or with null, do
// nothing.
void lv_obj_update_layout(const lv_obj_t* obj) {
    if(layout_running || !obj) return;
    lv_obj_t* scr = lv_obj_get_screen_fast(obj);
    if(scr->layout_inv) lv_obj_update_screen_layout(scr);
}

// Always reports true; the new size is measured on the next layout.
bool lv_obj_refresh_self_size(lv_obj_t* obj) {
    lv_obj_mark_layout_as_dirty(obj);
    return true;
}

// These setters only write styles; coordinates change when the layout next runs.
void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}

void lv_obj_set_x(lv_obj_t* obj, int32_t x) {
    lv_obj_set_style_x(obj, x, LV_PART_MAIN);
}

void lv_obj_set_y(lv_obj_t* obj, int32_t y) {
    lv_obj_set_style_y(obj, y, LV_PART_MAIN);
}

void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h) {
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}

void lv_obj_set_width(lv_obj_t* obj, int32_t w) {
    lv_obj_set_style_width(obj, w, LV_PART_MAIN);
}

void lv_obj_set_height(lv_obj_t* obj, int32_t h) {
    lv_obj_set_style_height(obj, h, LV_PART_MAIN);
}

void lv_obj_set_align(lv_obj_t* obj, lv_align_t align) {
    lv_obj_set_style_align(obj, align, LV_PART_MAIN);
}

void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    // Style x/y become offsets from the align anchor.
    lv_obj_set_style_align(obj, align, LV_PART_MAIN);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}

void lv_obj_center(lv_obj_t* obj) {
    lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0);
}

void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout) {
    lv_obj_set_style_layout(obj, static_cast<uint16_t>(layout), LV_PART_MAIN);
}

// Setting the flow also switches the object to the flex layout.
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow) {
    lv_obj_set_style_flex_flow(obj, flow, LV_PART_MAIN);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, LV_PART_MAIN);
}

void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place) {
    lv_obj_set_style_flex_main_place(obj, main_place, LV_PART_MAIN);
    lv_obj_set_style_flex_cross_place(obj, cross_place, LV_PART_MAIN);
    lv_obj_set_style_flex_track_place(obj, track_cross_place, LV_PART_MAIN);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, LV_PART_MAIN);
}

void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow) {
    lv_obj_set_style_flex_grow(obj, grow, LV_PART_MAIN);
    // The parent is marked because one item's grow changes how space is split among its siblings.
    if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
}

void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords) {
    lv_obj_update_layout(obj);
    *coords = obj->coords;
}

int32_t lv_obj_get_x(const lv_obj_t* obj) {
    lv_obj_update_layout(obj);
    const lv_obj_t* p = obj->parent;
    if(!p) return obj->coords.x1;
    const Box b = box_of(p);
    // Relative to the parent's content origin with the scroll added back. Example: parent x1 10,
    // padding 5, border 1, child x1 16, scroll 0 gives 0.
    return obj->coords.x1 - p->coords.x1 + p->scroll.x - b.left - b.border;
}

int32_t lv_obj_get_y(const lv_obj_t* obj) {
    lv_obj_update_layout(obj);
    const lv_obj_t* p = obj->parent;
    if(!p) return obj->coords.y1;
    const Box b = box_of(p);
    return obj->coords.y1 - p->coords.y1 + p->scroll.y - b.top - b.border;
}

int32_t lv_obj_get_x2(const lv_obj_t* obj) {
    // One past the right edge, unlike the inclusive `coords.x2`.
    return lv_obj_get_x(obj) + lv_obj_get_width(obj);
}

int32_t lv_obj_get_y2(const lv_obj_t* obj) {
    return lv_obj_get_y(obj) + lv_obj_get_height(obj);
}

int32_t lv_obj_get_width(const lv_obj_t* obj) {
    lv_obj_update_layout(obj);
    return lv_area_get_width(&obj->coords);
}

int32_t lv_obj_get_height(const lv_obj_t* obj) {
    lv_obj_update_layout(obj);
    return lv_area_get_height(&obj->coords);
}

int32_t lv_obj_get_content_width(const lv_obj_t* obj) {
    lv_obj_update_layout(obj);
    return inner_w(obj, box_of(obj));
}

int32_t lv_obj_get_content_height(const lv_obj_t* obj) {
    lv_obj_update_layout(obj);
    return inner_h(obj, box_of(obj));
}

void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area) {
    lv_obj_update_layout(obj);
    const Box b = box_of(obj);
    *area = {obj->coords.x1 + b.left + b.border, obj->coords.y1 + b.top + b.border, obj->coords.x2 - b.right - b.border,
             obj->coords.y2 - b.bottom - b.border};
}

int32_t lv_obj_get_self_width(const lv_obj_t* obj) {
    lv_point_t p = {0, 0};
    // Whatever `LV_EVENT_GET_SELF_SIZE` handlers report, 0 if none sets it. The layout is not
    // refreshed here.
    lv_obj_send_event(const_cast<lv_obj_t*>(obj), LV_EVENT_GET_SELF_SIZE, &p);
    return p.x;
}

int32_t lv_obj_get_self_height(const lv_obj_t* obj) {
    lv_point_t p = {0, 0};
    lv_obj_send_event(const_cast<lv_obj_t*>(obj), LV_EVENT_GET_SELF_SIZE, &p);
    return p.y;
}

// ---- scrolling ----

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode) {
    if(obj->scrollbar_mode == mode) return;
    obj->scrollbar_mode = mode;
    // Redrawn because the bars' visibility depends on the mode.
    lv_obj_invalidate(obj);
}

lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj) {
    return static_cast<lv_scrollbar_mode_t>(obj->scrollbar_mode);
}

void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir) {
    // Read by `lv_obj_scroll_to_view` and the scrollbar drawing; scrolling itself does not check
    // it.
    obj->scroll_dir = dir;
}

lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t* obj) {
    return static_cast<lv_dir_t>(obj->scroll_dir);
}

void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align) {
    obj->scroll_snap_x = align;
}

void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align) {
    obj->scroll_snap_y = align;
}

lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj) {
    return static_cast<lv_scroll_snap_t>(obj->scroll_snap_x);
}

lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj) {
    return static_cast<lv_scroll_snap_t>(obj->scroll_snap_y);
}

int32_t lv_obj_get_scroll_x(const lv_obj_t* obj) {
    // The scrolled amount. The content's offset is its negation.
    return obj->scroll.x;
}

int32_t lv_obj_get_scroll_y(const lv_obj_t* obj) {
    return obj->scroll.y;
}

int32_t lv_obj_get_scroll_top(lv_obj_t* obj) {
    return obj->scroll.y;
}

int32_t lv_obj_get_scroll_left(lv_obj_t* obj) {
    return obj->scroll.x;
}

int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj) {
    // Derived from the laid-out children, so it may run a layout pass.
    return scroll_end(obj, true);
}

int32_t lv_obj_get_scroll_right(lv_obj_t* obj) {
    return scroll_end(obj, false);
}

void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    if(dx == 0 && dy == 0) return;
    // Each axis gets its own animation from the current content offset to offset + delta, with its
    // own `SCROLL_BEGIN` and `SCROLL_END`.
    if(anim_en == LV_ANIM_ON) {
        if(dx) start_scroll_anim(obj, scroll_x_anim, -obj->scroll.x, -obj->scroll.x + dx);
        if(dy) start_scroll_anim(obj, scroll_y_anim, -obj->scroll.y, -obj->scroll.y + dy);
        return;
    }
    // Running scroll animations are deleted first so they cannot overwrite the jump.
    lv_anim_delete(obj, scroll_x_anim);
    lv_anim_delete(obj, scroll_y_anim);
    lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, nullptr);
    lv_obj_scroll_by_raw(obj, dx, dy);
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
}

void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    if(dx == 0 && dy == 0) return;
    lv_obj_update_layout(obj);
    // Limit the content's offset (the negative scroll position) to [-(scroll range), 0].
    const int32_t x_current = -obj->scroll.x;
    const int32_t x_range = max32(0, lv_obj_get_scroll_left(obj) + lv_obj_get_scroll_right(obj));
    const int32_t x_bounded = clamp(x_current + dx, -x_range, 0);
    const int32_t y_current = -obj->scroll.y;
    const int32_t y_range = max32(0, lv_obj_get_scroll_top(obj) + lv_obj_get_scroll_bottom(obj));
    const int32_t y_bounded = clamp(y_current + dy, -y_range, 0);
    // Example: at the top with range 300, dy 50 clamps to 0 (no move), while dy -400 clamps to
    // -300, giving `scroll.y` 300.
    lv_obj_scroll_by(obj, x_bounded - x_current, y_bounded - y_current, anim_en);
}

void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en) {
    lv_obj_scroll_to_x(obj, x, anim_en);
    lv_obj_scroll_to_y(obj, y, anim_en);
}

void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en) {
    // dx = `scroll.x - x` leaves `scroll.x == x` after `scroll_by_raw` subtracts it. Not bounded.
    lv_obj_scroll_by(obj, obj->scroll.x - x, 0, anim_en);
}

void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en) {
    lv_obj_scroll_by(obj, 0, obj->scroll.y - y, anim_en);
}

void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    lv_obj_t* parent = obj->parent;
    if(!parent) return;
    // Coordinates already include the parent's scroll, so the shift is measured in the same frame
    // as the content area.
    lv_obj_update_layout(obj);
    lv_area_t content;
    lv_obj_get_content_coords(parent, &content);
    // Each axis is adjusted only if the parent scrolls on it, using that axis's snap mode.
    const int32_t dx = (parent->scroll_dir & LV_DIR_HOR)
                           ? snap_shift(static_cast<lv_scroll_snap_t>(parent->scroll_snap_x), obj->coords.x1,
                                        obj->coords.x2, content.x1, content.x2)
                           : 0;
    const int32_t dy = (parent->scroll_dir & LV_DIR_VER)
                           ? snap_shift(static_cast<lv_scroll_snap_t>(parent->scroll_snap_y), obj->coords.y1,
                                        obj->coords.y2, content.y1, content.y2)
                           : 0;
    lv_obj_scroll_by(parent, dx, dy, anim_en);
}

void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    // Each level scrolls its own parent, from the object up to the screen's direct child.
    for(lv_obj_t* o = obj; o && o->parent; o = o->parent) lv_obj_scroll_to_view(o, anim_en);
}

bool lv_obj_is_scrolling(const lv_obj_t* obj) {
    // Only animated scrolls count. Immediate scrolls finish inside one call.
    return lv_anim_get(const_cast<lv_obj_t*>(obj), scroll_x_anim) ||
           lv_anim_get(const_cast<lv_obj_t*>(obj), scroll_y_anim);
}

} // extern "C"
