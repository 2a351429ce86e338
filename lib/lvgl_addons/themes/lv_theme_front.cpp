// The theme of the 72 × 16 colour LED matrix.

#include <lv_fonts.h>

#include "lv_theme_rules.h"
#include "lv_themes.h"

namespace {

// Every member is an lv_style_t and nothing else, because reset_styles walks the record as an
// array of styles and each rule names its style by offsetof into this struct; a field of another
// type would break both.
struct my_theme_styles_t {
    lv_style_t screen;
    lv_style_t normal;
    lv_style_t focused;
    lv_style_t disabled;
    lv_style_t transparent;
    lv_style_t scrollbar;
    lv_style_t menu_item;
    lv_style_t menu_icon;
    lv_style_t menu_sublabel;
    lv_style_t menu_arrow;
    lv_style_t submenu;
    lv_style_t submenu_cursor;
    lv_style_t var_item_editor;
    lv_style_t timer_label;
    lv_style_t margin_right;
    lv_style_t title_card;
    lv_style_t slider_view;
    lv_style_t slider_view_image;
    lv_style_t slider_view_text_container;
    lv_style_t progress_bar;
    lv_style_t progress_bar_fill;
    lv_style_t status_view_icon;
    lv_style_t status_view_header;
    lv_style_t status_view_additional_text;
};

// The theme comes first, so the lv_theme_t pointer LVGL passes to apply is also the address of the
// whole record and can be cast back to FrontTheme to reach the styles.
struct FrontTheme {
    lv_theme_t theme;
    my_theme_styles_t styles;
};

using S = my_theme_styles_t;
constexpr lv_style_selector_t kMain = LV_PART_MAIN;
// Main part in the focused state: a style added with this selector takes effect only while the
// object has LV_STATE_FOCUSED, and then outranks the plain kMain styles for the same property.
constexpr lv_style_selector_t kFocused = LV_PART_MAIN | LV_STATE_FOCUSED;

// Rows match an object's exact class, not its bases, and every row of that class is added in table
// order. For the menu icon, transparent hides the image under kMain while the menu_icon row
// restores full image opacity under kFocused, so the icon shows only when focused.
const lv_theme_rules::Rule rules[] = {
    LV_THEME_RULE(S, lv_obj_class, normal, kMain),
    LV_THEME_RULE(S, lv_obj_class, scrollbar, LV_PART_SCROLLBAR),
    LV_THEME_RULE(S, lv_bar_class, normal, kMain),
    LV_THEME_RULE(S, lv_bar_class, focused, LV_PART_INDICATOR),
    LV_THEME_RULE(S, widget_lvgl_class, normal, kMain),
    LV_THEME_RULE(S, label_lvgl_class, focused, kMain),
    LV_THEME_RULE(S, menu_item_lvgl_class, normal, kMain),
    LV_THEME_RULE(S, menu_item_lvgl_class, menu_item, kMain),
    LV_THEME_RULE(S, menu_item_lvgl_class, focused, kFocused),
    LV_THEME_RULE(S, menu_icon_lvgl_class, menu_icon, kFocused),
    LV_THEME_RULE(S, menu_icon_lvgl_class, transparent, kMain),
    LV_THEME_RULE(S, menu_icon_lvgl_class, margin_right, kMain),
    LV_THEME_RULE(S, menu_icon_lvgl_class, margin_right, kFocused),
    LV_THEME_RULE(S, menu_sublabel_lvgl_class, menu_sublabel, kMain),
    LV_THEME_RULE(S, menu_sublabel_lvgl_class, transparent, kMain),
    LV_THEME_RULE(S, menu_sublabel_lvgl_class, focused, kFocused),
    LV_THEME_RULE(S, menu_arrow_lvgl_class, menu_arrow, kMain),
    LV_THEME_RULE(S, menu_arrow_lvgl_class, transparent, kMain),
    LV_THEME_RULE(S, menu_arrow_lvgl_class, focused, kFocused),
    LV_THEME_RULE(S, submenu_lvgl_class, normal, kMain),
    LV_THEME_RULE(S, submenu_lvgl_class, submenu, kMain),
    LV_THEME_RULE(S, submenu_lvgl_class, scrollbar, LV_PART_SCROLLBAR),
    LV_THEME_RULE(S, submenu_item_lvgl_class, focused, kFocused),
    LV_THEME_RULE(S, submenu_cursor_lvgl_class, transparent, kMain),
    LV_THEME_RULE(S, submenu_cursor_lvgl_class, focused, kFocused),
    LV_THEME_RULE(S, submenu_cursor_lvgl_class, submenu_cursor, kMain),
    LV_THEME_RULE(S, var_item_list_lvgl_class, normal, kMain),
    LV_THEME_RULE(S, var_item_list_lvgl_class, scrollbar, LV_PART_SCROLLBAR),
    LV_THEME_RULE(S, var_item_lvgl_class, normal, kMain),
    LV_THEME_RULE(S, var_item_lvgl_class, focused, kFocused),
    LV_THEME_RULE(S, var_item_editor_lvgl_class, normal, kMain),
    LV_THEME_RULE(S, var_item_editor_lvgl_class, focused, LV_PART_MAIN | LV_STATE_EDITED),
    LV_THEME_RULE(S, var_item_editor_lvgl_class, var_item_editor, kMain),
};

// Objects of these classes get vertical centre scroll snapping when they are created on the front
// display.
const lv_obj_class_t* const snapping[] = {&menu_lvgl_class, &submenu_lvgl_class, &var_item_list_lvgl_class};

// LVGL calls this for each new object on this display; the screen and scrollbar offsets tell
// lv_theme_rules::apply which styles to give a parentless object.
void apply(lv_theme_t* th, lv_obj_t* obj) {
    lv_theme_rules::apply(obj, &reinterpret_cast<FrontTheme*>(th)->styles, offsetof(S, screen), offsetof(S, scrollbar),
                          rules, sizeof(rules) / sizeof(rules[0]), snapping, sizeof(snapping) / sizeof(snapping[0]));
}

// The styles are reset before any property is set, so each starts empty; normal_font is the
// theme's normal font, which the normal style uses for its text.
void init_styles(S& s, const lv_font_t* normal_font) {
    lv_theme_rules::reset_styles(&s, sizeof(s));

    lv_style_set_bg_opa(&s.screen, LV_OPA_COVER);
    lv_style_set_bg_color(&s.screen, lv_color_black());

    lv_style_set_text_opa(&s.normal, LV_OPA_COVER);
    lv_style_set_text_color(&s.normal, lv_color_hex(0x666666));
    lv_style_set_text_font(&s.normal, normal_font);

    lv_style_set_text_opa(&s.focused, LV_OPA_COVER);
    lv_style_set_text_color(&s.focused, lv_color_white());

    // 127 is about half of LV_OPA_COVER (255), so disabled text and images draw at half strength.
    lv_style_set_text_opa(&s.disabled, 127);
    lv_style_set_image_opa(&s.disabled, 127);

    lv_style_set_bg_opa(&s.transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&s.transparent, LV_OPA_TRANSP);
    lv_style_set_image_opa(&s.transparent, LV_OPA_TRANSP);

    lv_style_set_bg_opa(&s.scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&s.scrollbar, lv_color_white());
    // A zero width leaves the front's scrollbar with no pixels, which the tests check on the
    // screens.
    lv_style_set_width(&s.scrollbar, 0);

    lv_style_set_pad_hor(&s.menu_item, 0);
    lv_style_set_pad_ver(&s.menu_item, 0);

    lv_style_set_image_opa(&s.menu_icon, LV_OPA_COVER);

    // Caps the sub-label at 26 pixels of the matrix's width.
    lv_style_set_max_width(&s.menu_sublabel, 26);

    lv_style_set_pad_left(&s.menu_arrow, 1);

    lv_style_set_pad_row(&s.submenu, 1);

    lv_style_set_pad_left(&s.submenu_cursor, 2);
    lv_style_set_pad_right(&s.submenu_cursor, 1);

    lv_style_set_pad_column(&s.var_item_editor, 2);

    lv_style_set_pad_row(&s.timer_label, 1);
    lv_style_set_text_color(&s.timer_label, lv_color_white());

    lv_style_set_margin_right(&s.margin_right, 2);

    lv_style_set_pad_column(&s.title_card, 2);
    lv_style_set_text_font(&s.title_card, &lv_font_ark_regular_10);

    lv_style_set_pad_all(&s.slider_view, 1);

    lv_style_set_align(&s.slider_view_image, LV_ALIGN_LEFT_MID);
    lv_style_set_translate_x(&s.slider_view_image, 1);
    lv_style_set_translate_y(&s.slider_view_image, -1);

    lv_style_set_pad_column(&s.slider_view_text_container, 3);
    lv_style_set_align(&s.slider_view_text_container, LV_ALIGN_RIGHT_MID);
    lv_style_set_translate_x(&s.slider_view_text_container, -1);
    lv_style_set_text_font(&s.slider_view_text_container, &lv_font_ark_regular_10);

    lv_style_set_bg_opa(&s.progress_bar, LV_OPA_COVER);
    lv_style_set_bg_color(&s.progress_bar, lv_color_hex(0x333333));

    lv_style_set_bg_opa(&s.progress_bar_fill, LV_OPA_COVER);
    // Horizontal gradient: bg_color on the left, shading to bg_grad_color on the right.
    lv_style_set_bg_grad_dir(&s.progress_bar_fill, LV_GRAD_DIR_HOR);
    lv_style_set_bg_color(&s.progress_bar_fill, lv_color_hex(0x104224));
    lv_style_set_bg_grad_color(&s.progress_bar_fill, lv_color_hex(0x16A34A));

    lv_style_set_align(&s.status_view_icon, LV_ALIGN_LEFT_MID);

    lv_style_set_align(&s.status_view_header, LV_ALIGN_LEFT_MID);
    lv_style_set_x(&s.status_view_header, 10);
    lv_style_set_text_color(&s.status_view_header, lv_color_white());

    lv_style_set_align(&s.status_view_additional_text, LV_ALIGN_LEFT_MID);
    lv_style_set_x(&s.status_view_additional_text, 10);
    lv_style_set_text_color(&s.status_view_additional_text, lv_color_hex(0x666666));
}

} // namespace

// Allocates the record with small tiny_6, normal tiny5_8 and large ark_numerals fonts, then fills
// the styles from theme->font_normal, so the styles are complete before the caller sets the theme
// on a display.
extern "C" lv_theme_t* lv_theme_front_alloc(lv_display_t* display) {
    lv_theme_t* theme = lv_theme_rules::alloc(sizeof(FrontTheme), display, &lv_font_tiny_6, &lv_font_tiny5_8,
                                              &lv_font_ark_numerals_regular_10, apply);
    init_styles(reinterpret_cast<FrontTheme*>(theme)->styles, theme->font_normal);
    return theme;
}
