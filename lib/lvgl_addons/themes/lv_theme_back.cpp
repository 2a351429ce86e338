// The theme of the 160 × 80 grey panel.

#include <lv_fonts.h>

#include "lv_theme_rules.h"
#include "lv_themes.h"

namespace {

// One style per visual role. The rules table below names these members, and init_styles fills each
// once.
struct my_theme_styles_t {
    lv_style_t screen;
    lv_style_t normal;
    lv_style_t focused;
    lv_style_t disabled;
    lv_style_t inverted;
    lv_style_t transparent;
    lv_style_t scrollbar;
    lv_style_t menu;
    lv_style_t menu_item;
    lv_style_t menu_icon;
    lv_style_t menu_arrow;
    lv_style_t submenu_item;
    lv_style_t submenu_cursor;
    lv_style_t var_item;
    lv_style_t var_item_editor;
    lv_style_t timer_card;
    lv_style_t title_card;
    lv_style_t title_card_label;
    lv_style_t slider_view;
    lv_style_t slider_view_bar;
    lv_style_t slider_view_text_container;
    lv_style_t progress_bar;
    lv_style_t progress_bar_fill;
    lv_style_t qr_code_card;
    lv_style_t status_view_icon;
    lv_style_t status_view_header;
    lv_style_t status_view_additional_text;
};

// The theme comes first, so the lv_theme_t pointer LVGL passes around and a BackTheme pointer
// share an address. The reinterpret_casts in apply and lv_theme_back_alloc rely on this.
struct BackTheme {
    lv_theme_t theme;
    my_theme_styles_t styles;
};

using S = my_theme_styles_t;
constexpr lv_style_selector_t kMain = LV_PART_MAIN;
// Applies only while the object is focused, layered over its main-part styles.
constexpr lv_style_selector_t kFocused = LV_PART_MAIN | LV_STATE_FOCUSED;
constexpr lv_style_selector_t kScrollbar = LV_PART_SCROLLBAR;
// Applies only while the object is disabled.
constexpr lv_style_selector_t kDisabled = LV_PART_MAIN | LV_STATE_DISABLED;

// Each entry links a widget class, a style member and a selector, and a class can get several. For
// example, a menu item gets normal and menu_item on its main part, and inverted once it is
// focused.
const lv_theme_rules::Rule rules[] = {
    LV_THEME_RULE(S, lv_obj_class, normal, kMain),
    LV_THEME_RULE(S, lv_obj_class, scrollbar, kScrollbar),
    LV_THEME_RULE(S, lv_bar_class, normal, kMain),
    LV_THEME_RULE(S, lv_bar_class, focused, LV_PART_INDICATOR),
    LV_THEME_RULE(S, widget_lvgl_class, normal, kMain),
    LV_THEME_RULE(S, widget_lvgl_class, scrollbar, kScrollbar),
    LV_THEME_RULE(S, label_lvgl_class, focused, kMain),
    LV_THEME_RULE(S, label_lvgl_class, scrollbar, kScrollbar),
    LV_THEME_RULE(S, menu_lvgl_class, menu, kMain),
    LV_THEME_RULE(S, menu_lvgl_class, scrollbar, kScrollbar),
    LV_THEME_RULE(S, menu_item_lvgl_class, normal, kMain),
    LV_THEME_RULE(S, menu_item_lvgl_class, inverted, kFocused),
    LV_THEME_RULE(S, menu_item_lvgl_class, menu_item, kMain),
    LV_THEME_RULE(S, menu_icon_lvgl_class, menu_icon, kMain),
    LV_THEME_RULE(S, menu_icon_lvgl_class, inverted, kFocused),
    LV_THEME_RULE(S, menu_sublabel_lvgl_class, transparent, kMain),
    LV_THEME_RULE(S, menu_sublabel_lvgl_class, inverted, kFocused),
    LV_THEME_RULE(S, menu_arrow_lvgl_class, menu_arrow, kMain),
    LV_THEME_RULE(S, menu_arrow_lvgl_class, transparent, kMain),
    LV_THEME_RULE(S, menu_arrow_lvgl_class, inverted, kFocused),
    LV_THEME_RULE(S, submenu_lvgl_class, menu, kMain),
    LV_THEME_RULE(S, submenu_lvgl_class, scrollbar, kScrollbar),
    LV_THEME_RULE(S, submenu_item_lvgl_class, normal, kMain),
    LV_THEME_RULE(S, submenu_item_lvgl_class, inverted, kFocused),
    LV_THEME_RULE(S, submenu_item_lvgl_class, submenu_item, kMain),
    LV_THEME_RULE(S, submenu_cursor_lvgl_class, submenu_cursor, kMain),
    LV_THEME_RULE(S, var_item_list_lvgl_class, menu, kMain),
    LV_THEME_RULE(S, var_item_list_lvgl_class, scrollbar, kScrollbar),
    LV_THEME_RULE(S, var_item_lvgl_class, normal, kMain),
    LV_THEME_RULE(S, var_item_lvgl_class, inverted, kFocused),
    LV_THEME_RULE(S, var_item_lvgl_class, var_item, kMain),
    LV_THEME_RULE(S, var_item_editor_lvgl_class, var_item, kMain),
    LV_THEME_RULE(S, var_item_editor_lvgl_class, var_item_editor, kMain),
    LV_THEME_RULE(S, var_item_editor_lvgl_class, inverted, LV_PART_MAIN | LV_STATE_EDITED),
    LV_THEME_RULE(S, var_item_cursor_lvgl_class, submenu_cursor, kMain),
    LV_THEME_RULE(S, var_item_arrow_lvgl_class, normal, kDisabled),
    LV_THEME_RULE(S, var_item_arrow_lvgl_class, menu_arrow, kMain),
    LV_THEME_RULE(S, var_item_arrow_lvgl_class, menu_arrow, kDisabled),
};

void apply(lv_theme_t* th, lv_obj_t* obj) {
    // The theme LVGL hands back is reached as BackTheme to find its styles. The rule count comes
    // from the array size, so adding a rule needs no change here.
    lv_theme_rules::apply(obj, &reinterpret_cast<BackTheme*>(th)->styles, offsetof(S, screen), offsetof(S, scrollbar),
                          rules, sizeof(rules) / sizeof(rules[0]), nullptr, 0);
}

// Rows of radius 4 items: pad left/right 3, top 2, bottom 1.
void set_item_pads(lv_style_t* style) {
    lv_style_set_pad_hor(style, 3);
    lv_style_set_pad_top(style, 2);
    lv_style_set_pad_bottom(style, 1);
    lv_style_set_radius(style, 4);
}

void init_styles(S& s, const lv_theme_t* theme) {
    // Every member is reset before any property is set, so each style starts in a known state.
    lv_theme_rules::reset_styles(&s, sizeof(s));

    lv_style_set_bg_opa(&s.screen, LV_OPA_COVER);
    lv_style_set_bg_color(&s.screen, lv_color_black());

    lv_style_set_text_opa(&s.normal, LV_OPA_COVER);
    // Unfocused text is mid grey and focused text white (set below), so focus shows as a brighter
    // label. Disabled text is darker at 0x444444.
    lv_style_set_text_color(&s.normal, lv_color_hex(0xAAAAAA));
    lv_style_set_text_font(&s.normal, theme->font_normal);

    lv_style_set_text_opa(&s.focused, LV_OPA_COVER);
    lv_style_set_text_color(&s.focused, lv_color_white());

    lv_style_set_text_opa(&s.disabled, LV_OPA_COVER);
    lv_style_set_text_color(&s.disabled, lv_color_hex(0x444444));

    lv_style_set_bg_opa(&s.inverted, LV_OPA_COVER);
    lv_style_set_text_opa(&s.inverted, LV_OPA_COVER);
    lv_style_set_bg_color(&s.inverted, lv_color_white());
    lv_style_set_text_color(&s.inverted, lv_color_black());
    // A focused menu icon keeps the menu_icon recolour opacity, so this black recolour draws it
    // black on the white bar.
    lv_style_set_image_recolor(&s.inverted, lv_color_black());

    // Sublabels and arrows get this on their main part, and the focused inverted style makes
    // background and text opaque again. They therefore show only on the focused row.
    lv_style_set_bg_opa(&s.transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&s.transparent, LV_OPA_TRANSP);

    lv_style_set_bg_opa(&s.scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&s.scrollbar, lv_color_white());
    // A 3 px wide, opaque white scrollbar.
    lv_style_set_width(&s.scrollbar, 3);

    lv_style_set_pad_left(&s.menu, 2);
    lv_style_set_pad_top(&s.menu, 2);
    lv_style_set_pad_row(&s.menu, 2);
    // The right padding of 8 is wider than the 2 on the other sides.
    lv_style_set_pad_right(&s.menu, 8);

    // Menu rows use the shared padding and radius, with children centred across the row.
    set_item_pads(&s.menu_item);
    lv_style_set_flex_cross_place(&s.menu_item, LV_FLEX_ALIGN_CENTER);

    lv_style_set_margin_right(&s.menu_icon, 6);
    lv_style_set_image_recolor(&s.menu_icon, lv_color_hex(0xAAAAAA));
    lv_style_set_image_recolor_opa(&s.menu_icon, LV_OPA_COVER);

    lv_style_set_pad_top(&s.menu_arrow, 1);
    lv_style_set_pad_left(&s.menu_arrow, 1);
    lv_style_set_text_font(&s.menu_arrow, theme->font_small);

    set_item_pads(&s.submenu_item);
    lv_style_set_pad_column(&s.submenu_item, 3);

    // The cursor takes no width. Its -3 margin cancels the 3 px column gap of submenu_item, so it
    // adds no horizontal space.
    lv_style_set_width(&s.submenu_cursor, 0);
    lv_style_set_margin_right(&s.submenu_cursor, -3);

    set_item_pads(&s.var_item);
    lv_style_set_pad_column(&s.var_item, 3);

    // The editor class also gets var_item's pads of 3, 2 and 1. These equal negative margins grow
    // its box outward by exactly that padding, so its text stays where the row's text is.
    lv_style_set_pad_column(&s.var_item_editor, 4);
    lv_style_set_margin_hor(&s.var_item_editor, -3);
    lv_style_set_margin_top(&s.var_item_editor, -2);
    lv_style_set_margin_bottom(&s.var_item_editor, -1);

    lv_style_set_bg_opa(&s.timer_card, LV_OPA_COVER);
    lv_style_set_bg_color(&s.timer_card, lv_color_white());
    lv_style_set_pad_row(&s.timer_card, 8);
    lv_style_set_pad_ver(&s.timer_card, 4);
    // The translation moves the drawn card down 2 px without changing the layout.
    lv_style_set_translate_y(&s.timer_card, 2);
    lv_style_set_radius(&s.timer_card, 4);

    lv_style_set_pad_column(&s.title_card, 6);
    // Unlike the other styles, the title card uses a fixed 20 px font instead of one of the
    // theme's fonts.
    lv_style_set_text_font(&s.title_card, &lv_font_ark_regular_20);

    lv_style_set_translate_y(&s.title_card_label, 2);

    lv_style_set_margin_right(&s.slider_view, 4);
    lv_style_set_pad_row(&s.slider_view, 6);
    lv_style_set_layout(&s.slider_view, LV_LAYOUT_FLEX);
    // Reverse column flow places the first child lowest, with children centred across the column.
    lv_style_set_flex_flow(&s.slider_view, LV_FLEX_FLOW_COLUMN_REVERSE);
    lv_style_set_flex_main_place(&s.slider_view, LV_FLEX_ALIGN_START);
    lv_style_set_flex_cross_place(&s.slider_view, LV_FLEX_ALIGN_CENTER);

    lv_style_set_margin_hor(&s.slider_view_bar, 4);
    lv_style_set_margin_top(&s.slider_view_bar, -2);
    lv_style_set_radius(&s.slider_view_bar, 4);
    // A 12 px tall dark grey bar, pulled 2 px up and inset 4 px on each side.
    lv_style_set_height(&s.slider_view_bar, 12);
    lv_style_set_bg_opa(&s.slider_view_bar, LV_OPA_COVER);
    lv_style_set_bg_color(&s.slider_view_bar, lv_color_hex(0x444444));

    lv_style_set_pad_column(&s.slider_view_text_container, 3);
    lv_style_set_text_font(&s.slider_view_text_container, theme->font_normal);

    // A faint track at 20 % opacity under an opaque white fill, both with radius 3.
    lv_style_set_bg_opa(&s.progress_bar, LV_OPA_20);
    lv_style_set_radius(&s.progress_bar, 3);

    lv_style_set_bg_opa(&s.progress_bar_fill, LV_OPA_COVER);
    lv_style_set_bg_color(&s.progress_bar_fill, lv_color_white());
    lv_style_set_radius(&s.progress_bar_fill, 3);

    lv_style_set_radius(&s.qr_code_card, 4);
    lv_style_set_pad_all(&s.qr_code_card, 4);
    lv_style_set_bg_opa(&s.qr_code_card, LV_OPA_COVER);
    lv_style_set_bg_color(&s.qr_code_card, lv_color_white());

    lv_style_set_align(&s.status_view_icon, LV_ALIGN_CENTER);
    // The three status pieces are centred and offset vertically: icon at -15, header at 2, extra
    // text at 15.
    lv_style_set_y(&s.status_view_icon, -15);

    lv_style_set_align(&s.status_view_header, LV_ALIGN_CENTER);
    lv_style_set_y(&s.status_view_header, 2);
    lv_style_set_text_color(&s.status_view_header, lv_color_white());

    lv_style_set_align(&s.status_view_additional_text, LV_ALIGN_CENTER);
    lv_style_set_y(&s.status_view_additional_text, 15);
    lv_style_set_text_color(&s.status_view_additional_text, lv_color_hex(0xAAAAAA));
}

} // namespace

extern "C" lv_theme_t* lv_theme_back_alloc(lv_display_t* display) {
    // Allocates room for the whole BackTheme and registers apply as the theme's callback.
    lv_theme_t* theme = lv_theme_rules::alloc(sizeof(BackTheme), display, &lv_font_tiny5_8, &lv_font_ark_regular_10,
                                              &lv_font_ark_regular_10, apply);
    // Runs after alloc because init_styles reads the theme's fonts from the allocated theme.
    init_styles(reinterpret_cast<BackTheme*>(theme)->styles, theme);
    return theme;
}
