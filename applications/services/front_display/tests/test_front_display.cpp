// The front display service over the simulated matrix: frames decoded from the LED drivers'
// stream into the picture the matrix shows, the dark flush before the rows light, transfers
// in step with the scan, the power line, the brightness setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <display_config.h>
#include <vesk/core/vesk_kernel.h>
#include <vesk_hal_display_power.h>
#include <vesk_mmio.h>

#include "card_files.hpp"
#include "front_world.hpp"
#include "table_rows.hpp"
#include "vesk_hal_octospi_regs.h"
#include "vesk_sim_gpio.h"

namespace {

using namespace front_test;
using vesk::test::PrintTo;

// The brightness at the automatic setting and light level 0.
constexpr uint32_t kAutomaticDark = 25;
// Five register writes of 40 bytes (back to back, one transfer on the wire), then eleven dark
// frames.
constexpr size_t kRegisterWrites = 1;
constexpr uint32_t kRegisterBytes = 5 * 40;
constexpr size_t kDarkStreams = 11;
constexpr uint64_t kStreamBytes = 13824;

class FrontDisplay : public FrontWorld {};

TEST_F(FrontDisplay, AFrameComesOutOfTheMatrixAsDrawnAfterGamma) {
    start();
    const std::vector<uint8_t> frame = test_frame(1);
    draw(frame);
    run_to_frames(kDarkStreams + 1);
    world.run_for(1);
    EXPECT_TRUE(matrix_lit());
    EXPECT_EQ(shown_picture(), expected_picture(frame, kAutomaticDark));
    EXPECT_EQ(chain_state().violations, 0u) << vesk_sim_led_chain_last_violation();
    EXPECT_NE(world.log().find("[I][FrontDisplaySrv] \033[0mFront Display Service started\r\n"), std::string::npos);
}

// The chips are configured, then flushed with eleven dark frames (the first ten behind a
// Vsync, 5 ms apart); the rows light only after the eleventh, on a dark picture.
TEST_F(FrontDisplay, StartFlushesElevenDarkFramesBeforeTheRowsLight) {
    start();
    world.run_for(10);
    const std::vector<VeskSimLedBurst> sent = bursts();
    ASSERT_EQ(sent.size(), kRegisterWrites + kDarkStreams);
    EXPECT_EQ(sent[0].bytes, kRegisterBytes);
    EXPECT_EQ(sent[0].data_latches, 0u);
    for(size_t i = 0; i < kDarkStreams; i++) {
        const VeskSimLedBurst& stream = sent[kRegisterWrites + i];
        EXPECT_EQ(stream.vsync, i < 10) << i;
        EXPECT_EQ(stream.bytes, kStreamBytes + (i < 10 ? 1 : 0)) << i;
        EXPECT_EQ(stream.data_latches, 384u) << i;
        EXPECT_EQ(stream.scan_position, 0) << i;
        if(i > 0) {
            const uint64_t gap = stream.start_ns - sent[kRegisterWrites + i - 1].start_ns;
            // A 5 ms delay (5 to 6 ms of ticks), then the wait for the next scan cycle (432 us).
            EXPECT_GE(gap, 5000000u) << i;
            EXPECT_LT(gap, 6500000u) << i;
        }
    }
    const VeskSimLedChainState state = chain_state();
    EXPECT_EQ(state.frames, kDarkStreams);
    EXPECT_TRUE(state.lit_seen);
    EXPECT_EQ(state.frames_before_lit, kDarkStreams);
    EXPECT_TRUE(state.dark_when_lit);
    EXPECT_EQ(state.dark, 0u);
    EXPECT_EQ(state.violations, 0u) << vesk_sim_led_chain_last_violation();
    // The configuration each chip holds.
    const uint16_t expected[4][3] = {
        {0x1730, 0x1730, 0x1730}, {0x5FFF, 0x73FF, 0x7FFF}, {0x41F7, 0x41F7, 0x41F7}, {0x4001, 0x4001, 0x4001}};
    for(size_t chip = 0; chip < 3; chip++) {
        for(size_t reg = 0; reg < 4; reg++) {
            for(size_t word = 0; word < 3; word++) EXPECT_EQ(state.config[chip][reg][word], expected[reg][word]);
        }
    }
}

// Frames drawn while a transfer runs replace each other; its end sends the last one, once.
TEST_F(FrontDisplay, FramesDuringATransferReplaceEachOtherAndTheLastGoesOutOnce) {
    start();
    const std::vector<uint8_t> first = test_frame(2), second = test_frame(3), third = test_frame(4);
    in_thread([&] {
        front_display_draw(service_, first.data());
        front_display_draw(service_, second.data());
        front_display_draw(service_, third.data());
    });
    world.run_for(20);
    EXPECT_EQ(chain_state().frames, kDarkStreams + 2);
    EXPECT_EQ(shown_picture(), expected_picture(third, kAutomaticDark));
    world.run_for(20);
    EXPECT_EQ(chain_state().frames, kDarkStreams + 2);
}

// The power line falling stops the matrix mid-transfer; frames drawn meanwhile are kept; the
// line rising power-cycles the matrix, starts it again and shows the kept frame.
TEST_F(FrontDisplay, PowerLineOffAndOnRestartsWithTheKeptFrame) {
    start();
    std::vector<VeskSimGpioChange> line;
    vesk_sim_gpio_subscribe(
        [](void* context, const VeskSimGpioChange* change) {
            if(change->port == 1 && change->pin == 12)
                static_cast<std::vector<VeskSimGpioChange>*>(context)->push_back(*change);
        },
        &line);
    const std::vector<uint8_t> first = test_frame(5), kept = test_frame(6);
    in_thread([&] {
        front_display_draw(service_, first.data());
        vesk_hal_display_power_disable();
    });
    world.run_for(5);
    EXPECT_FALSE(service_->enabled);
    EXPECT_FALSE(service_->send_in_progress);
    EXPECT_FALSE(matrix_lit());
    const size_t streams = bursts().size();
    draw(kept);
    world.run_for(20);
    EXPECT_EQ(bursts().size(), streams);
    EXPECT_TRUE(service_->need_update);

    in_thread([] { vesk_hal_display_power_enable(); });
    world.run_for(300);
    EXPECT_TRUE(service_->enabled);
    EXPECT_TRUE(matrix_lit());
    EXPECT_EQ(shown_picture(), expected_picture(kept, kAutomaticDark));
    // Off by the test, on by the test, then the service's power cycle: 50 ms low.
    ASSERT_EQ(line.size(), 4u);
    EXPECT_FALSE(line[2].level);
    EXPECT_TRUE(line[3].level);
    EXPECT_GE(line[3].time_ns - line[2].time_ns, 50000000u);
    EXPECT_LT(line[3].time_ns - line[2].time_ns, 52000000u);
    EXPECT_EQ(chain_state().violations, 0u) << vesk_sim_led_chain_last_violation();
}

// Without a ready battery the service still publishes itself and keeps frames; the first
// rising edge of the power line lights the matrix with the last of them. The line's fall
// before it finds no matrix to stop.
TEST_F(FrontDisplay, BatteryNotReadyKeepsFramesUntilTheLineRises) {
    start(false);
    const std::vector<uint8_t> frame = test_frame(7);
    draw(frame);
    world.run_for(50);
    EXPECT_TRUE(bursts().empty());
    EXPECT_FALSE(matrix_lit());
    in_thread([] {
        vesk_hal_display_power_disable();
        vesk_delay_ms(10);
        vesk_hal_display_power_enable();
    });
    world.run_for(300);
    ASSERT_FALSE(world.halted()) << world.log();
    EXPECT_TRUE(matrix_lit());
    EXPECT_EQ(shown_picture(), expected_picture(frame, kAutomaticDark));
}

struct BrightnessCase {
    const char* name;
    const char* config;
    uint32_t brightness;
};

class BrightnessSetting : public FrontWorld, public testing::WithParamInterface<BrightnessCase> {};

// The setting in the service's own file sets the top of the gamma curve.
TEST_P(BrightnessSetting, ScalesThePicture) {
    start(true, [] {
        auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
        display_test::write_file(storage, DISPLAY_CONFIG_PATH, GetParam().config);
        vesk_record_close(RECORD_STORAGE);
    });
    const std::vector<uint8_t> frame = test_frame(8);
    draw(frame);
    run_to_frames(kDarkStreams + 1);
    world.run_for(1);
    EXPECT_EQ(shown_picture(), expected_picture(frame, GetParam().brightness));
}

INSTANTIATE_TEST_SUITE_P(FrontDisplay, BrightnessSetting,
                         testing::Values(BrightnessCase{"Sixty", "{\"brightness\":60}", 60},
                                         BrightnessCase{"Automatic", "{\"brightness\":255}", kAutomaticDark},
                                         // Out of range: clamped to 100, not its low eight bits (44).
                                         BrightnessCase{"ThreeHundred", "{\"brightness\":300}", 100}),
                         vesk::test::RowName());

// A brightness setter's value applies to the next frame and lands in the service's file,
// not in the back display's.
TEST_F(FrontDisplay, ABrightnessSettingAppliesToTheNextFrameAndIsStored) {
    start();
    const std::vector<uint8_t> frame = test_frame(9);
    in_thread([&] {
        front_display_draw(service_, frame.data());
        vesk_delay_ms(20);
        front_display_set_brightness(service_, 60);
    });
    run_to_frames(kDarkStreams + 2);
    world.run_for(1);
    EXPECT_EQ(shown_picture(), expected_picture(frame, 60));
    in_thread(
        [] {
            auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
            EXPECT_EQ(display_test::read_file(storage, "/ext/apps_data/front_display/config.json"),
                      "{\n\t\"brightness\":\t60\n}");
            EXPECT_EQ(display_test::read_file(storage, "/ext/apps_data/back_display/config.json"), std::nullopt);
            vesk_record_close(RECORD_STORAGE);
        },
        VeskThreadPriorityNormal, "front_display");
}

// A missing file is created with the automatic setting.
TEST_F(FrontDisplay, CreatesItsConfigurationFileWithTheAutomaticSetting) {
    start();
    in_thread(
        [] {
            auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
            EXPECT_EQ(display_test::read_file(storage, "/ext/apps_data/front_display/config.json"),
                      "{\n\t\"brightness\":\t255\n}");
            EXPECT_EQ(display_test::read_file(storage, "/ext/apps_data/back_display/config.json"), std::nullopt);
            vesk_record_close(RECORD_STORAGE);
        },
        VeskThreadPriorityNormal, "front_display");
}

// The setting stored before a power cut is the one the matrix shows after it.
TEST_F(FrontDisplay, TheBrightnessSettingSurvivesAPowerCut) {
    start();
    in_thread([&] { front_display_set_brightness(service_, 60); });
    world.run_for(100);
    power_cut();

    start();
    const std::vector<uint8_t> frame = test_frame(10);
    draw(frame);
    world.run_for(300);
    EXPECT_TRUE(matrix_lit());
    EXPECT_EQ(shown_picture(), expected_picture(frame, 60));
}

struct StrayTransferCase {
    const char* name;
    std::vector<uint8_t> bytes; // written to the data register between two frames
    uint32_t violations;        // the transfer's start in mid-cycle included
    const char* last_violation; // nullptr: the start's own
};

class StrayTransfer : public FrontWorld, public testing::WithParamInterface<StrayTransferCase> {};

// The matrix model itself: bytes written past the scan's timing start mid-cycle, and a latch
// that is no command, a data latch out of step or a register write without its preactive is
// reported, not decoded into the picture.
TEST_P(StrayTransfer, IsReportedAsAViolation) {
    start();
    const std::vector<uint8_t> frame = test_frame(11);
    draw(frame);
    run_to_frames(kDarkStreams + 1);
    world.run_for(3);
    ASSERT_EQ(chain_state().violations, 0u) << vesk_sim_led_chain_last_violation();
    in_thread([] {
        for(uint8_t byte : GetParam().bytes) vesk_mmio_write8(VESK_OCTOSPI1_BASE + VESK_OCTOSPI_DR, byte);
    });
    world.run_for(1);
    const VeskSimLedBurst stray = bursts().back();
    ASSERT_GT(stray.scan_position, 0);
    EXPECT_EQ(stray.bytes, GetParam().bytes.size());
    EXPECT_EQ(chain_state().violations, GetParam().violations) << vesk_sim_led_chain_last_violation();
    const std::string expected =
        GetParam().last_violation != nullptr
            ? GetParam().last_violation
            : "transfer started " + std::to_string(stray.scan_position) + " row bytes into a scan cycle";
    EXPECT_EQ(vesk_sim_led_chain_last_violation(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    FrontDisplay, StrayTransfer,
    testing::Values(
        // Outputs on: a command, only its timing is wrong.
        StrayTransferCase{"OutputsOn", {0x00, 0xAA, 0xAA, 0xAA}, 1, nullptr},
        StrayTransferCase{"LatchOfSixteenClocks", {0xAA, 0xAA, 0xAA, 0xAA}, 2, "latch held for 16 clocks"},
        // One word then a data latch: too few clocks, and the frame it starts is cut short.
        StrayTransferCase{"DataLatchAfterOneWord", {0x00, 0x00, 0x00, 0x02}, 3, "frame cut after 1 pixel slots"},
        StrayTransferCase{
            "RegisterWriteWithoutPreactive", {0x00, 0x00, 0xAA, 0x00}, 2, "register write 4 without preactive"}),
    vesk::test::RowName());

TEST_F(FrontDisplay, BrightnessRule) {
    start();
    in_thread([] {
        EXPECT_EQ(front_display_get_brightness(255, 0), 25u);
        EXPECT_EQ(front_display_get_brightness(255, 4), 37u);
        EXPECT_EQ(front_display_get_brightness(255, 10), 100u);
        EXPECT_EQ(front_display_get_brightness(255, 11), 100u);
        EXPECT_EQ(front_display_get_brightness(60, 10), 60u);
        EXPECT_EQ(front_display_get_brightness(0, 10), 0u);
    });
}

} // namespace
