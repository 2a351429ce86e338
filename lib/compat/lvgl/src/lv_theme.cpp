// Themes: the display's theme gives new objects their styles (lv_obj_class_init_obj
// applies it after the constructors), parent themes first.

#include "lv_internal.h"

namespace {

// Gives an object the styles of its display's theme. lv_theme_apply strips all of the object's
// styles, then runs the apply callbacks along the parent chain from the root ancestor down to the
// theme itself. Because each callback adds styles after the previous ones, a child theme's styles
// are newest and win ties. The font and color getters use the object's display, or the default
// display for a null object, and fall back to the default font or black when there is no theme.
void apply_chain(lv_theme_t* th, lv_obj_t* obj) {
    if(!th) return;
    apply_chain(th->parent, obj);
    if(th->apply_cb) th->apply_cb(th, obj);
}

} // namespace

extern "C" {

lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj) {
    lv_display_t* disp = obj ? lv_obj_get_display(obj) : lv_display_get_default();
    return disp ? disp->theme : nullptr;
}

void lv_theme_apply(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    if(!th) return;
    // Removing first stops repeated applies from stacking duplicate entries; local styles are
    // removed as well.
    lv_obj_remove_style_all(obj);
    apply_chain(th, obj);
}

void lv_theme_set_parent(lv_theme_t* new_theme, lv_theme_t* parent) {
    new_theme->parent = parent;
}

void lv_theme_set_apply_cb(lv_theme_t* theme, lv_theme_apply_cb_t apply_cb) {
    theme->apply_cb = apply_cb;
}

const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_small : lv_font_get_default();
}

const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_normal : lv_font_get_default();
}

const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_large : lv_font_get_default();
}

lv_color_t lv_theme_get_color_primary(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->color_primary : lv_color_black();
}

lv_color_t lv_theme_get_color_secondary(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->color_secondary : lv_color_black();
}

} // extern "C"
