// Bitmap fonts (the text format of the font script) and text measurement.

#include <string.h>

#include "lv_internal.h"

// The system's default font comes with the fonts library; a build without it has none.
extern "C" const lv_font_t lv_font_ark_regular_10 __attribute__((weak));

namespace {

// Characters after which a line may wrap; only ASCII letters are looked up here.
constexpr const char* kBreakChars = " ,.;:-_)]}";

// Searches the character maps in order and returns the glyph id from the first map holding letter.
// It returns 0 when none does, and callers take 0 as not found.
int32_t find_glyph(const lv_font_fmt_txt_dsc_t* fdsc, uint32_t letter) {
    for(uint16_t i = 0; i < fdsc->cmap_num; i++) {
        const lv_font_fmt_txt_cmap_t& cmap = fdsc->cmaps[i];
        if(letter < cmap.range_start) continue;
        // rcp is the letter's offset into the map's range. Letters below range_start were skipped
        // above, so this cannot wrap.
        const uint32_t rcp = letter - cmap.range_start;
        if(rcp >= cmap.range_length) continue;
        switch(cmap.type) {
        case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY:
            // In this format the glyph ids follow the range consecutively.
            return cmap.glyph_id_start + rcp;
        case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL:
            return cmap.glyph_id_start + static_cast<const uint8_t*>(cmap.glyph_id_ofs_list)[rcp];
        case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY:
        case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL: {
            // Sparse maps keep sorted offsets in unicode_list, and the binary search finds the
            // first entry not below rcp. Example: list {0, 5, 9} with rcp 5 ends at lo 1, so a
            // tiny map returns glyph_id_start + 1.
            uint16_t lo = 0, hi = cmap.list_length;
            while(lo < hi) {
                const uint16_t mid = static_cast<uint16_t>((lo + hi) / 2);
                if(cmap.unicode_list[mid] < rcp)
                    lo = static_cast<uint16_t>(mid + 1);
                else
                    hi = mid;
            }
            // A miss moves on to the next map rather than failing.
            if(lo >= cmap.list_length || cmap.unicode_list[lo] != rcp) continue;
            if(cmap.type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY) return cmap.glyph_id_start + lo;
            return cmap.glyph_id_start + static_cast<const uint16_t*>(cmap.glyph_id_ofs_list)[lo];
        }
        }
    }
    return 0;
}

bool is_break_char(uint32_t letter) {
    // Letter 0 is excluded because strchr would match the string's terminator.
    return letter < 0x80 && letter != 0 && strchr(kBreakChars, static_cast<int>(letter)) != nullptr;
}

int32_t glyph_width(const lv_font_t* font, uint32_t letter, uint32_t next) {
    return lv_font_get_glyph_width(font, letter, next);
}

} // namespace

extern "C" {

const lv_font_t* lv_font_get_default(void) {
    return &lv_font_ark_regular_10;
}

// Clears the output, then walks the fallback chain. The first font whose callback accepts letter
// is recorded as resolved_font, and bitmap lookups later use it.
bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter, uint32_t letter_next) {
    *dsc_out = lv_font_glyph_dsc_t{};
    for(const lv_font_t* f = font; f; f = f->fallback) {
        if(f->get_glyph_dsc && f->get_glyph_dsc(f, dsc_out, letter, letter_next)) {
            dsc_out->resolved_font = f;
            return true;
        }
    }
    return false;
}

uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next) {
    lv_font_glyph_dsc_t g;
    return lv_font_get_glyph_dsc(font, &g, letter, letter_next) ? g.adv_w : 0;
}

int32_t lv_font_get_line_height(const lv_font_t* font) {
    return font ? font->line_height : 0;
}

bool lv_font_fmt_txt_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter,
                                   uint32_t letter_next) {
    (void)letter_next;
    const auto* fdsc = static_cast<const lv_font_fmt_txt_dsc_t*>(font->dsc);
    const int32_t gid = find_glyph(fdsc, letter);
    if(gid == 0) return false;
    const lv_font_fmt_txt_glyph_dsc_t& g = fdsc->glyph_dsc[gid];
    dsc_out->resolved_font = font;
    // The stored advance is divided by 16, rounded to nearest: 120 gives 8, 119 gives 7.
    dsc_out->adv_w = static_cast<uint16_t>((g.adv_w + 8u) >> 4);
    dsc_out->box_w = g.box_w;
    dsc_out->box_h = g.box_h;
    dsc_out->ofs_x = g.ofs_x;
    dsc_out->ofs_y = g.ofs_y;
    dsc_out->gid_index = static_cast<uint32_t>(gid);
    dsc_out->bpp = static_cast<uint8_t>(fdsc->bpp);
    return true;
}

const uint8_t* lv_font_fmt_txt_get_glyph_bitmap(const lv_font_glyph_dsc_t* dsc) {
    const auto* fdsc = static_cast<const lv_font_fmt_txt_dsc_t*>(dsc->resolved_font->dsc);
    // Indexes the resolved font's own tables, so a glyph found in a fallback font reads that
    // font's bitmap.
    return fdsc->glyph_bitmap + fdsc->glyph_dsc[dsc->gid_index].bitmap_index;
}

// Decodes one UTF-8 character at *i and moves *i past it. Example: bytes C3 A9 give a lead value
// of 3, then (3 << 6) | 0x29 = 0xE9, and *i advances by 2.
uint32_t lv_text_utf8_next(const char* txt, uint32_t* i) {
    const auto* s = reinterpret_cast<const uint8_t*>(txt);
    const uint8_t c = s[*i];
    uint32_t len = 1, letter = c;
    if((c & 0xE0) == 0xC0)
        len = 2, letter = c & 0x1F;
    else if((c & 0xF0) == 0xE0)
        len = 3, letter = c & 0x0F;
    else if((c & 0xF8) == 0xF0)
        len = 4, letter = c & 0x07;
    for(uint32_t k = 1; k < len; k++) {
        const uint8_t cc = s[*i + k];
        // A broken sequence counts as one byte of its own.
        if((cc & 0xC0) != 0x80) {
            len = 1;
            letter = c;
            break;
        }
        letter = (letter << 6) | (cc & 0x3F);
    }
    *i += len;
    return letter;
}

// Sums each drawn glyph's advance plus letter_space and removes the last letter_space. Example:
// three glyphs of width 6 with spacing 1 give 21 - 1 = 20. Line breaks and zero-width glyphs add
// nothing.
int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space) {
    if(!txt || !font) return 0;
    int32_t width = 0;
    uint32_t i = 0;
    bool any = false;
    while(i < length && txt[i] != '\0') {
        const uint32_t letter = lv_text_utf8_next(txt, &i);
        if(letter == '\n' || letter == '\r') continue;
        uint32_t k = i;
        const uint32_t next = i < length && txt[i] != '\0' ? lv_text_utf8_next(txt, &k) : 0;
        const int32_t w = glyph_width(font, letter, next);
        if(w > 0) {
            width += w + letter_space;
            any = true;
        }
    }
    return any ? width - letter_space : 0;
}

// Returns the byte length of the first line, including a closing \n, \r or \r\n. A letter that
// would pass max_width ends the line after the last break character, or before that letter when
// there is none.
uint32_t lv_text_get_next_line(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space,
                               int32_t max_width, lv_text_flag_t flag) {
    if(!txt || !font || length == 0) return 0;
    // EXPAND removes the width limit, so only line breaks end a line.
    if(flag & LV_TEXT_FLAG_EXPAND) max_width = LV_COORD_MAX;
    int32_t width = 0;
    uint32_t i = 0, last_break = 0;
    while(i < length && txt[i] != '\0') {
        const uint32_t start = i;
        const uint32_t letter = lv_text_utf8_next(txt, &i);
        if(letter == '\n') return i;
        if(letter == '\r') {
            if(i < length && txt[i] == '\n') i++;
            return i;
        }
        uint32_t k = i;
        const uint32_t next = i < length && txt[i] != '\0' ? lv_text_utf8_next(txt, &k) : 0;
        const int32_t w = glyph_width(font, letter, next);
        // The first letter always fits, so each call makes progress; spaces may overhang the edge.
        if(start > 0 && width + w > max_width && letter != ' ') {
            return last_break ? last_break : start;
        }
        width += w + letter_space;
        if(is_break_char(letter)) last_break = i;
    }
    return i;
}

void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag) {
    *size_res = {0, 0};
    if(!text || !font) return;
    const int32_t line_h = font->line_height;
    const uint32_t len = static_cast<uint32_t>(strlen(text));
    uint32_t i = 0;
    int32_t lines = 0;
    while(i < len) {
        const uint32_t n = lv_text_get_next_line(text + i, len - i, font, letter_space, max_width, flag);
        if(n == 0) break;
        const int32_t w = lv_text_get_width(text + i, n, font, letter_space);
        if(w > size_res->x) size_res->x = w;
        lines++;
        i += n;
    }
    // An empty text, or one ending in a line break, has an empty line more.
    if(len == 0 || text[len - 1] == '\n' || text[len - 1] == '\r') lines++;
    // Example: 3 lines, line height 12, line_space 2 give 3*14 - 2 = 40. Empty text counts one
    // line, so its height is the line height.
    size_res->y = lines * (line_h + line_space) - line_space;
}

} // extern "C"
