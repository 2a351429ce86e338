// What the displays are handed, as the tests read it: frames with their pixels, the pixels a
// line of text lights (from the font's metrics, independent of the library's own text
// drawing), and a log of every frame the display stand-ins took.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <lvgl.h>
#include <stand_in_displays.h>

#include "vesk_sim.h"

namespace gui_test {

constexpr int kFrontWidth = 72;
constexpr int kFrontHeight = 16;
constexpr int kBackWidth = 160;
constexpr int kBackHeight = 80;

// One frame as a display took it, and when.
struct Frame {
    std::vector<uint8_t> bytes;
    uint64_t at_ns = 0;

    // 0xRRGGBB of a front pixel (stored blue, green, red).
    uint32_t rgb(int x, int y) const {
        const uint8_t* p = &bytes[(static_cast<size_t>(y) * kFrontWidth + x) * 3];
        return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
    uint8_t grey(int x, int y) const { return bytes[static_cast<size_t>(y) * kBackWidth + x]; }
};

using Pixels = std::set<std::pair<int, int>>;

// The pixels a line of text lights when its pen starts at (x0, y0), the top of its line,
// from the font's glyph metrics (1 bit per pixel): each glyph box sits ofs_x right of the pen
// and ofs_y above the base line, which lies base_line above the line's bottom.
inline Pixels text_pixels(const lv_font_t* font, const std::string& text, int x0, int y0) {
    Pixels lit;
    int pen = x0;
    for(size_t i = 0; i < text.size(); i++) {
        const uint32_t letter = static_cast<unsigned char>(text[i]);
        const uint32_t next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        lv_font_glyph_dsc_t g{};
        if(!lv_font_get_glyph_dsc(font, &g, letter, next)) continue;
        const uint8_t* bitmap = font->get_glyph_bitmap(&g);
        const int top = y0 + font->line_height - font->base_line - g.box_h - g.ofs_y;
        for(int row = 0; row < g.box_h; row++) {
            for(int col = 0; col < g.box_w; col++) {
                const uint32_t bit = static_cast<uint32_t>(row * g.box_w + col);
                if(bitmap[bit >> 3] & (0x80 >> (bit & 7))) lit.insert({pen + g.ofs_x + col, top + row});
            }
        }
        pen += g.adv_w;
    }
    return lit;
}

// Where a frame's pixels (within x in [x1, x2], y in [y1, y2]) have the value `value` of
// `pixel(frame, x, y)`.
template <typename Value, typename Read>
Pixels pixels_where(const Frame& frame, Value value, Read pixel, int x1, int y1, int x2, int y2) {
    Pixels found;
    for(int y = y1; y <= y2; y++) {
        for(int x = x1; x <= x2; x++) {
            if(pixel(frame, x, y) == value) found.insert({x, y});
        }
    }
    return found;
}

// Where a front frame has the colour 0xRRGGBB, a back frame the grey level.
inline Pixels front_pixels_of(const Frame& frame, uint32_t rgb, int x1 = 0, int y1 = 0, int x2 = kFrontWidth - 1,
                              int y2 = kFrontHeight - 1) {
    return pixels_where(
        frame, rgb, [](const Frame& f, int x, int y) { return f.rgb(x, y); }, x1, y1, x2, y2);
}

inline Pixels back_pixels_of(const Frame& frame, uint8_t grey, int x1 = 0, int y1 = 0, int x2 = kBackWidth - 1,
                             int y2 = kBackHeight - 1) {
    return pixels_where(
        frame, grey, [](const Frame& f, int x, int y) { return f.grey(x, y); }, x1, y1, x2, y2);
}

inline Pixels rect_pixels(int x1, int y1, int x2, int y2) {
    Pixels pixels;
    for(int y = y1; y <= y2; y++) {
        for(int x = x1; x <= x2; x++) pixels.insert({x, y});
    }
    return pixels;
}

inline Pixels joined(std::initializer_list<Pixels> sets) {
    Pixels all;
    for(const Pixels& s : sets) all.insert(s.begin(), s.end());
    return all;
}

// Every frame handed over, per display.
struct FrameLog {
    std::vector<Frame> front;
    std::vector<Frame> back;

    void clear() {
        front.clear();
        back.clear();
    }
};

inline FrameLog* frame_log = nullptr;

inline void record_frame(StandInDisplay display, const uint8_t* frame, size_t size, void*) {
    if(!frame_log) return;
    Frame f{std::vector<uint8_t>(frame, frame + size), vesk_sim_now_ns()};
    (display == StandInDisplayFront ? frame_log->front : frame_log->back).push_back(std::move(f));
}

} // namespace gui_test
