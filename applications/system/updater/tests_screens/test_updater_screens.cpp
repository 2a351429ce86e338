// The updater's progress screens as the displays get them: the start screen, the bar with its
// percentage on the front matrix (exact pixels, corners and colours), the two lines on the
// back panel, error texts with their code wrapping at the main layer's width, the error screen
// a failed run leaves, and frames that always show a whole report.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "updater_screens_world.hpp"

namespace updater_screens_test {
namespace {

using gui_test::back_pixels_of;
using gui_test::front_pixels_of;
using gui_test::joined;
using gui_test::rect_pixels;
using gui_test::text_pixels;
using updater_test::element_bytes;
using updater_test::kFlashBase;
using updater_test::kPage;

constexpr uint32_t kGreen = 0x008C14; // red 0, green 140, blue 20
constexpr uint32_t kRed = 0x8C000A;   // red 140, green 0, blue 10
constexpr uint32_t kWhite = 0xFFFFFF;

// The bar for a percentage: 70 * percent / 100 pixels from x = 1, rows 7 to 14, its corner
// pixels left out once it is wider than 2.
Pixels bar_pixels(int percent) {
    const int w = percent * 70 / 100;
    if(w == 0) return {};
    if(w <= 2) return rect_pixels(1, 7, w, 14);
    return joined({rect_pixels(2, 7, w - 1, 14), rect_pixels(1, 8, w, 13)});
}

void flip_byte(const std::string& file, long offset) {
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekg(offset);
    const char byte = static_cast<char>(stream.get() ^ 0x40);
    stream.seekp(offset);
    stream.put(byte);
}

class Screens : public UpdaterScreens {
protected:
    // The front frame of a report: the bar in green or red, the percentage in white from
    // x = 32 (the canvas text's 16 counted twice), black elsewhere.
    void expect_front(const Frame& f, int percent, bool failed) {
        const Pixels bar = bar_pixels(percent);
        const Pixels text = text_pixels(front_font, std::to_string(percent) + "%", 32, 0);
        EXPECT_EQ(front_pixels_of(f, failed ? kRed : kGreen), bar) << percent;
        EXPECT_EQ(front_pixels_of(f, kWhite), text) << percent;
        EXPECT_EQ(front_pixels_of(f, 0).size() + bar.size() + text.size(), 72u * 16u) << percent;
    }

    // The back frame: white lines of the back font one under the other from the top-left.
    void expect_back(const Frame& f, const std::vector<std::string>& lines) {
        Pixels lit;
        for(size_t i = 0; i < lines.size(); i++) {
            const Pixels line = text_pixels(back_font, lines[i], 0, static_cast<int>(10 * i));
            lit.insert(line.begin(), line.end());
        }
        EXPECT_EQ(back_pixels_of(f, 255), lit) << ::testing::PrintToString(lines);
        EXPECT_EQ(back_pixels_of(f, 0).size() + lit.size(), 160u * 80u) << ::testing::PrintToString(lines);
    }

    void fonts() {
        front_font = font_of(GuiDisplayIdFront);
        back_font = font_of(GuiDisplayIdBack);
        ASSERT_EQ(lv_font_get_line_height(back_font), 10);
    }

    // A card without a package: the run fails at once, at the pointer file.
    void failed_run() {
        start();
        start_gui();
        start_recording_updater();
        run_to_the_end();
        fonts();
    }

    const lv_font_t* front_font = nullptr;
    const lv_font_t* back_font = nullptr;
};

TEST_F(Screens, TheStartScreenShowsUntilTheFirstReportThenTheRunsOwn) {
    failed_run();
    expect_back(start_back, {"Updater is starting...", "Waiting for update..."});
    EXPECT_EQ(front_pixels_of(start_front, 0).size(), 72u * 16u) << "no bar and no text before the first report";

    ASSERT_GE(recorded.size(), 2u);
    EXPECT_EQ(recorded.front(), (Report{"Loading update manifest", 1, false}));
    EXPECT_EQ(recorded.back(), (Report{"Manifest pointer error\n#[1-14]", 1, true}));
    world.run_for(40);
    // 29 glyphs of 6 pixels do not fit in the main layer's 148: the text wraps at a space.
    expect_back(back(), {"Error: Manifest pointer ", "error", "#[1-14]", "Failed at 1%"});
    expect_front(front(), 1, true);
}

TEST_F(Screens, BarAndTextsOfChosenReports) {
    failed_run();
    const struct {
        Report report;
        std::vector<std::string> back_lines;
    } rows[] = {
        {{"Writing flash", 0, false}, {"Writing flash", "Update progress: 0%"}},
        {{"Writing flash", 1, false}, {"Writing flash", "Update progress: 1%"}},       // 0 pixels
        {{"Writing flash", 2, false}, {"Writing flash", "Update progress: 2%"}},       // 1 pixel, 8 high
        {{"Writing flash", 3, false}, {"Writing flash", "Update progress: 3%"}},       // 2 pixels, square ends
        {{"Validating flash", 5, false}, {"Validating flash", "Update progress: 5%"}}, // 3: corners out
        {{"Flash write error\n#[3-40]", 37, true}, {"Error: Flash write error", "#[3-40]", "Failed at 37%"}},
        {{"Restarting...", 100, false}, {"Restarting...", "Update progress: 100%"}},
    };
    for(const auto& row : rows) {
        SCOPED_TRACE(row.report.status + " " + std::to_string(row.report.percent));
        show(row.report);
        expect_front(front(), row.report.percent, row.report.failed);
        expect_back(back(), row.back_lines);
    }
    // Spot checks of the table's arithmetic, pixel by pixel.
    show({"Flash write error\n#[3-40]", 37, true});
    EXPECT_EQ(front().rgb(2, 7), kRed);
    EXPECT_EQ(front().rgb(1, 7), 0u) << "corner";
    EXPECT_EQ(front().rgb(25, 13), kRed) << "25 pixels wide";
    EXPECT_EQ(front().rgb(25, 14), 0u) << "corner";
    EXPECT_EQ(front().rgb(26, 10), 0u);
    show({"Restarting...", 100, false});
    EXPECT_EQ(front().rgb(70, 10), kGreen);
    EXPECT_EQ(front().rgb(71, 10), 0u);
}

TEST_F(Screens, MissingStatusTextsAreNamedAsUnknown) {
    failed_run();
    for(const bool failed : {false, true}) {
        ASSERT_TRUE(world.run_in_task(VeskThreadPriorityNormal,
                                      [&] { updater_task_on_progress(nullptr, 42, failed, updater); }));
        world.run_for(40);
        expect_back(back(), failed ? std::vector<std::string>{"Error: Unknown error", "Failed at 42%"}
                                   : std::vector<std::string>{"Unknown stage", "Update progress: 42%"});
        expect_front(front(), 42, failed);
    }
}

TEST_F(Screens, ErrorTextsWrapAtTheMainLayersWidthNotThePanels) {
    failed_run();
    // "Error: Stack install: wait" is 26 glyphs, 156 pixels: it would fit the panel's 160.
    show({"Stack install: wait failed\n#[5-40]", 3, true});
    expect_back(back(), {"Error: Stack install: ", "wait failed", "#[5-40]", "Failed at 3%"});
    expect_front(front(), 3, true);
}

TEST_F(Screens, AReportRedrawsOnlyWhatItChanges) {
    failed_run();
    show({"Writing flash", 40, false});
    frames.clear();
    // Most reports move only the stage's own percentage: nothing to draw, no frame.
    show({"Writing flash", 40, false});
    EXPECT_TRUE(frames.front.empty());
    EXPECT_TRUE(frames.back.empty());
    // A new stage at the same overall percentage: the back panel only.
    show({"Validating flash", 40, false});
    EXPECT_TRUE(frames.front.empty());
    ASSERT_EQ(frames.back.size(), 1u);
    expect_back(back(), {"Validating flash", "Update progress: 40%"});
    // A failure at the same percentage turns everything red and into the error form.
    frames.clear();
    show({"Flash compare error\n#[4-0]", 40, true});
    ASSERT_EQ(frames.front.size(), 1u);
    ASSERT_EQ(frames.back.size(), 1u);
    expect_front(front(), 40, true);
    expect_back(back(), {"Error: Flash compare ", "error", "#[4-0]", "Failed at 40%"});
}

TEST_F(Screens, AFailedRunLeavesItsErrorOnScreen) {
    install(updater_test::Package{{{kFlashBase + kPage, element_bytes(kPage, 1)}}}, true,
            [](const std::string& folder) { std::filesystem::remove(folder + "/firmware.dfu"); });
    start_gui();
    start_updater_service();
    world.run_for(3000);
    fonts();
    ASSERT_FALSE(frames.back.empty());
    expect_back(back(), {"Error: No DFU file", "#[1-60]", "Failed at 0%"});
    expect_front(front(), 0, true);

    // Nothing resets the device and the screen stays as it is.
    frames.clear();
    EXPECT_NE(world.run_for(1000), VeskSimStopReset);
    EXPECT_TRUE(frames.front.empty());
    EXPECT_TRUE(frames.back.empty());
}

TEST_F(Screens, ASuccessfulRunShowsItsProgressInGreenUntilTheReset) {
    install(updater_test::Package{{{kFlashBase + kPage, element_bytes(4 * kPage, 1)}}});
    start_gui();
    fonts(); // the image runs no more after the reset
    start_updater_service();
    EXPECT_EQ(world.run_for(10000), VeskSimStopReset) << world.log();
    ASSERT_FALSE(frames.front.empty());
    for(const Frame& f : frames.front) {
        EXPECT_TRUE(front_pixels_of(f, kRed).empty());
    }
    // The percentage only grows; the last frame shows the end of the flash stages.
    int previous = -1;
    for(const Frame& f : frames.front) {
        const int width = static_cast<int>(front_pixels_of(f, kGreen, 0, 10, 71, 10).size());
        EXPECT_GE(width, previous);
        previous = width;
    }
    EXPECT_EQ(previous, 70);
}

TEST_F(Screens, EveryFrameOfARunShowsOneWholeReport) {
    // A DFU file with a flipped byte: many reports while it is checked, then the CRC error.
    install(updater_test::Package{{{kFlashBase + kPage, element_bytes(24 * kPage, 1)}}}, true,
            [](const std::string& folder) { flip_byte(folder + "/firmware.dfu", 4000); });
    start_gui();
    start_recording_updater();
    run_to_the_end();
    world.run_for(40);
    ASSERT_EQ(recorded.back().status, "DFU file CRC mismatch\n#[2-100]");
    ASSERT_TRUE(recorded.back().failed);
    const std::set<Report> distinct(recorded.begin(), recorded.end());
    ASSERT_GE(distinct.size(), 8u) << "a run with reports enough to catch a mixed frame";
    const FrameLog run = frames;
    ASSERT_GE(run.front.size(), 4u);

    // What each report looks like when drawn on its own, the start screen included.
    std::set<std::vector<uint8_t>> whole_front = {start_front.bytes};
    std::set<std::vector<uint8_t>> whole_back = {start_back.bytes};
    for(const Report& report : distinct) {
        show(report);
        whole_front.insert(front().bytes);
        whole_back.insert(back().bytes);
    }
    for(size_t i = 0; i < run.front.size(); i++) {
        EXPECT_TRUE(whole_front.count(run.front[i].bytes)) << "front frame " << i << " mixes reports";
    }
    for(size_t i = 0; i < run.back.size(); i++) {
        EXPECT_TRUE(whole_back.count(run.back[i].bytes)) << "back frame " << i << " mixes reports";
    }
}

} // namespace
} // namespace updater_screens_test
