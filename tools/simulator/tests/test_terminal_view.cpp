// The live view's text for known pictures: the colour escapes of LEDs, gaps and panel pixels,
// the layout, and the log lines below.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "terminal_view.hpp"

using tambrel_sim::render_view;

namespace {

const std::string kUpper = "\u2580";

std::string fg(int r, int g, int b) {
    return "\033[38;2;" + std::to_string(r) + ";" + std::to_string(g) + ";" + std::to_string(b) + "m";
}
std::string bg(int r, int g, int b) {
    return "\033[48;2;" + std::to_string(r) + ";" + std::to_string(g) + ";" + std::to_string(b) + "m";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for(std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for(size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

struct Pictures {
    VeskSimLedPicture front{};
    VeskSimSsd1320Picture back{};
};

} // namespace

TEST(TerminalView, LedsWithGapsPanelInHalfBlocksAndTheNewestLogLines) {
    auto p = std::make_unique<Pictures>();
    p->front.lit = true;
    p->front.rgb[0][0][0] = 65535; // red (the model's order: red, green, blue)
    p->front.rgb[0][1][1] = 65535; // green
    p->front.rgb[15][71][2] = 32768;
    p->back.lit = true;
    p->back.grey[0][0] = 15; // top of the first cell white, its bottom dark
    p->back.grey[0][1] = 8;
    p->back.grey[1][1] = 8;
    const std::deque<std::string> log = {"one", "two", "three", "four"};

    const std::vector<std::string> lines = lines_of(render_view(p->front, p->back, log, 2));
    // A title, 16 matrix rows, a title, 40 panel rows, two log lines.
    ASSERT_EQ(lines.size(), 1u + 16 + 1 + 40 + 2);

    // Each LED the upper half of a cell over the gap colour, a gap cell between LEDs; a colour
    // is sent only when it changes.
    EXPECT_TRUE(lines[1].starts_with(fg(255, 0, 0) + bg(38, 38, 38) + kUpper + fg(38, 38, 38) + " " + fg(0, 255, 0) +
                                     kUpper + fg(38, 38, 38) + " " + fg(0, 0, 0) + kUpper))
        << lines[1];
    for(int row = 1; row <= 16; ++row) {
        EXPECT_EQ(count(lines[row], kUpper), 72u) << row;
        EXPECT_EQ(count(lines[row], " "), 71u) << row;
    }
    EXPECT_NE(lines[16].find(fg(0, 0, 127) + kUpper + "\033[0m"), std::string::npos) << lines[16];

    // The panel: the upper pixel row as the foreground, the lower one as the background.
    EXPECT_TRUE(lines[18].starts_with(fg(255, 255, 255) + bg(0, 0, 0) + kUpper + fg(136, 136, 136) + bg(136, 136, 136) +
                                      kUpper + fg(0, 0, 0) + bg(0, 0, 0) + kUpper))
        << lines[18];
    EXPECT_EQ(count(lines[18], kUpper), 160u);
    EXPECT_EQ(count(lines[19], "\033[38;2;"), 1u) << "one colour for a whole dark row";

    EXPECT_EQ(lines[58], "three\033[K");
    EXPECT_EQ(lines[59], "four\033[K");
}

TEST(TerminalView, DarkDisplaysShowNoLight) {
    auto p = std::make_unique<Pictures>();
    p->front.rgb[3][3][0] = 65535; // in the chips, but the matrix is not lit
    p->back.grey[10][10] = 15;
    const std::string text = render_view(p->front, p->back, {}, 5);
    EXPECT_EQ(text.find("255"), std::string::npos);
    EXPECT_NE(text.find("Front matrix (72 x 16, dark)"), std::string::npos);
    EXPECT_NE(text.find("Back panel (160 x 80, dark)"), std::string::npos);
    EXPECT_EQ(lines_of(text).size(), 1u + 16 + 1 + 40);
}
