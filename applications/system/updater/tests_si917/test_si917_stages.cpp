// The Si917 stages of whole update runs: the images the simulated Si917 received, each fault
// of its bootloader with the log line and the stage and percentage the run ends in, the
// attempts at falling rates, the watchdog and install timeout on virtual time, and the
// reset and boot-select lines after every attempt and at the end of the run.

#include "si917_world.hpp"

#include <sl_updater.h>
#include <vesk/core/vesk_memmgr.h>

namespace updater_test {
namespace {

using Si917Run = Si917World;
using si917::Image;
using si917::KermitFault;
using si917::Point;

constexpr const char* kRadioPath = "/ext/update/pkg/sil-radio-fw.bin";

// 20000 bytes go in five data packets of 4511 bytes at most; the upload reports 22, 45, 67,
// 90 and 99 percent after its reads.
constexpr size_t kFivePackets = 20000;

TEST_F(Si917Run, BothImagesArriveByteForByteRadioFirst) {
    Package package{{{kFlashBase + kPage, element_bytes(kPage, 1)}}, "", true, true};
    package.si917_image_size = 24 * 1024;
    run(package);
    ASSERT_EQ(last().status, "Restarting...") << world.log();

    EXPECT_EQ(si917::image(Image::Radio), bytes_of(si917_image_bytes(true, package.si917_image_size)));
    EXPECT_EQ(si917::image(Image::Application), bytes_of(si917_image_bytes(false, package.si917_image_size)));
    EXPECT_EQ(si917::slot(Image::Radio), '0');
    EXPECT_EQ(si917::slot(Image::Application), '1');
    ASSERT_EQ(si917::uploads().size(), 2u);
    EXPECT_EQ(si917::uploads()[0].image, Image::Radio);
    EXPECT_EQ(si917::uploads()[1].image, Image::Application);
    for(const si917::Upload& upload : si917::uploads()) EXPECT_EQ(menu_rate(upload.baud_rate), 921600u);
    EXPECT_EQ(si917::file_name(), "FIRMWA.RPS");
    EXPECT_EQ(si917::protocol_errors(), 0u);
    EXPECT_EQ(si917::garbled_bytes(), 0u);
    EXPECT_TRUE(logged(line('I', "UpdateTask", "917 NWP flashed")));
    EXPECT_TRUE(logged(line('I', "UpdateTask", "917 FW flashed")));

    // The stages in order, each upload under its write stage and below 100, each install
    // stage from 0 to 100.
    std::vector<uint8_t> stages;
    for(const Report& report : reports_) {
        if(stages.empty() || stages.back() != report.stage) stages.push_back(report.stage);
    }
    EXPECT_EQ(stages, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 12}));
    for(uint8_t write : {UpdateTaskStage917RadioWrite, UpdateTaskStage917Write}) {
        const std::vector<uint8_t> upload = progress_in(write);
        ASSERT_GE(upload.size(), 4u) << int(write);
        EXPECT_TRUE(std::is_sorted(upload.begin(), upload.end())) << int(write);
        EXPECT_EQ(upload.front(), 0);
        EXPECT_EQ(upload.back(), 99); // the last read: 24576 * 100 / 24577
        const std::vector<uint8_t> install = progress_in(write + 1);
        EXPECT_EQ(install.front(), 0);
        EXPECT_EQ(install.back(), 100);
    }
    // At the end of the radio install: (15 + 5 + 4 + 202 + 52) * 100 / 402 = 69.
    EXPECT_EQ(update_task_get_state(task_)->total_progress_points, 402u);
    for(const Report& report : reports_) {
        if(report.stage == UpdateTaskStage917RadioInstall && report.stage_progress == 100) {
            EXPECT_EQ(report.overall, 69);
        }
    }
    EXPECT_TRUE(resets_within(20));
}

// Each fault of the bootloader in every session: three attempts, then the error text and code
// of the stage and percentage where the last one ended; no device reset, nothing installed.
struct FaultCase {
    const char* name;
    bool radio;
    size_t size;
    std::function<void(si917::Settings&)> configure;
    std::string log_line;
    const char* status;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

const std::string kWatchdog = line('W', "SlUpdater", "Watchdog expired");
const std::string kKermitError = line('E', "SlUpdater", "Kermit error");

std::function<void(si917::Settings&)> silent_from(Point point, uint32_t packet = 0) {
    return [point, packet](si917::Settings& s) {
        s.silent_from = point;
        s.silent_packet = packet;
    };
}

std::function<void(si917::Settings&)> kermit_fault(KermitFault fault, uint32_t packet) {
    return [fault, packet](si917::Settings& s) {
        s.kermit_fault = fault;
        s.kermit_fault_packet = packet;
    };
}

const FaultCase kFaults[] = {
    {"SilentAfterReset", true, 3000, silent_from(Point::Banner), kWatchdog, "Unknown error\n#[5-0]"},
    {"SilentAfterTheLeader", true, 3000, silent_from(Point::Menu), kWatchdog, "Unknown error\n#[5-0]"},
    {"NoRateList", true, 3000, silent_from(Point::RateList), kWatchdog, "Unknown error\n#[5-0]"},
    // The measurement waits its 13 s for nothing and keeps the table's rate.
    {"HandshakeNeverAnswered", true, 3000, silent_from(Point::Handshake),
     line('I', "SlUpdater", "Baud rate auto set 919540"), "Unknown error\n#[5-0]"},
    {"RateNeverConfirmed", true, 3000, silent_from(Point::RateUpdated), kWatchdog, "Unknown error\n#[5-0]"},
    {"NoMenuAfterTheRateChange", true, 3000, silent_from(Point::NextCommand), kWatchdog, "Unknown error\n#[5-0]"},
    {"NoSlotQuestion", true, 3000, silent_from(Point::SlotPrompt), kWatchdog, "Unknown error\n#[5-0]"},
    {"NoFileRequest", true, 3000, silent_from(Point::SendPrompt), kWatchdog, "Unknown error\n#[5-0]"},
    {"RatesRefused", true, 3000,
     [](si917::Settings& s) {
         s.refused_rates = {921600, 460800, 230400};
     },
     kWatchdog, "Unknown error\n#[5-0]"},
    {"NakToSendInit", true, 3000, kermit_fault(KermitFault::Nak, 0), line('E', "Kermit", "NAK received"),
     "Unknown error\n#[5-0]"},
    {"SilentAtADataPacket", true, kFivePackets, silent_from(Point::KermitReply, 3), kWatchdog,
     "Stack install: wait failed\n#[5-45]"},
    {"NakAtADataPacket", true, kFivePackets, kermit_fault(KermitFault::Nak, 3), line('E', "Kermit", "NAK received"),
     "Stack install: wait failed\n#[5-45]"},
    {"WrongSequenceAtADataPacket", true, kFivePackets, kermit_fault(KermitFault::WrongSequence, 3),
     line('E', "Kermit", "Broken sequencing"), "Stack install: wait failed\n#[5-45]"},
    {"GarbledReplyAtADataPacket", true, kFivePackets, kermit_fault(KermitFault::Garbled, 3),
     line('E', "Kermit", "Unsupported packet type: 'X' (58h)"), "Stack install: wait failed\n#[5-45]"},
    {"InstallFailed", true, 3000, [](si917::Settings& s) { s.install_fails = true; },
     line('E', "SlUpdater", "Install failed"), "Failed to start C2\n#[6-0]"},
    // 3 silent seconds, then 30 more: the last install report before the end is 99 percent.
    {"InstallLongerThanTheTimeout", true, 3000, [](si917::Settings& s) { s.install_ms = 40000; }, kWatchdog,
     "Unknown error\n#[6-99]"},
    {"AppNoSlotQuestion", false, 3000, silent_from(Point::SlotPrompt), kWatchdog, "917 FW write: error\n#[7-0]"},
    {"AppNakAtADataPacket", false, kFivePackets, kermit_fault(KermitFault::Nak, 3), line('E', "Kermit", "NAK received"),
     "917 FW write: error\n#[7-45]"},
    {"AppInstallFailed", false, 3000, [](si917::Settings& s) { s.install_fails = true; },
     line('E', "SlUpdater", "Install failed"), "917 FW write: error\n#[8-0]"},
    {"AppInstallLongerThanTheTimeout", false, 3000, [](si917::Settings& s) { s.install_ms = 20000; }, kWatchdog,
     "Unknown error\n#[8-99]"},
};

class Si917Fault : public Si917World, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Si917Fault, EndsTheRunAfterThreeAttempts) {
    const FaultCase& c = GetParam();
    Package package;
    package.with_radio = c.radio;
    package.with_app = !c.radio;
    package.si917_image_size = c.size;
    run(package, c.configure);

    EXPECT_EQ(last().status, c.status) << world.log();
    EXPECT_TRUE(last().failed);
    EXPECT_TRUE(logged(c.log_line)) << world.log();
    const std::string kind = c.radio ? "917 NWP" : "917 FW";
    for(int attempt = 1; attempt <= 3; attempt++) {
        EXPECT_TRUE(logged(line('W', "UpdateTask", kind + " update attempt " + std::to_string(attempt) + " failed")));
    }
    EXPECT_TRUE(logged(line('E', "UpdateTask", kind + " update failed after all retries")));
    EXPECT_TRUE(si917::image(c.radio ? Image::Radio : Image::Application).empty());
    EXPECT_EQ(si917::protocol_errors(), 0u);
    EXPECT_FALSE(resets_within(100));
}

INSTANTIATE_TEST_SUITE_P(Bootloader, Si917Fault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// Behaviour that must not stop an upload, and faults of the first session only, which the
// next attempt at 460800 baud gets past.
struct PassCase {
    const char* name;
    size_t size;
    std::function<void(si917::Settings&)> configure;
    uint32_t final_rate;
    std::string log_line; // "" for none
};

void PrintTo(const PassCase& c, std::ostream* out) {
    *out << c.name;
}

std::function<void(si917::Settings&)> first_session(std::function<void(si917::Settings&)> fault) {
    return [fault](si917::Settings& s) {
        fault(s);
        s.fault_sessions = 1;
    };
}

const PassCase kPasses[] = {
    {"TextsOneByteAtATime", 3000, [](si917::Settings& s) { s.split_texts = true; }, 921600, ""},
    {"TrailingTextBehindEveryPrompt", 3000, [](si917::Settings& s) { s.trailing_text = " (ready)\r\n> "; }, 921600, ""},
    {"LongerSendInitReply", 3000, [](si917::Settings& s) { s.long_send_init_reply = true; }, 921600,
     line('I', "Kermit", "Established max len: 94, max ext len: 9024")},
    // 287 data characters a packet: about 160 packets, so the sequence wraps past 63 twice.
    {"ShortPacketsOfTheReceiver", kFivePackets, [](si917::Settings& s) { s.max_ext_packet_length = 288; }, 921600,
     line('I', "Kermit", "Established max len: 94, max ext len: 288")},
    // The report arrives right behind the last acknowledgement.
    {"InstallReportWithTheFinalAck", 3000, [](si917::Settings& s) { s.install_ms = 0; }, 921600,
     line('W', "SlUpdater", "Install success")},
    // More than the 512-byte buffer arrives while the dialogue logs its rate change: the rest
    // is dropped and counted, and the dialogue goes on.
    {"FloodDuringTheRateChange", 3000, [](si917::Settings& s) { s.flood_bytes = 4096; }, 921600,
     "[W][SlUpdater] \033[0mDropped "},
    {"NakOnce", kFivePackets, first_session(kermit_fault(KermitFault::Nak, 3)), 460800,
     line('E', "Kermit", "NAK received")},
    {"GarbledReplyOnce", kFivePackets, first_session(kermit_fault(KermitFault::Garbled, 4)), 460800,
     line('E', "Kermit", "Unsupported packet type: 'X' (58h)")},
    {"SilentOnceAfterTheLeader", 3000, first_session(silent_from(Point::Menu)), 460800, kWatchdog},
};

class Si917Pass : public Si917World, public ::testing::WithParamInterface<PassCase> {};

TEST_P(Si917Pass, ImageArrivesWhole) {
    const PassCase& c = GetParam();
    run(radio_package(c.size), c.configure);
    ASSERT_EQ(last().status, "Restarting...") << world.log();
    EXPECT_EQ(si917::image(Image::Radio), bytes_of(si917_image_bytes(true, c.size)));
    ASSERT_FALSE(si917::uploads().empty());
    EXPECT_EQ(menu_rate(si917::uploads().back().baud_rate), c.final_rate);
    EXPECT_EQ(count("917 NWP update attempt"), c.final_rate == 921600 ? 0u : 1u);
    if(!c.log_line.empty()) {
        EXPECT_TRUE(logged(c.log_line)) << world.log();
    }
    EXPECT_EQ(si917::protocol_errors(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Bootloader, Si917Pass, ::testing::ValuesIn(kPasses),
                         [](const ::testing::TestParamInfo<PassCase>& info) { return info.param.name; });

// Every attempt starts over at 115200 with a restart into the bootloader and asks for the
// next lower rate; the Si917 is restarted normally after each and once more at the end.
TEST_F(Si917Run, ThreeAttemptsAtFallingRatesOnTheWire) {
    run(radio_package(), [](si917::Settings& s) { s.refused_rates = {921600, 460800, 230400}; });
    EXPECT_TRUE(last().failed);
    EXPECT_EQ(leader_rates(), (std::vector<uint32_t>{115200, 921600, 115200, 460800, 115200, 230400}));
    std::string at_115200;
    for(const VeskSimUsartByte& byte : wire()) {
        if(menu_rate(byte.baud_rate) == 115200) at_115200 += static_cast<char>(byte.sent);
    }
    EXPECT_EQ(at_115200, std::string("\0Ub4\0Ub3\0Ub2", 12));
    std::string boots;
    for(const si917::Boot& boot : si917::boots()) boots += boot.bootloader ? 'B' : 'F';
    EXPECT_EQ(boots, "BFBFBFF");
    for(int attempt = 0; attempt < 3; attempt++) {
        EXPECT_TRUE(logged(line('I', "UpdateTask",
                                "Attempt " + std::to_string(attempt + 1) +
                                    "/3 for 917 NWP update (baud_throttle_ratio: " + std::to_string(attempt) + ")")));
    }
}

// The reset and boot-select waveform: every restart into the bootloader holds the strap low
// across the reset's release and is followed by a normal restart; the run ends with one more
// normal restart, before its outcome is shown, and both lines released.
class Si917Lines : public Si917World, public ::testing::WithParamInterface<bool> {};

TEST_P(Si917Lines, ReleasedToNormalStartAfterEveryAttemptAndAtTheEnd) {
    const bool succeeds = GetParam();
    run(radio_package(), [&](si917::Settings& s) {
        if(!succeeds) s.silent_from = Point::Banner;
    });
    ASSERT_EQ(last().failed, !succeeds) << world.log();
    const auto pulses = pins_.reset_pulses();
    ASSERT_EQ(pulses.size(), succeeds ? 3u : 7u);
    for(size_t i = 0; i < pulses.size(); i++) {
        const auto [low, high] = pulses[i];
        ASSERT_NE(high, 0u);
        EXPECT_GE(high - low, 20 * kMsNs);
        EXPECT_LE(high - low, 21 * kMsNs + 100000);
        const bool bootloader = i + 1 < pulses.size() && i % 2 == 0;
        EXPECT_EQ(pins_.strap_at(high) == VeskSimGpioDriveLow, bootloader) << "pulse " << i;
        if(bootloader) {
            // The strap stays low 150 ms past the release, then lets go.
            EXPECT_EQ(pins_.strap_at(high + 149 * kMsNs), VeskSimGpioDriveLow);
            EXPECT_EQ(pins_.strap_at(high + 152 * kMsNs), VeskSimGpioDriveReleased);
        }
    }
    EXPECT_EQ(pins_.changes().back().drive, VeskSimGpioDriveReleased);
    for(const auto& [port, pin] : {std::pair<uint8_t, uint8_t>{0, 4}, {2, 7}}) {
        EXPECT_EQ(vesk_sim_gpio_drive(port, pin), VeskSimGpioDriveReleased);
        EXPECT_EQ(vesk_sim_gpio_mode(port, pin), VeskSimGpioModeAnalog);
    }
    ASSERT_FALSE(si917::boots().empty());
    EXPECT_FALSE(si917::boots().back().bootloader);
    // A failure is shown once the Si917 is back in its firmware; a success resets the device
    // after that.
    if(succeeds) {
        EXPECT_TRUE(resets_within(20));
        EXPECT_LT(si917::boots().back().time_ns, world.now_ns());
    } else {
        EXPECT_LT(si917::boots().back().time_ns, last().at_ns);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, Si917Lines, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Successful") : std::string("Failed");
                         });

// A bootloader that prints "Enter 'U'" and then nothing: 3 s after the leader the attempt
// ends, and the next one starts over at 115200 and asks for 460800.
TEST_F(Si917Run, SilenceAfterTheLeaderEndsTheAttemptAfterThreeSeconds) {
    run(radio_package(), first_session(silent_from(Point::Menu)));
    ASSERT_EQ(last().status, "Restarting...") << world.log();
    const std::vector<VeskSimUsartByte> bytes = wire();
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes[1].sent, 'U');
    const double leader_ms = static_cast<double>(bytes[1].time_ns) / 1e6;
    EXPECT_NEAR(logged_at(kWatchdog), leader_ms + 3000, 10);
    EXPECT_EQ(count(kWatchdog), 1u);
    std::string at_115200;
    for(const VeskSimUsartByte& byte : bytes) {
        if(menu_rate(byte.baud_rate) == 115200) at_115200 += static_cast<char>(byte.sent);
    }
    EXPECT_EQ(at_115200, std::string("\0U\0Ub3", 6));
    EXPECT_EQ(menu_rate(si917::uploads().back().baud_rate), 460800u);
}

// The banner comes while the Si917 is still strapped, so it arrives in one chunk with what
// follows it: here the next prompt. That text goes with the match, and "b" waits for the real
// menu (whose line ends about 6 ms after the leader) instead of answering the stale copy.
TEST_F(Si917Run, TextBehindAMatchedPromptInTheSameChunkIsDropped) {
    run(radio_package(), [](si917::Settings& s) { s.trailing_text = "\r\nb  Change UART Baud Rate\r\n"; });
    ASSERT_EQ(last().status, "Restarting...") << world.log();
    const std::vector<VeskSimUsartByte> bytes = wire();
    ASSERT_GE(bytes.size(), 3u);
    ASSERT_EQ(bytes[1].sent, 'U');
    ASSERT_EQ(bytes[2].sent, 'b');
    EXPECT_GT(bytes[2].time_ns - bytes[1].time_ns, 6 * kMsNs);
}

// The install timeout begins after 3 silent seconds and lasts 30 more; the install stage shows
// the share of it that has gone by.
TEST_F(Si917Run, InstallTimeoutStartsAfterThreeSilentSeconds) {
    run(radio_package(), [](si917::Settings& s) { s.install_ms = 40000; });
    const long uploaded = logged_at(line('I', "SlUpdater", "Kermit upload complete"));
    ASSERT_GT(uploaded, 0) << world.log();
    EXPECT_NEAR(logged_at(line('I', "SlUpdater", "Setting install timeout to 30 seconds")), uploaded + 3000, 10);
    EXPECT_NEAR(logged_at(kWatchdog), uploaded + 33000, 10);

    // Within the first attempt's install stage: 0 at the start, then every 100 ms a share of
    // the 30 s, rising to 99.
    std::vector<uint8_t> install;
    for(const Report& report : reports_) {
        if(report.stage != UpdateTaskStage917RadioInstall) continue;
        if(report.at_ns > static_cast<uint64_t>(uploaded + 33100) * kMsNs) break;
        install.push_back(report.stage_progress);
    }
    ASSERT_GT(install.size(), 250u);
    EXPECT_TRUE(std::is_sorted(install.begin(), install.end()));
    EXPECT_EQ(install.back(), 99);
}

// Text from the bootloader while it installs restarts the install timeout: an install of 45 s
// with a line every 20 s succeeds.
TEST_F(Si917Run, DataDuringTheInstallRestartsItsTimeout) {
    run(radio_package(), [](si917::Settings& s) {
        s.install_ms = 45000;
        s.install_chatter_ms = 20000;
    });
    ASSERT_EQ(last().status, "Restarting...") << world.log();
    EXPECT_EQ(count("917 NWP update attempt"), 0u);
    EXPECT_EQ(si917::image(Image::Radio), bytes_of(si917_image_bytes(true, 3000)));
}

// After a failure in the install phase the task stays in its install stage: the next
// attempt's upload is shown there.
TEST_F(Si917Run, RetryAfterAnInstallFailureStaysInTheInstallStage) {
    run(radio_package(), first_session([](si917::Settings& s) { s.install_fails = true; }));
    ASSERT_EQ(last().status, "Restarting...") << world.log();
    std::vector<uint8_t> stages;
    for(const Report& report : reports_) {
        if(stages.empty() || stages.back() != report.stage) stages.push_back(report.stage);
    }
    EXPECT_EQ(stages, (std::vector<uint8_t>{1, 5, 6, 12}));
    // The move into the install stage and the first install report (0 and 0), the second
    // upload (99), the second install report (0) and the end (100).
    EXPECT_EQ(progress_in(UpdateTaskStage917RadioInstall), (std::vector<uint8_t>{0, 0, 99, 0, 100}));
}

// A bootloader that chatters while it installs does not make the received text grow: the run
// takes no more heap than a quiet one (26 kB, most of it the upload's packet buffers).
TEST_F(Si917Run, ChatterDoesNotGrowTheReceivedText) {
    install(radio_package());
    si917::settings().install_ms = 3000;
    si917::settings().install_chatter_ms = 1; // about 63 kB over the install
    size_t free_before = 0;
    ASSERT_TRUE(world.run_in_task(VeskThreadPriorityNormal, [&] { free_before = memmgr_get_free_heap(); }));
    run_task();
    ASSERT_EQ(last().status, "Restarting...") << world.log();
    size_t lowest = 0;
    ASSERT_TRUE(world.run_in_task(VeskThreadPriorityNormal, [&] { lowest = memmgr_get_minimum_free_heap(); }));
    EXPECT_LT(free_before - lowest, 40u * 1024u);
}

// The rate table has six rows: the last one (9600 baud) works, a throttle beyond it is a
// fatal check. At 9600 baud a packet must leave within the 3 s idle watchdog, so the receiver
// asks for short ones here.
TEST_F(Si917Run, EveryRowOfTheRateTableAndNoneBeyond) {
    install(radio_package());
    si917::settings().max_ext_packet_length = 288;
    bool flashed = false;
    in_app([&](Storage*) {
        SlUpdater* updater = sl_updater_alloc();
        flashed = sl_updater_run(updater, kRadioPath, true, 30, 5);
        sl_updater_free(updater);
    });
    EXPECT_TRUE(flashed) << world.log();
    EXPECT_EQ(leader_rates(), (std::vector<uint32_t>{115200, 9600}));
    EXPECT_EQ(si917::image(Image::Radio), bytes_of(si917_image_bytes(true, 3000)));

    world.run_in_task(
        VeskThreadPriorityNormal,
        [] {
            SlUpdater* updater = sl_updater_alloc();
            sl_updater_run(updater, kRadioPath, true, 30, SL_UPDATER_BAUDRATE_COUNT);
        },
        1000);
    EXPECT_TRUE(world.halted());
    EXPECT_TRUE(logged("[CRASH]")) << world.log();
}

} // namespace
} // namespace updater_test
