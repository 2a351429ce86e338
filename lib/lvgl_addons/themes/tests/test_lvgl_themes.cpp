// The two themes as the GUI's screens meet them: what a new object of each class looks like
// on the front and the back display.

#include <string>

#include <lv_themes.h>

#include "lvgl_world.hpp"

using namespace lvgl_test;

namespace {

// Each test starts with both panels made and both themes set, so every object created in a test
// body passes through its display's apply callback.
class LvglThemes : public LvglWorld {
protected:
    void SetUp() override {
        LvglWorld::SetUp();
        make_panels();
        in_task([this] {
            // The themes are set after make_panels creates the displays they are allocated for.
            lv_display_set_theme(front.disp, lv_theme_front_alloc(front.disp));
            lv_display_set_theme(back.disp, lv_theme_back_alloc(back.disp));
        });
    }
};

extern "C" const lv_obj_class_t* theme_test_class(const char* name);
extern "C" const lv_font_t* theme_test_font(const char* name);

// Creation in LVGL's two steps: create_obj allocates the object, and init_obj runs the
// constructors and applies the display's theme.
lv_obj_t* make(const char* class_name, lv_obj_t* parent) {
    const lv_obj_class_t* class_p = theme_test_class(class_name);
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// lv_color_to_u32 puts alpha in the top byte; masking it leaves 0xRRGGBB, so white compares as
// 0xFFFFFF.
uint32_t rgb(lv_color_t c) {
    return lv_color_to_u32(c) & 0xFFFFFF;
}

} // namespace

TEST_F(LvglThemes, LabelWidgetOnTheFrontShowsWhiteTinyText) {
    in_task([this] {
        lv_obj_t* widget = make("widget", lv_display_get_screen_active(front.disp));
        lv_obj_t* label = make("widget-label", widget);
        // The widget pass gives the normal font, the label pass the white of `focused`.
        EXPECT_EQ(lv_obj_get_style_text_font(label, LV_PART_MAIN), theme_test_font("tiny5_8"));
        EXPECT_EQ(rgb(lv_obj_get_style_text_color(label, LV_PART_MAIN)), 0xFFFFFFu);
        // An LVGL label inside it inherits both.
        lv_obj_t* inner = lv_label_create(label);
        EXPECT_EQ(lv_obj_get_style_text_font(inner, LV_PART_MAIN), theme_test_font("tiny5_8"));
        EXPECT_EQ(rgb(lv_obj_get_style_text_color(inner, LV_PART_MAIN)), 0xFFFFFFu);
        // The front table has no row for lv_label_class, so the inner label gets no styles and
        // both values come by inheritance from its parents.
        EXPECT_EQ(inner->style_cnt, 0u);

        lv_obj_t* back_label = make("widget-label", lv_display_get_screen_active(back.disp));
        EXPECT_EQ(lv_obj_get_style_text_font(back_label, LV_PART_MAIN), theme_test_font("ark_regular_10"));
        EXPECT_EQ(rgb(lv_obj_get_style_text_color(back_label, LV_PART_MAIN)), 0xFFFFFFu);
        // The back theme gives the label a 3-pixel scrollbar.
        EXPECT_EQ(lv_obj_get_style_width(back_label, LV_PART_SCROLLBAR), 3);
    });
}

// Neither theme has a row for these classes, so each object carries no style, and with the screen
// unpadded each sits at (0, 0).
TEST_F(LvglThemes, CanvasesAndLayoutsGetNoStyle) {
    in_task([this] {
        for(lv_display_t* disp : {front.disp, back.disp}) {
            lv_obj_t* scr = lv_display_get_screen_active(disp);
            for(const char* c :
                {"widget-canvas", "widget-flex-layout", "label", "image", "canvas", "var-item-cursor"}) {
                // var-item-cursor is checked only on the front.
                if(std::string(c) == "var-item-cursor" && disp == back.disp) continue;
                lv_obj_t* obj = make(c, scr);
                EXPECT_EQ(obj->style_cnt, 0u) << c;
                // No padding: a canvas sits at its parent's top-left corner.
                EXPECT_EQ(lv_obj_get_x(obj), 0);
                EXPECT_EQ(lv_obj_get_y(obj), 0);
            }
        }
    });
}

TEST_F(LvglThemes, ScreensAreOpaqueBlackAndThemesNameTheirFonts) {
    in_task([this] {
        for(lv_display_t* disp : {front.disp, back.disp}) {
            lv_obj_t* scr = lv_display_get_screen_active(disp);
            EXPECT_EQ(lv_obj_get_style_bg_opa(scr, LV_PART_MAIN), LV_OPA_COVER);
            EXPECT_EQ(rgb(lv_obj_get_style_bg_color(scr, LV_PART_MAIN)), 0u);
            // The screen's scrollbar width comes from the scrollbar style: 0 on the front, 3 on
            // the back.
            EXPECT_EQ(lv_obj_get_style_width(scr, LV_PART_SCROLLBAR), disp == front.disp ? 0 : 3);
            // The layers stay transparent.
            EXPECT_EQ(lv_obj_get_style_bg_opa(lv_display_get_layer_top(disp), LV_PART_MAIN), LV_OPA_TRANSP);
        }
        lv_obj_t* on_front = lv_obj_create(lv_display_get_screen_active(front.disp));
        lv_obj_t* on_back = lv_obj_create(lv_display_get_screen_active(back.disp));
        EXPECT_EQ(lv_theme_get_font_normal(on_front), theme_test_font("tiny5_8"));
        EXPECT_EQ(lv_theme_get_font_small(on_front), theme_test_font("tiny_6"));
        EXPECT_EQ(lv_theme_get_font_large(on_front), theme_test_font("ark_numerals_regular_10"));
        EXPECT_EQ(lv_theme_get_font_normal(on_back), theme_test_font("ark_regular_10"));
        EXPECT_EQ(lv_theme_get_font_small(on_back), theme_test_font("tiny5_8"));
        EXPECT_EQ(lv_theme_get_font_large(on_back), theme_test_font("ark_regular_10"));
        // lv_theme_get_from_obj gives the theme of the object's display.
        lv_theme_t* th = lv_theme_get_from_obj(on_back);
        EXPECT_EQ(th->disp, back.disp);
        // parent is null because alloc zero-fills the record and never sets it.
        EXPECT_EQ(th->parent, nullptr);
        // A plain object on the back: grey text in the normal font and a 3-pixel white scrollbar.
        EXPECT_EQ(rgb(lv_obj_get_style_text_color(on_back, LV_PART_MAIN)), 0xAAAAAAu);
        EXPECT_EQ(lv_obj_get_style_text_font(on_back, LV_PART_MAIN), theme_test_font("ark_regular_10"));
        EXPECT_EQ(rgb(lv_obj_get_style_bg_color(on_back, LV_PART_SCROLLBAR)), 0xFFFFFFu);
        EXPECT_EQ(lv_obj_get_style_width(on_back, LV_PART_SCROLLBAR), 3);
    });
}

TEST_F(LvglThemes, ListClassesTakeTheirRowsInOrder) {
    in_task([this] {
        lv_obj_t* fscr = lv_display_get_screen_active(front.disp);
        lv_obj_t* bscr = lv_display_get_screen_active(back.disp);

        // Front menu icon: hidden until focused, then opaque with its margin.
        lv_obj_t* icon = make("menu-icon", fscr);
        // Before focus only the kMain rows count: transparent sets image opacity to 0, and
        // margin_right adds the 2-pixel margin.
        EXPECT_EQ(lv_obj_get_style_image_opa(icon, LV_PART_MAIN), LV_OPA_TRANSP);
        EXPECT_EQ(lv_obj_get_style_margin_right(icon, LV_PART_MAIN), 2);
        lv_obj_add_state(icon, LV_STATE_FOCUSED);
        // Once the icon is focused, the menu_icon style under kFocused outranks transparent and
        // restores full image opacity.
        EXPECT_EQ(lv_obj_get_style_image_opa(icon, LV_PART_MAIN), LV_OPA_COVER);

        // Front menu sub-label: its own max width, transparent text until focused.
        lv_obj_t* sub = make("menu-sublabel", fscr);
        EXPECT_EQ(lv_obj_get_style_max_width(sub, LV_PART_MAIN), 26);
        // transparent hides the text until the focused style, added under kFocused, restores it.
        EXPECT_EQ(lv_obj_get_style_text_opa(sub, LV_PART_MAIN), LV_OPA_TRANSP);
        lv_obj_add_state(sub, LV_STATE_FOCUSED);
        EXPECT_EQ(lv_obj_get_style_text_opa(sub, LV_PART_MAIN), LV_OPA_COVER);

        // Lists snap to the centre on the front; the back's menus get their padding.
        for(const char* c : {"widget-menu", "widget-submenu", "widget-var-item-list"}) {
            // On the front these three classes are in the snapping list; the back does not snap
            // them.
            EXPECT_EQ(lv_obj_get_scroll_snap_y(make(c, fscr)), LV_SCROLL_SNAP_CENTER) << c;
            lv_obj_t* list = make(c, bscr);
            EXPECT_EQ(lv_obj_get_scroll_snap_y(list), LV_SCROLL_SNAP_NONE);
            EXPECT_EQ(lv_obj_get_style_pad_right(list, LV_PART_MAIN), 8) << c;
        }

        // Back menu item: inverted when focused, rounded, its children centred across.
        lv_obj_t* item = make("menu-item", bscr);
        EXPECT_EQ(lv_obj_get_style_radius(item, LV_PART_MAIN), 4);
        EXPECT_EQ(lv_obj_get_style_pad_left(item, LV_PART_MAIN), 3);
        EXPECT_EQ(lv_obj_get_style_flex_cross_place(item, LV_PART_MAIN), LV_FLEX_ALIGN_CENTER);
        EXPECT_EQ(lv_obj_get_style_bg_opa(item, LV_PART_MAIN), LV_OPA_TRANSP);
        lv_obj_add_state(item, LV_STATE_FOCUSED);
        EXPECT_EQ(lv_obj_get_style_bg_opa(item, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(rgb(lv_obj_get_style_text_color(item, LV_PART_MAIN)), 0u);

        // Back variable-item editor: inverted only while edited; arrows grey out when disabled.
        lv_obj_t* editor = make("var-item-editor", bscr);
        EXPECT_EQ(lv_obj_get_style_margin_left(editor, LV_PART_MAIN), -3);
        EXPECT_EQ(lv_obj_get_style_pad_column(editor, LV_PART_MAIN), 4);
        lv_obj_add_state(editor, LV_STATE_FOCUSED);
        // Focus alone leaves the editor's background clear; only LV_STATE_EDITED fills it.
        EXPECT_EQ(lv_obj_get_style_bg_opa(editor, LV_PART_MAIN), LV_OPA_TRANSP);
        lv_obj_add_state(editor, LV_STATE_EDITED);
        EXPECT_EQ(lv_obj_get_style_bg_opa(editor, LV_PART_MAIN), LV_OPA_COVER);
        lv_obj_t* arrow = make("var-item-arrow", bscr);
        EXPECT_EQ(lv_obj_get_style_text_font(arrow, LV_PART_MAIN), theme_test_font("tiny5_8"));
        lv_obj_add_state(arrow, LV_STATE_DISABLED);
        EXPECT_EQ(rgb(lv_obj_get_style_text_color(arrow, LV_PART_MAIN)), 0xAAAAAAu);

        // A bar: its indicator in the focused style.
        lv_obj_t* bar = lv_bar_create(bscr);
        // The indicator part takes the white of the focused style, while the main part keeps the
        // grey of normal.
        EXPECT_EQ(rgb(lv_obj_get_style_text_color(bar, LV_PART_INDICATOR)), 0xFFFFFFu);
        EXPECT_EQ(rgb(lv_obj_get_style_text_color(bar, LV_PART_MAIN)), 0xAAAAAAu);
    });
}

TEST_F(LvglThemes, BackLabelRendersWhiteOnBlack) {
    in_task([this] {
        lv_obj_t* root = lv_obj_create(lv_display_get_screen_active(back.disp));
        lv_obj_set_size(root, 148, 80);
        // With scrolling off, no white scrollbar can add pixels besides the text.
        lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_t* label = make("widget-label", root);
        lv_obj_t* text = lv_label_create(label);
        lv_label_set_text(text, "Updater is starting...");
    });
    // Renders outside in_task; the pixels are then read from the back panel's byte buffer.
    refresh();
    int white = 0, other = 0;
    // Each byte must be pure black or pure white: more than 30 white bytes show the text was
    // drawn, and any other value fails the test.
    for(uint8_t px : back.buf) {
        if(px == 255)
            white++;
        else if(px != 0)
            other++;
    }
    EXPECT_GT(white, 30);
    EXPECT_EQ(other, 0);
}
