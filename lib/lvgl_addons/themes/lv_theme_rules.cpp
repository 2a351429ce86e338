/*
 * Shared helpers for the themes. Each theme keeps its styles in one record after its lv_theme_t,
 * and apply reaches them through byte offsets, picking styles for a new object by its exact class.
 */
#include "lv_theme_rules.h"

namespace lv_theme_rules {

namespace {

// Offsets come from offsetof on the theme's style struct, so the result points at that member.
lv_style_t* style_at(void* styles, size_t offset) {
    return reinterpret_cast<lv_style_t*>(static_cast<uint8_t*>(styles) + offset);
}

} // namespace

void apply(lv_obj_t* obj, void* styles, size_t screen_offset, size_t scrollbar_offset, const Rule* rules,
           size_t rule_count, const lv_obj_class_t* const* snapping, size_t snapping_count) {
    if(lv_obj_get_parent(obj) == nullptr) {
        lv_obj_add_style(obj, style_at(styles, screen_offset), LV_PART_MAIN);
        lv_obj_add_style(obj, style_at(styles, scrollbar_offset), LV_PART_SCROLLBAR);
        return;
    }
    const lv_obj_class_t* class_p = lv_obj_get_class(obj);
    for(size_t i = 0; i < snapping_count; i++) {
        if(snapping[i] == class_p) lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
    }
    // Every matching row is added, not just the first, so one class may take several styles.
    for(size_t i = 0; i < rule_count; i++) {
        if(rules[i].class_p == class_p)
            lv_obj_add_style(obj, style_at(styles, rules[i].style_offset), rules[i].selector);
    }
}

void reset_styles(void* styles, size_t size) {
    auto* style = static_cast<lv_style_t*>(styles);
    // Only whole styles are reset: bytes past the last full lv_style_t are left alone.
    for(size_t i = 0; i < size / sizeof(lv_style_t); i++) lv_style_reset(&style[i]);
}

lv_theme_t* alloc(size_t record_size, lv_display_t* display, const lv_font_t* small, const lv_font_t* normal,
                  const lv_font_t* large, lv_theme_apply_cb_t apply_cb) {
    auto* theme = static_cast<lv_theme_t*>(lv_malloc_zeroed(record_size));
    theme->disp = display;
    theme->font_small = small;
    theme->font_normal = normal;
    theme->font_large = large;
    theme->apply_cb = apply_cb;
    return theme;
}

} // namespace lv_theme_rules
