// What the displays show: pixels of rectangles, text and canvases, colour conversion,
// the order of the screens, and that a refresh redraws only what changed.

#include <set>
#include <utility>

#include <lv_fonts.h>

#include "lvgl_world.hpp"

using namespace lvgl_test;

namespace {

// The fixture adds nothing of its own. Each test builds its panels with make_panels, changes
// objects inside in_task and reads pixels after refresh. front is checked as a 72×16 RGB888 panel
// and back as a 160×80 L8 panel.
class LvglRender : public LvglWorld {};

using Pixels = std::set<std::pair<int32_t, int32_t>>;

// Where a glyph of `font` drawn with its line's top at (x, y) lights pixels.
Pixels glyph_pixels(const lv_font_t* font, uint32_t letter, int32_t x, int32_t y) {
    Pixels lit;
    lv_font_glyph_dsc_t g;
    // A letter the font lacks gives an empty set, which is why the label test asserts that its
    // expected set is not empty.
    if(!lv_font_get_glyph_dsc(font, &g, letter, 0)) return lit;
    const uint8_t* bitmap = font->get_glyph_bitmap(&g);
    // line_height minus base_line is the distance from the line's top down to the baseline.
    // Subtracting the box height and ofs_y then gives the box's top row. For example, line_height
    // 8, base_line 1, box_h 5, ofs_y 0 and y 3 put the top at 3+7-5 = 5, so the glyph covers rows
    // 5 to 9.
    const int32_t top = y + (font->line_height - font->base_line) - g.box_h - g.ofs_y;
    for(int32_t row = 0; row < g.box_h; row++) {
        for(int32_t col = 0; col < g.box_w; col++) {
            // The bitmap is read as one bit per pixel, rows packed back to back with no padding,
            // most significant bit first. With box_w 5, row 1, col 3 is bit 8, which is byte 1
            // under mask 0x80.
            const uint32_t bit = static_cast<uint32_t>(row * g.box_w + col);
            if(bitmap[bit / 8] & (0x80 >> (bit % 8))) lit.insert({x + g.ofs_x + col, top + row});
        }
    }
    return lit;
}

// Both corners of `within` are inclusive, so {0, 0, 71, 15} covers all 72×16 pixels. A pixel
// counts as lit when any of its px_size bytes is non-zero.
Pixels lit_pixels(const Panel& panel, const lv_area_t& within) {
    Pixels lit;
    for(int32_t y = within.y1; y <= within.y2; y++) {
        for(int32_t x = within.x1; x <= within.x2; x++) {
            bool on = false;
            for(uint32_t i = 0; i < panel.px_size; i++) on |= panel.px(x, y)[i] != 0;
            if(on) lit.insert({x, y});
        }
    }
    return lit;
}

lv_obj_t* plain_box(lv_obj_t* parent, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_set_pos(obj, x, y);
    lv_obj_set_size(obj, w, h);
    lv_obj_set_style_bg_color(obj, lv_color_hex(color), 0);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
    return obj;
}

// Both corners are inclusive: (3, 2)–(7, 5) is the 5×4 box placed at (3, 2).
bool inside(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return x >= x1 && x <= x2 && y >= y1 && y <= y2;
}

} // namespace

TEST_F(LvglRender, RectangleCoversExactlyItsPixelsInBothFormats) {
    make_panels();
    in_task([] {
        // A null display means the default one, which this test reads back as front.
        plain_box(lv_display_get_screen_active(nullptr), 3, 2, 5, 4, 0x123456);
        // The display after the default is the one read back as back.
        lv_obj_t* bordered = plain_box(lv_display_get_screen_active(lv_display_get_next(lv_display_get_default())), 3,
                                       2, 6, 5, 0x0000FF);
        lv_obj_set_style_border_width(bordered, 1, 0);
        lv_obj_set_style_border_color(bordered, lv_color_white(), 0);
    });
    refresh();
    for(int32_t y = 0; y < 16; y++) {
        for(int32_t x = 0; x < 72; x++) {
            EXPECT_EQ(front.rgb(x, y), inside(x, y, 3, 2, 7, 5) ? 0x123456u : 0u) << x << "," << y;
        }
    }
    // Memory order of RGB888: blue, green, red.
    EXPECT_EQ(front.px(3, 2)[0], 0x56);
    EXPECT_EQ(front.px(3, 2)[2], 0x12);
    for(int32_t y = 0; y < 80; y++) {
        for(int32_t x = 0; x < 160; x++) {
            // The 1-pixel white border takes the outer ring of x 3..8, y 2..6, which is 255 on L8.
            // The blue inside, x 4..7, y 3..5, greys to 27, the value ColoursBecomeGreyLevelsOnL8
            // expects for 0x0000FF.
            const uint8_t expected = inside(x, y, 4, 3, 7, 5) ? 27 : (inside(x, y, 3, 2, 8, 6) ? 255 : 0);
            EXPECT_EQ(back.grey(x, y), expected) << x << "," << y;
        }
    }
}

TEST_F(LvglRender, RoundedCornersLeaveTheirCornerPixels) {
    make_panels();
    in_task([] {
        lv_obj_t* box = plain_box(lv_display_get_screen_active(nullptr), 0, 0, 10, 10, 0xFFFFFF);
        lv_obj_set_style_radius(box, 4, 0);
    });
    refresh();
    // Rows from the top edge lose 2, 1, 0 pixels at each side; the bottom mirrors the top.
    const int32_t inset[10] = {2, 1, 0, 0, 0, 0, 0, 0, 1, 2};
    for(int32_t y = 0; y < 10; y++) {
        for(int32_t x = 0; x < 10; x++) {
            // Row y is lit from inset[y] to 9 - inset[y]; row 0, for instance, runs from x 2 to x
            // 7.
            const bool on = x >= inset[y] && x <= 9 - inset[y];
            EXPECT_EQ(front.rgb(x, y), on ? 0xFFFFFFu : 0u) << x << "," << y;
        }
    }
}

TEST_F(LvglRender, ColoursBecomeGreyLevelsOnL8) {
    struct Case {
        uint32_t color;
        lv_opa_t opa;
        uint8_t grey;
    };
    // Pure red, green and blue give 76, 150 and 27. White at LV_OPA_50 and LV_OPA_20 over the
    // unlit panel gives 127 and 51.
    const Case cases[] = {
        {0xFFFFFF, LV_OPA_COVER, 255}, {0x000000, LV_OPA_COVER, 0},  {0xAAAAAA, LV_OPA_COVER, 170},
        {0x666666, LV_OPA_COVER, 102}, {0xFF0000, LV_OPA_COVER, 76}, {0x00FF00, LV_OPA_COVER, 150},
        {0x0000FF, LV_OPA_COVER, 27},  {0xFFFFFF, LV_OPA_50, 127},   {0xFFFFFF, LV_OPA_20, 51},
    };
    make_panels();
    lv_obj_t* box = nullptr;
    // One box filling the whole 160×80 panel is restyled for each case. Reading its opposite
    // corners, (0, 0) and (159, 79), checks the fill reaches both ends.
    in_task([&] { box = plain_box(lv_display_get_screen_active(back.disp), 0, 0, 160, 80, 0); });
    for(const Case& c : cases) {
        in_task([&] {
            lv_obj_set_style_bg_color(box, lv_color_hex(c.color), 0);
            lv_obj_set_style_bg_opa(box, c.opa, 0);
        });
        refresh();
        EXPECT_EQ(back.grey(0, 0), c.grey) << std::hex << c.color << " opa " << std::dec << int{c.opa};
        EXPECT_EQ(back.grey(159, 79), c.grey);
    }
}

TEST_F(LvglRender, LabelGlyphsSitOnTheFontsLines) {
    make_panels();
    in_task([] {
        lv_obj_t* label = lv_label_create(lv_display_get_screen_active(nullptr));
        lv_label_set_text(label, "Hg");
        lv_obj_set_pos(label, 10, 3);
        lv_obj_set_style_text_font(label, &lv_font_tiny5_8, 0);
        lv_obj_set_style_text_color(label, lv_color_white(), 0);
    });
    refresh();
    Pixels expected;
    in_task([&] {
        expected = glyph_pixels(&lv_font_tiny5_8, 'H', 10, 3);
        // The 'g' starts where the 'H' advances to. Passing 0 as the next letter leaves kerning
        // out of the width.
        const int32_t advance = lv_font_get_glyph_width(&lv_font_tiny5_8, 'H', 0);
        for(auto p : glyph_pixels(&lv_font_tiny5_8, 'g', 10 + advance, 3)) expected.insert(p);
    });
    ASSERT_FALSE(expected.empty());
    // Comparing every lit pixel of the panel, not just the expected ones, also catches stray
    // pixels outside the glyphs.
    EXPECT_EQ(lit_pixels(front, {0, 0, 71, 15}), expected);
    for(auto [x, y] : expected) EXPECT_EQ(front.rgb(x, y), 0xFFFFFFu);
}

TEST_F(LvglRender, LabelsBreakLinesAtTheirWidth) {
    make_panels();
    lv_obj_t* fixed = nullptr;
    lv_obj_t* loose = nullptr;
    lv_obj_t* long_word = nullptr;
    in_task([&] {
        lv_obj_t* scr = lv_display_get_screen_active(back.disp);
        fixed = lv_label_create(scr);
        lv_obj_set_style_text_font(fixed, &lv_font_ark_regular_10, 0);
        lv_label_set_text(fixed, "aaa bbb ccc ddd");
        lv_obj_set_width(fixed, 40);
        loose = lv_label_create(scr);
        lv_obj_set_style_text_font(loose, &lv_font_ark_regular_10, 0);
        lv_label_set_text(loose, "aaa bbb ccc ddd");
        long_word = lv_label_create(scr);
        lv_obj_set_style_text_font(long_word, &lv_font_ark_regular_10, 0);
        lv_label_set_text(long_word, "abcdefghij");
        lv_obj_set_width(long_word, 30);
    });
    in_task([&] {
        // 6 pixels a letter: "aaa bbb" (42) passes 40, so every word takes a line.
        EXPECT_EQ(lv_obj_get_height(fixed), 40);
        EXPECT_EQ(lv_obj_get_width(fixed), 40);
        // Without a set width the label takes its text's width: 15 characters at 6 pixels each is
        // 90, on one 10-pixel line.
        EXPECT_EQ(lv_obj_get_width(loose), 90);
        EXPECT_EQ(lv_obj_get_height(loose), 10);
        // A word longer than the line is cut where the line ends: 5 letters a line.
        EXPECT_EQ(lv_obj_get_height(long_word), 20);
        lv_point_t size;
        // Letter spacing is 0 and line spacing 2. The two lines are 10 + 2 + 10 = 22 high, and the
        // wider line, "aaa bbb", is 7 × 6 = 42 wide.
        lv_text_get_size(&size, "aaa bbb\nccc", &lv_font_ark_regular_10, 0, 2, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
        EXPECT_EQ(size.x, 42);
        EXPECT_EQ(size.y, 22);
    });
}

TEST_F(LvglRender, ScreensAreDrawnBottomLayerFirstSystemLayerLast) {
    make_panels();
    in_task([] {
        // The boxes step 10 pixels to the right and overlap: the screen covers 10..29, the top
        // layer 20..39, the system layer 30..49. Each probe below lands where one layer is the
        // topmost.
        plain_box(lv_layer_bottom(), 0, 0, 72, 16, 0x0000FF);
        plain_box(lv_screen_active(), 10, 0, 20, 16, 0x00FF00);
        plain_box(lv_layer_top(), 20, 0, 20, 16, 0xFF0000);
        plain_box(lv_layer_sys(), 30, 0, 20, 16, 0xFFFFFF);
    });
    refresh();
    EXPECT_EQ(front.rgb(5, 5), 0x0000FFu);
    EXPECT_EQ(front.rgb(15, 5), 0x00FF00u);
    EXPECT_EQ(front.rgb(25, 5), 0xFF0000u);
    EXPECT_EQ(front.rgb(35, 5), 0xFFFFFFu);
    EXPECT_EQ(front.rgb(45, 5), 0xFFFFFFu);
    // x 60 lies beyond every box but the bottom layer's full-width one.
    EXPECT_EQ(front.rgb(60, 5), 0x0000FFu);
    // An opaque screen hides the bottom layer.
    in_task([] {
        lv_obj_set_style_bg_color(lv_screen_active(), lv_color_hex(0x202020), 0);
        lv_obj_set_style_bg_opa(lv_screen_active(), LV_OPA_COVER, 0);
    });
    refresh();
    EXPECT_EQ(front.rgb(5, 5), 0x202020u);
    EXPECT_EQ(front.rgb(60, 5), 0x202020u);
}

TEST_F(LvglRender, ARefreshRedrawsOnlyWhatChanged) {
    make_panels();
    lv_obj_t* first = nullptr;
    lv_obj_t* second = nullptr;
    in_task([&] {
        lv_obj_t* scr = lv_display_get_screen_active(back.disp);
        first = lv_label_create(scr);
        lv_label_set_text(first, "first");
        lv_obj_set_style_text_color(first, lv_color_white(), 0);
        second = lv_label_create(scr);
        lv_label_set_text(second, "second");
        lv_obj_set_pos(second, 0, 40);
        lv_obj_set_style_text_color(second, lv_color_white(), 0);
    });
    refresh();
    // The first refresh hands over the whole back panel as a single 160×80 area.
    ASSERT_EQ(back.flushed.size(), 1u);
    EXPECT_EQ(lv_area_get_size(&back.flushed[0]), 160u * 80u);
    // The second label's rows, 40..79, are recorded so the later partial redraw can be shown to
    // leave them alone.
    const Pixels second_before = lit_pixels(back, {0, 40, 159, 79});
    ASSERT_FALSE(second_before.empty());

    // Nothing changed: nothing is drawn or handed over.
    refresh();
    EXPECT_TRUE(back.flushed.empty());
    EXPECT_TRUE(front.flushed.empty());

    // A marker outside the first label must survive its change.
    back.buf[79 * 160 + 159] = 0x55;
    lv_area_t before{}, after{};
    in_task([&] {
        lv_obj_get_coords(first, &before);
        lv_label_set_text(first, "first line, longer");
        lv_obj_get_coords(first, &after);
    });
    refresh();
    lv_area_t both;
    // The text can grow or shrink the label, so both its old and new coordinates may need
    // redrawing. Every flushed area must lie within their union.
    lv_area_join(&both, &before, &after);
    ASSERT_FALSE(back.flushed.empty());
    for(const lv_area_t& a : back.flushed) EXPECT_TRUE(lv_area_is_in(&a, &both, 0));
    EXPECT_TRUE(front.flushed.empty());
    EXPECT_EQ(back.buf[79 * 160 + 159], 0x55);
    // Row 79 is left out so the marker pixel is not counted as lit.
    EXPECT_EQ(lit_pixels(back, {0, 40, 159, 78}), second_before);
    EXPECT_GT(lit_pixels(back, after).size(), 0u);
}

TEST_F(LvglRender, CanvasLayerDrawsRectanglesAndTextIntoItsBuffer) {
    make_panels();
    lv_obj_t* canvas = nullptr;
    lv_draw_buf_t* buf = nullptr;
    in_task([&] {
        canvas = lv_canvas_create(lv_screen_active());
        // The buffer has the front panel's size and format, and the canvas sits at the origin of
        // the default display's screen. That is why the refreshed front pixels can be compared one
        // to one.
        buf = lv_draw_buf_create(72, 16, LV_COLOR_FORMAT_RGB888, 0);
        lv_canvas_set_draw_buf(canvas, buf);
        lv_layer_t layer;
        lv_canvas_init_layer(canvas, &layer);
        lv_draw_rect_dsc_t filled;
        // Zeroing the descriptor leaves every field not set below at 0.
        lv_memzero(&filled, sizeof(filled));
        filled.bg_color = lv_color_hex(0x008C14);
        filled.bg_opa = LV_OPA_COVER;
        filled.border_color = lv_color_hex(0x008C14);
        filled.border_width = 1;
        filled.border_opa = LV_OPA_COVER;
        filled.border_side = LV_BORDER_SIDE_FULL;
        filled.opa = LV_OPA_COVER;
        const lv_area_t bar = {1, 8, 5, 13};
        lv_draw_rect(&layer, &filled, &bar);
        lv_draw_rect_dsc_t framed = filled;
        // A transparent background leaves only the 1-pixel white ring: x 60..64, y 2..6 minus x
        // 61..63, y 3..5.
        framed.bg_opa = LV_OPA_TRANSP;
        framed.border_color = lv_color_white();
        const lv_area_t frame = {60, 2, 64, 6};
        lv_draw_rect(&layer, &framed, &frame);
        static const char text[] = "7%";
        lv_draw_label_dsc_t label;
        lv_memzero(&label, sizeof(label));
        label.text = text;
        label.text_length = 2;
        label.font = &lv_font_tiny5_8;
        label.color = lv_color_white();
        label.opa = LV_OPA_COVER;
        label.ofs_x = 16;
        label.ofs_y = 0;
        const lv_area_t area = {16, 0, 71, 15};
        lv_draw_label(&layer, &label, &area);
        // lv_draw_rect and lv_draw_label only queue tasks on the layer. lv_canvas_finish_layer
        // runs them into the buffer and empties the list.
        EXPECT_NE(layer.draw_task_head, nullptr);
        lv_canvas_finish_layer(canvas, &layer);
        EXPECT_EQ(layer.draw_task_head, nullptr);
        EXPECT_EQ(lv_obj_get_width(canvas), 72);
        EXPECT_EQ(lv_obj_get_height(canvas), 16);
    });
    refresh();
    Pixels text;
    in_task([&] {
        text = glyph_pixels(&lv_font_tiny5_8, '7', 32, 0);
        for(auto p : glyph_pixels(&lv_font_tiny5_8, '%', 32 + lv_font_get_glyph_width(&lv_font_tiny5_8, '7', 0), 0)) {
            text.insert(p);
        }
    });
    for(int32_t y = 0; y < 16; y++) {
        for(int32_t x = 0; x < 72; x++) {
            uint32_t expected = 0;
            if(inside(x, y, 1, 8, 5, 13)) expected = 0x008C14;
            // Later assignments win: the text overrides the rectangles where they meet.
            if(inside(x, y, 60, 2, 64, 6) && !inside(x, y, 61, 3, 63, 5)) expected = 0xFFFFFF;
            if(text.count({x, y})) expected = 0xFFFFFF;
            EXPECT_EQ(front.rgb(x, y), expected) << x << "," << y;
        }
    }
    // The text's first lit column: twice the offset, as the area and the offset both count.
    EXPECT_EQ(text.begin()->first, 32);
    in_task([&] {
        // The canvas is deleted before its buffer is destroyed, so it never refers to a freed
        // buffer.
        lv_obj_delete(canvas);
        lv_draw_buf_destroy(buf);
    });
}

TEST_F(LvglRender, ScrollbarShowsWhereTheContentIsScrolled) {
    make_panels();
    lv_obj_t* box = nullptr;
    in_task([&] {
        box = lv_obj_create(lv_display_get_screen_active(back.disp));
        lv_obj_set_size(box, 50, 40);
        // A scrollbar 3 wide on a 50-wide box occupies columns 47..49, the columns the loop below
        // expects to be white.
        lv_obj_set_style_width(box, 3, LV_PART_SCROLLBAR);
        lv_obj_set_style_bg_color(box, lv_color_white(), LV_PART_SCROLLBAR);
        lv_obj_set_style_bg_opa(box, LV_OPA_COVER, LV_PART_SCROLLBAR);
        lv_obj_t* tall = lv_obj_create(box);
        lv_obj_set_size(tall, 10, 160);
    });
    refresh();
    // A 40-pixel view on 160 pixels of content: a 10-pixel thumb at the top, 3 wide.
    for(int32_t y = 0; y < 40; y++) {
        for(int32_t x = 44; x < 50; x++) {
            EXPECT_EQ(back.grey(x, y), (x >= 47 && y < 10) ? 255 : 0) << x << "," << y;
        }
    }
    in_task([&] {
        // A negative dy moves the content up, so the scroll position reads 60. Content 160 high in
        // a 40-high view can scroll at most 120.
        lv_obj_scroll_by_bounded(box, 0, -60, LV_ANIM_OFF);
        EXPECT_EQ(lv_obj_get_scroll_y(box), 60);
    });
    refresh();
    // 60 of 120 scrolled: the thumb in the middle of the 30 pixels it can move.
    EXPECT_EQ(back.grey(48, 14), 0);
    EXPECT_EQ(back.grey(48, 15), 255);
    EXPECT_EQ(back.grey(48, 24), 255);
    EXPECT_EQ(back.grey(48, 25), 0);
}
