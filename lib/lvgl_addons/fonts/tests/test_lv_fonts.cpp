// The five bitmap fonts: line heights, base lines, character sets, and every glyph inside
// its line.

#include <vector>

#include <lv_fonts.h>

#include "lvgl_world.hpp"

using namespace lvgl_test;

namespace {

// This is an empty fixture, so that TEST_F runs these tests on LvglWorld.
class LvglFonts : public LvglWorld {};

// Holds one font's expected metrics and the code points it must and must not contain.
struct FontCase {
    const char* name;
    const lv_font_t* font;
    int32_t line_height;
    int32_t base_line;
    std::vector<uint32_t> characters;
    // These are code points that must have no glyph in this font.
    std::vector<uint32_t> absent;
};

// Both ends are included, then `more` is appended. For example, range('0', ':', {'h', 'm'}) gives
// 0 to 9, then ':' (0x3A, right after '9'), then 'h' and 'm': 13 code points.
std::vector<uint32_t> range(uint32_t first, uint32_t last, std::vector<uint32_t> more = {}) {
    std::vector<uint32_t> out;
    for(uint32_t c = first; c <= last; c++) out.push_back(c);
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

const std::vector<FontCase>& cases() {
    // The list is built once, on the first call, and kept for every later call.
    static const std::vector<FontCase> all = {
        {"tiny_6", &lv_font_tiny_6, 5, 1, range(0x20, 0x7F), {0x1F, 0x80, 0x221E, 0x25B6}},
        {"tiny5_8", &lv_font_tiny5_8, 7, 1, range(0x20, 0x7E, {0x221E, 0x25B6, 0x25B9, 0x25C3}), {0x7F, 0x25B7, 0xE9}},
        {"ark_regular_10", &lv_font_ark_regular_10, 10, 2, range(0x20, 0x7E, {0x25B6, 0x25B9, 0x25C3}), {0x7F, 0x221E}},
        {"ark_regular_20", &lv_font_ark_regular_20, 20, 4, range(0x20, 0x7E, {0x25B6, 0x25B9, 0x25C3}), {0x7F, 0x221E}},
        {"ark_numerals_regular_10",
         &lv_font_ark_numerals_regular_10,
         7,
         0,
         range('0', ':', {'h', 'm'}),
         {' ', '/', ';', 'a', 'g', 'H', 'M', 0x25B6}},
    };
    return all;
}

} // namespace

TEST_F(LvglFonts, MetricsCharacterSetsAndGlyphsInsideTheirLines) {
    in_task([] {
        for(const FontCase& c : cases()) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(lv_font_get_line_height(c.font), c.line_height);
            EXPECT_EQ(c.font->base_line, c.base_line);
            EXPECT_EQ(c.font->fallback, nullptr);
            EXPECT_EQ(c.font->kerning, 0);
            for(uint32_t letter : c.characters) {
                lv_font_glyph_dsc_t g;
                ASSERT_TRUE(lv_font_get_glyph_dsc(c.font, &g, letter, 0)) << std::hex << letter;
                EXPECT_EQ(g.bpp, 1);
                EXPECT_GT(g.adv_w, 0) << std::hex << letter;
                // Nothing below the line's bottom or above its top.
                EXPECT_GE(g.ofs_y, -c.base_line) << std::hex << letter;
                EXPECT_LE(g.ofs_y + g.box_h, c.line_height - c.base_line) << std::hex << letter;
                EXPECT_GE(g.ofs_x, 0) << std::hex << letter;
                // The ink may overhang the advance by one column.
                EXPECT_LE(g.ofs_x + g.box_w, g.adv_w + 1) << std::hex << letter;
                // Printable characters show something; the space shows nothing.
                if(letter == ' ') {
                    EXPECT_EQ(g.box_w * g.box_h, 0);
                } else if(letter != 0x7F) {
                    const uint8_t* bitmap = c.font->get_glyph_bitmap(&g);
                    int lit = 0;
                    // Bits are packed most significant first with no row padding, so bit i is bit
                    // 7 - i % 8 of byte i / 8.
                    for(int bit = 0; bit < g.box_w * g.box_h; bit++) lit += (bitmap[bit / 8] >> (7 - bit % 8)) & 1;
                    EXPECT_GT(lit, 0) << std::hex << letter;
                }
            }
            for(uint32_t letter : c.absent) {
                lv_font_glyph_dsc_t g;
                EXPECT_FALSE(lv_font_get_glyph_dsc(c.font, &g, letter, 0)) << std::hex << letter;
            }
        }
    });
}

TEST_F(LvglFonts, ArrowsAreDistinctGlyphs) {
    in_task([] {
        // "▶", "▹" and "◃" must not be one glyph drawn three times.
        for(const lv_font_t* font : {&lv_font_tiny5_8, &lv_font_ark_regular_10, &lv_font_ark_regular_20}) {
            std::vector<std::vector<uint8_t>> shapes;
            for(uint32_t letter : {0x25B6u, 0x25B9u, 0x25C3u}) {
                lv_font_glyph_dsc_t g;
                ASSERT_TRUE(lv_font_get_glyph_dsc(font, &g, letter, 0));
                const uint8_t* bitmap = font->get_glyph_bitmap(&g);
                std::vector<uint8_t> shape = {static_cast<uint8_t>(g.box_w), static_cast<uint8_t>(g.box_h)};
                // Width and height come before the bytes, so the same bits in a different box
                // still compare unequal. The byte count rounds up: for example, 5 x 7 = 35 bits
                // needs 5 bytes.
                shape.insert(shape.end(), bitmap, bitmap + (g.box_w * g.box_h + 7) / 8);
                shapes.push_back(shape);
            }
            EXPECT_NE(shapes[0], shapes[1]);
            EXPECT_NE(shapes[1], shapes[2]);
            EXPECT_NE(shapes[0], shapes[2]);
        }
        // UTF-8 text measures by its glyphs: "◃ 5 ▹" in the 5-pixel font.
        EXPECT_EQ(lv_text_get_width("\xE2\x97\x83"
                                    "5\xE2\x96\xB9",
                                    7, &lv_font_tiny5_8, 0),
                  lv_font_get_glyph_width(&lv_font_tiny5_8, 0x25C3, 0) + 5 +
                      lv_font_get_glyph_width(&lv_font_tiny5_8, 0x25B9, 0));
    });
}
