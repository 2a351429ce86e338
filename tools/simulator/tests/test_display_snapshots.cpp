// What the glass showed, as the PNG files of --snapshots tell it, decoded with libpng: the red
// bar of a failed run at the width of its overall percentage, and both displays' files of a
// successful run with the panel's text.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <regex>

#include "display_snapshots.hpp"
#include "run_fixture.hpp"

using namespace sim_test;

namespace {

struct Png {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * channels]; }
};

Png read_png(const fs::path& path, bool colour) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    Png png;
    if(png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        ADD_FAILURE() << path << ": " << image.message;
        return png;
    }
    image.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    png.width = static_cast<int>(image.width);
    png.height = static_cast<int>(image.height);
    png.channels = colour ? 3 : 1;
    png.pixels.resize(PNG_IMAGE_SIZE(image));
    if(png_image_finish_read(&image, nullptr, png.pixels.data(), 0, nullptr) == 0) {
        ADD_FAILURE() << path << ": " << image.message;
        png = Png{};
    }
    return png;
}

// The snapshot files of one display, in the order of their virtual time.
std::vector<fs::path> snapshots_of(const fs::path& folder, const std::string& display) {
    std::vector<fs::path> files;
    const std::regex name(display + "_[0-9]{9}us\\.png");
    for(const auto& entry : fs::directory_iterator(folder)) {
        if(std::regex_match(entry.path().filename().string(), name)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The updater weighs its stages (index: stage) by how long they take; a package with every
// part has all of them. Its bar is up to 70 LEDs from column 1 in rows 7 to 14, as wide as
// 70 * overall / 100.
constexpr std::array<int, 12> kStageWeights = {0, 0, 15, 5, 4, 202, 52, 98, 26, 3, 4, 18};

int overall_percent(int stage, int stage_percent) {
    int below = 0, total = 0;
    for(int s = 0; s < static_cast<int>(kStageWeights.size()); ++s) {
        if(s < stage) below += kStageWeights[s];
        total += kStageWeights[s];
    }
    if(stage <= 1) return 0; // no weight (1 % before the manifest names the stages): no bar either way
    return (below + stage_percent * kStageWeights[stage] / 100) * 100 / total;
}

// An LED of the front PNG, read in the middle of its square.
const uint8_t* led(const Png& png, int x, int y) {
    return png.at(1 + x * tambrel_sim::kLedPitch + 1, 1 + y * tambrel_sim::kLedPitch + 1);
}

bool red(const uint8_t* rgb) {
    return rgb[0] > 0 && rgb[1] == 0;
}

} // namespace

TEST_F(SampleRun, FailedRunsLastFrontSnapshotShowsTheRedBarOfItsOverallPercentage) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& package)> spoil;
        std::vector<std::string> faults;
    };
    const Case cases[] = {
        {"resources archive damaged",
         [](const fs::path& package) {
             package_builder::write_file(package / "update/pkg/resources.tar", bytes(1500, 7));
         },
         {}},
        {"radio upload refused", nullptr, {"--si917-nak", "3"}},
        {"no DFU file", [](const fs::path& package) { fs::remove(package / "update/pkg/firmware.dfu"); }, {}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path package = make_package();
        if(c.spoil) c.spoil(package);
        const fs::path shots = dir / "shots" / c.name;
        std::vector<std::string> arguments = {"--package",     package.string(), "--card",
                                              card().string(), "--snapshots",    shots.string()};
        arguments.insert(arguments.end(), c.faults.begin(), c.faults.end());
        const SimRun result = sim(arguments);
        ASSERT_EQ(result.status, 2) << result.summary;
        const std::smatch code = [&] {
            std::smatch m;
            static const std::regex pattern("#\\[([0-9]+)-([0-9]+)\\]");
            EXPECT_TRUE(std::regex_search(result.summary, m, pattern)) << result.summary;
            return m;
        }();
        ASSERT_EQ(code.size(), 3u);
        const int width = 70 * overall_percent(std::stoi(code[1]), std::stoi(code[2])) / 100;

        const std::vector<fs::path> fronts = snapshots_of(shots, "front");
        ASSERT_FALSE(fronts.empty());
        const Png png = read_png(fronts.back(), true);
        ASSERT_EQ(png.width, tambrel_sim::kFrontPngWidth);
        ASSERT_EQ(png.height, tambrel_sim::kFrontPngHeight);
        std::vector<int> red_columns;
        for(int x = 0; x < VESK_SIM_LED_WIDTH; ++x) {
            bool any = false;
            for(int y = 0; y < VESK_SIM_LED_HEIGHT; ++y) any = any || red(led(png, x, y));
            if(any) red_columns.push_back(x);
        }
        std::vector<int> bar;
        for(int x = 1; x <= width; ++x) bar.push_back(x);
        EXPECT_EQ(red_columns, bar) << "overall width " << width << " from " << result.summary;
        // The bar's body fills rows 8 to 13 of every column it covers.
        for(int x : bar) {
            for(int y = 8; y <= 13; ++y) EXPECT_TRUE(red(led(png, x, y)) || led(png, x, y)[1] > 0) << x << "," << y;
        }
    }
}

TEST_F(SampleRun, SnapshotsOfBothDisplaysEndOnTheLastFrameWithTheMatrixGapsAndThePanelText) {
    const fs::path shots = dir / "shots";
    const SimRun result = sim_package({"--snapshots", shots.string()});
    ASSERT_EQ(result.status, 0) << result.summary;
    const std::vector<fs::path> fronts = snapshots_of(shots, "front");
    const std::vector<fs::path> backs = snapshots_of(shots, "back");
    // The progress moves both displays many times: a file per change, not only the last.
    EXPECT_GT(fronts.size(), 2u);
    EXPECT_GT(backs.size(), 2u);
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(shots), fs::directory_iterator())),
              fronts.size() + backs.size());

    // The last files are the end of the run: named by the virtual time the summary prints.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(result.summary, m, std::regex("virtual ([0-9.]+) s"))) << result.summary;
    const double end_us = std::stod(m[1]) * 1e6;
    for(const fs::path& last : {fronts.back(), backs.back()}) {
        const std::string name = last.filename().string();
        const double at_us = std::stod(name.substr(name.find('_') + 1, 9));
        EXPECT_NEAR(at_us, end_us, 1000.0) << name;
    }

    // The matrix: every LED a uniform 4 x 4 square inside the gap colour.
    const Png front = read_png(fronts.back(), true);
    ASSERT_EQ(front.width, tambrel_sim::kFrontPngWidth);
    bool lit = false;
    for(int y = 0; y < VESK_SIM_LED_HEIGHT; ++y) {
        for(int x = 0; x < VESK_SIM_LED_WIDTH; ++x) {
            const int left = x * tambrel_sim::kLedPitch, top = y * tambrel_sim::kLedPitch;
            EXPECT_EQ(std::vector<uint8_t>(front.at(left, top + 2), front.at(left, top + 2) + 3),
                      (std::vector<uint8_t>{38, 38, 38}));
            EXPECT_EQ(std::vector<uint8_t>(front.at(left + 2, top), front.at(left + 2, top) + 3),
                      (std::vector<uint8_t>{38, 38, 38}));
            for(int dy = 1; dy <= tambrel_sim::kLedSize; ++dy) {
                for(int dx = 1; dx <= tambrel_sim::kLedSize; ++dx)
                    ASSERT_EQ(std::memcmp(front.at(left + dx, top + dy), front.at(left + 1, top + 1), 3), 0);
            }
            const uint8_t* c = front.at(left + 1, top + 1);
            lit = lit || c[0] || c[1] || c[2];
        }
    }
    EXPECT_TRUE(lit) << "the last front frame shows the finished bar";

    // The panel: lines of text, lit pixels on a dark ground in its upper rows.
    const Png back = read_png(backs.back(), false);
    ASSERT_EQ(back.width, VESK_SIM_SSD1320_WIDTH);
    ASSERT_EQ(back.height, VESK_SIM_SSD1320_HEIGHT);
    size_t bright = 0, dark = 0, rows_with_text = 0;
    for(int y = 0; y < back.height; ++y) {
        size_t in_row = 0;
        for(int x = 0; x < back.width; ++x) {
            const uint8_t grey = *back.at(x, y);
            EXPECT_EQ(grey % 17, 0) << "a level of 16 times 17";
            in_row += grey > 128;
            dark += grey == 0;
        }
        bright += in_row;
        rows_with_text += in_row > 0;
    }
    EXPECT_GT(bright, 100u);
    EXPECT_GT(dark, bright * 4);
    EXPECT_GT(rows_with_text, 10u);
}
