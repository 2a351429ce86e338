// The back display service over the simulated panel controller: the power-up sequence on the
// wire, frames from the GUI's grey bytes to the panel's picture, sending only after the frame
// signal, contrast from the brightness setting.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <back_display_i.h>
#include <display_config.h>

#include "card_files.hpp"
#include "display_world.hpp"
#include "image_world.hpp"
#include "panel_wire.hpp"
#include "table_rows.hpp"
#include "vesk_sim_gpio.h"
#include "vesk_sim_ssd1320.h"

namespace {

using display_test::PanelTransaction;
using display_test::PanelWire;
using vesk::test::PrintTo;

constexpr size_t kWidth = 160, kHeight = 80, kPixels = kWidth * kHeight;

int32_t back_display_entry(void* arg) {
    return back_display_srv(arg);
}

const TambrelInternalApplication kBackDisplay = {back_display_entry, "BackDisplaySrv", "back_display", 4096,
                                                 TambrelInternalApplicationFlagDefault};

VeskSimSsd1320State panel_state() {
    VeskSimSsd1320State state;
    vesk_sim_ssd1320_state(&state);
    return state;
}

// A grey frame of the GUI's kind with every value present.
std::vector<uint8_t> grey_frame(uint32_t seed) {
    std::vector<uint8_t> frame(kPixels);
    for(uint8_t& pixel : frame) {
        seed = seed * 1664525u + 1013904223u;
        pixel = static_cast<uint8_t>(seed >> 24);
    }
    return frame;
}

// What the panel must show for a grey frame: each pixel's top four bits, in place.
std::vector<uint8_t> expected_picture(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> picture(kPixels);
    for(size_t i = 0; i < kPixels; i++) picture[i] = frame[i] >> 4;
    return picture;
}

std::vector<uint8_t> shown_picture() {
    VeskSimSsd1320Picture picture;
    vesk_sim_ssd1320_picture(&picture);
    std::vector<uint8_t> out(kPixels);
    for(size_t y = 0; y < kHeight; y++) {
        for(size_t x = 0; x < kWidth; x++) out[y * kWidth + x] = picture.grey[y][x];
    }
    return out;
}

class BackDisplay : public display_test::DisplayWorld {
protected:
    void SetUp() override {
        DisplayWorld::SetUp();
        make_card();
    }

    // The service on a board whose card holds its configuration file with `config_text`
    // (none: no file).
    void start(const std::optional<std::string>& config_text = std::nullopt) {
        boot_services({});
        if(config_text) {
            in_thread(
                [&] {
                    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
                    display_test::write_file(storage, DISPLAY_CONFIG_PATH, *config_text);
                    vesk_record_close(RECORD_STORAGE);
                },
                VeskThreadPriorityNormal, "back_display");
        }
        wire_.emplace();
        start_service(kBackDisplay);
        service_ = service<BackDisplaySrv>(RECORD_BACK_DISPLAY);
    }

    // The GUI's call, from a thread of the GUI's priority (or the one given).
    void draw(const std::vector<uint8_t>& frame, VeskThreadPriority priority = VeskThreadPriorityNormal) {
        in_thread([&] { back_display_draw(service_, frame.data()); }, priority);
    }

    void run_frames(uint64_t count) {
        const uint64_t until = panel_state().frames + count;
        ASSERT_EQ(world.run_until([&] { return panel_state().frames >= until; }, 1000), VeskSimStopCondition);
    }

    // Runs to a microsecond after the start of the panel's next frame.
    void run_to_frame_start() {
        run_frames(1);
        world.run_for_ns(1000);
    }

    std::optional<PanelWire> wire_;
    BackDisplaySrv* service_ = nullptr;
};

// The controller's power-up, command by command as its own transactions, independent of the
// driver's table: everything the panel needs before its supply goes on.
TEST_F(BackDisplay, PowersUpThePanelWithItsSequenceAndShowsItDark) {
    // The panel supply switch (PA0) as the microcontroller drives it.
    std::vector<VeskSimGpioChange> supply;
    vesk_sim_gpio_subscribe(
        [](void* context, const VeskSimGpioChange* change) {
            if(change->port == 0 && change->pin == 0)
                static_cast<std::vector<VeskSimGpioChange>*>(context)->push_back(*change);
        },
        &supply);
    start();
    const std::vector<std::vector<uint8_t>> expected = {
        {0xAE},
        {0xD5, 0x22},
        {0xA8, 0x4F},
        {0xD3, 0x78},
        {0xA2, 0x00},
        {0xA1},
        {0xC0},
        {0xDA, 0x32},
        {0x81, 0x27},
        {0xBC, 0x10},
        {0xD9, 0x42},
        {0xDB, 0x30},
        {0xAD, 0x10},
        {0xD8, 0xD5, 0xF0, 0x21},
        {0xBE, 0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38, 0x3F},
        {0x20, 0x00},
        {0xA4},
        {0xA6},
        {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F}, // the memory cleared, with data
        {0xAF},
        {0x81, 0x07}, // contrast of the automatic setting at light level 0
    };
    const std::vector<PanelTransaction>& wire = wire_->transactions();
    ASSERT_EQ(wire.size(), expected.size());
    for(size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(wire[i].commands, expected[i]) << "transaction " << i;
        EXPECT_EQ(wire[i].data.size(), i == 18 ? kPixels / 2 : 0u) << "transaction " << i;
    }
    EXPECT_EQ(wire[18].data, std::vector<uint8_t>(kPixels / 2, 0));

    // The supply is held off through the set-up and comes on after the memory was cleared,
    // before the display is switched on.
    ASSERT_FALSE(supply.empty());
    EXPECT_EQ(supply.front().drive, VeskSimGpioDriveLow);
    EXPECT_LT(supply.front().time_ns, wire[0].first_ns);
    ASSERT_EQ(supply.back().drive, VeskSimGpioDriveHigh);
    EXPECT_GT(supply.back().time_ns, wire[17].first_ns);
    EXPECT_LT(supply.back().time_ns, wire[19].first_ns);
    for(size_t i = 1; i + 1 < supply.size(); i++) EXPECT_NE(supply[i].drive, VeskSimGpioDriveHigh);
    const VeskSimSsd1320State state = panel_state();
    EXPECT_TRUE(state.display_on);
    EXPECT_TRUE(state.supply_on);
    EXPECT_EQ(state.violations, 0u) << vesk_sim_ssd1320_last_violation();
    run_frames(1);
    VeskSimSsd1320Picture picture;
    vesk_sim_ssd1320_picture(&picture);
    EXPECT_TRUE(picture.lit);
    EXPECT_EQ(picture.contrast, 7);
    EXPECT_EQ(shown_picture(), std::vector<uint8_t>(kPixels, 0));
}

// A frame handed over comes out of the panel as the GUI drew it, four bits a pixel.
TEST_F(BackDisplay, AFrameReachesThePanelAsItsTopFourBits) {
    start();
    std::vector<uint8_t> frame = grey_frame(1);
    frame[0] = 0x12;
    frame[1] = 0xF7;
    draw(frame);
    run_frames(2);
    const std::vector<PanelTransaction> sent = wire_->frames();
    ASSERT_EQ(sent.size(), 2u); // the clear at power-up, then the frame
    EXPECT_EQ(sent[1].commands, (std::vector<uint8_t>{0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F}));
    ASSERT_EQ(sent[1].data.size(), kPixels / 2);
    EXPECT_EQ(sent[1].data[0], 0xF1);
    EXPECT_EQ(shown_picture(), expected_picture(frame));
    EXPECT_EQ(panel_state().torn_frames, 0u);
    EXPECT_EQ(panel_state().violations, 0u) << vesk_sim_ssd1320_last_violation();
}

// A frame drawn while the panel scans waits for the next frame signal, and one frame signal
// sends it once: later signals without a new frame send nothing.
TEST_F(BackDisplay, SendsOnlyAfterTheFrameSignalAndOnlyOnce) {
    start();
    run_to_frame_start();
    // A third of the way into the panel's frame.
    const VeskSimSsd1320State state = panel_state();
    world.run_for_ns(state.frame_ns / 3);
    const std::vector<uint8_t> frame = grey_frame(2);
    draw(frame);
    EXPECT_EQ(wire_->frames().size(), 1u);
    run_frames(4);
    const std::vector<PanelTransaction> sent = wire_->frames();
    ASSERT_EQ(sent.size(), 2u);
    const uint64_t next_frame = state.last_fr_ns + state.frame_ns;
    EXPECT_GE(sent[1].first_ns, next_frame);
    // Quickly enough that the whole frame is written before the scan reaches each row.
    EXPECT_LT(sent[1].data_first_ns, next_frame + state.frame_ns / 160);
    EXPECT_EQ(panel_state().torn_frames, 0u);
    EXPECT_EQ(shown_picture(), expected_picture(frame));
}

struct TwoFramesCase {
    const char* name;
    VeskThreadPriority drawing_priority; // above the service's: both draws before it runs
};

class TwoFrames : public BackDisplay, public testing::WithParamInterface<TwoFramesCase> {};

// Whether the service swapped the buffers after each draw or once for both, the frame sent is
// the second one, once.
TEST_P(TwoFrames, BeforeTheFrameSignalSendTheSecond) {
    start();
    run_to_frame_start();
    const std::vector<uint8_t> first = grey_frame(3), second = grey_frame(4);
    in_thread(
        [&] {
            back_display_draw(service_, first.data());
            back_display_draw(service_, second.data());
        },
        GetParam().drawing_priority);
    run_frames(3);
    const std::vector<PanelTransaction> sent = wire_->frames();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(shown_picture(), expected_picture(second));
}

INSTANTIATE_TEST_SUITE_P(BackDisplay, TwoFrames,
                         testing::Values(TwoFramesCase{"ServiceWakesBetween", VeskThreadPriorityNormal},
                                         TwoFramesCase{"EventsMerged", VeskThreadPriorityHighest}),
                         vesk::test::RowName());

struct ContrastCase {
    const char* name;
    std::optional<std::string> config;
    uint8_t contrast;
};

class ContrastFromSetting : public BackDisplay, public testing::WithParamInterface<ContrastCase> {};

// The setting in the service's own file gives the panel contrast at start.
TEST_P(ContrastFromSetting, IsSentAfterPowerUp) {
    start(GetParam().config);
    const std::vector<PanelTransaction>& wire = wire_->transactions();
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(wire.back().commands, (std::vector<uint8_t>{0x81, GetParam().contrast}));
}

INSTANTIATE_TEST_SUITE_P(BackDisplay, ContrastFromSetting,
                         testing::Values(ContrastCase{"NoFileIsAutomaticAtLevelZero", std::nullopt, 7},
                                         ContrastCase{"Automatic", "{\"brightness\":255}", 7},
                                         ContrastCase{"Zero", "{\"brightness\":0}", 1},
                                         ContrastCase{"Fifty", "{\"brightness\":50}", 59},
                                         ContrastCase{"Hundred", "{\"brightness\":100}", 118},
                                         // Out of range: clamped to 100, not its low eight bits (44).
                                         ContrastCase{"ThreeHundred", "{\"brightness\":300}", 118}),
                         vesk::test::RowName());

TEST_F(BackDisplay, ContrastRules) {
    start();
    in_thread([] {
        const uint8_t levels[] = {7, 9, 12, 16, 21, 29, 38, 51, 67, 89, 118};
        for(uint32_t level = 0; level < std::size(levels); level++) {
            EXPECT_EQ(back_display_sensor_level_to_contrast(level), levels[level]) << "level " << level;
        }
        EXPECT_EQ(back_display_sensor_level_to_contrast(11), 118);
        EXPECT_EQ(back_display_sensor_level_to_contrast(UINT32_MAX), 118);
        EXPECT_EQ(back_display_brightness_to_contrast(0), 1);
        EXPECT_EQ(back_display_brightness_to_contrast(50), 59);
        EXPECT_EQ(back_display_brightness_to_contrast(100), 118);
        EXPECT_EQ(back_display_brightness_to_contrast(200), 118);
    });
}

// A brightness setter's value reaches the panel at once and the service's own file.
TEST_F(BackDisplay, ABrightnessSettingIsAppliedAndStored) {
    start();
    in_thread([&] { back_display_set_brightness(service_, 60); });
    world.run_for(100);
    EXPECT_EQ(wire_->transactions().back().commands, (std::vector<uint8_t>{0x81, 71}));
    in_thread(
        [] {
            auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
            EXPECT_EQ(display_test::read_file(storage, "/ext/apps_data/back_display/config.json"),
                      "{\n\t\"brightness\":\t60\n}");
            vesk_record_close(RECORD_STORAGE);
        },
        VeskThreadPriorityNormal, "back_display");
}

// The setting stored before a power cut gives the panel its contrast after it.
TEST_F(BackDisplay, TheBrightnessSettingSurvivesAPowerCut) {
    start();
    in_thread([&] { back_display_set_brightness(service_, 60); });
    world.run_for(100);
    power_cut();

    start();
    ASSERT_FALSE(wire_->transactions().empty());
    EXPECT_EQ(wire_->transactions().back().commands, (std::vector<uint8_t>{0x81, 71}));
}

// The panel model itself: a frame written while the scan runs, without waiting for the frame
// signal, shows rows of two pictures.
TEST_F(BackDisplay, AFrameWrittenWithoutTheFrameSignalTears) {
    start();
    run_to_frame_start();
    world.run_for_ns(panel_state().frame_ns / 2);
    const std::vector<uint8_t> frame(kPixels / 2, 0x77);
    in_thread([&] { ssd1320_draw(frame.data()); });
    run_frames(2);
    EXPECT_EQ(panel_state().torn_frames, 1u);
}

struct TableCase {
    const char* name;
    std::vector<uint8_t> table;
};

class MalformedTable : public BackDisplay, public testing::WithParamInterface<TableCase> {};

TEST_P(MalformedTable, Crashes) {
    boot_services({});
    const std::vector<uint8_t> table = GetParam().table;
    EXPECT_FALSE(world.run_in_task(VeskThreadPriorityNormal, [&] { ssd1320_send_table(table.data(), table.size()); }));
    EXPECT_TRUE(world.halted());
    EXPECT_NE(world.log().find(vesk::test::crash_head("[test] ", "vesk_check failed")), std::string::npos)
        << world.log();
}

INSTANTIATE_TEST_SUITE_P(BackDisplay, MalformedTable,
                         testing::Values(TableCase{"LengthAbove15", {16, 0xBE}},
                                         TableCase{"NoEnd", {0, 0xAE, 1, 0x81, 0x10}},
                                         TableCase{"ParametersPastTheEnd", {3, 0xD8, 0xD5, 255}}),
                         vesk::test::RowName());

} // namespace
