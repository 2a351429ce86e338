// Whole update runs over packages made by the host's package builder: the package check,
// the firmware stages, the flash contents, the error a fault leaves and the final reset.

#include "updater_world.hpp"
#include "vesk_sim_si917.hpp"

namespace updater_test {
namespace {

using UpdateRun = UpdaterWorld;

TEST_F(UpdateRun, FirmwareIsWrittenVerifiedAndTheDeviceResets) {
    // A 16 KiB element (two pages) and a 10000-byte one (a page and a tail), in a package
    // that also names every other stage group: 427 points in all.
    const Package package{
        {{kFlashBase + kPage, element_bytes(2 * kPage, 1)}, {kFlashBase + 0x10000, element_bytes(10000, 2)}},
        "",
        true,
        true,
        true};
    install(package);
    run_task();

    EXPECT_EQ(flash(kFlashBase + kPage, 2 * kPage), package.elements[0].bytes);
    EXPECT_EQ(flash(kFlashBase + 0x10000, 10000), package.elements[1].bytes);
    // The run succeeds because the Si917 got both images.
    using vesk::sim::si917::Image;
    const std::string radio = si917_image_bytes(true, package.si917_image_size);
    const std::string app = si917_image_bytes(false, package.si917_image_size);
    EXPECT_EQ(vesk::sim::si917::image(Image::Radio), std::vector<uint8_t>(radio.begin(), radio.end()));
    EXPECT_EQ(vesk::sim::si917::image(Image::Application), std::vector<uint8_t>(app.begin(), app.end()));
    EXPECT_EQ(update_task_get_state(task_)->total_progress_points, 427u);

    // Halfway through writing the first element: (15 + 50 * 5 / 100) * 100 / 427 = 3.
    std::vector<uint8_t> write_progress;
    bool halfway_seen = false;
    for(const Report& report : reports_) {
        EXPECT_FALSE(report.failed) << report.status;
        if(report.stage != UpdateTaskStageFlashWrite) continue;
        EXPECT_EQ(report.status, "Writing flash");
        write_progress.push_back(report.stage_progress);
        if(report.stage_progress == 50 && !halfway_seen) {
            halfway_seen = true;
            EXPECT_EQ(report.overall, 3);
        }
    }
    // Progress restarts for every element; the 10000-byte one goes in blocks of 8192 and 1808.
    EXPECT_EQ(write_progress, (std::vector<uint8_t>{0, 0, 50, 100, 0, 81, 100}));

    ASSERT_GE(reports_.size(), 2u);
    EXPECT_EQ(last().status, "Restarting...");
    EXPECT_EQ(last().overall, reports_[reports_.size() - 2].overall);

    // The device resets 10 ms after the worker has ended, not before.
    const uint64_t worker_done = world.now_ns();
    EXPECT_FALSE(resets_within(9));
    EXPECT_TRUE(resets_within(3));
    EXPECT_NEAR(static_cast<double>(world.now_ns() - worker_done), 10e6, 1.5e6);
}

TEST_F(UpdateRun, PackageWithOnlyTheStageFileShowsOnePercentThroughout) {
    install(Package{});
    run_task();
    ASSERT_FALSE(reports_.empty());
    for(const Report& report : reports_) EXPECT_EQ(report.overall, 1) << report.status;
    EXPECT_EQ(last().status, "Restarting...");
    EXPECT_FALSE(last().failed);
    EXPECT_TRUE(resets_within(20));
}

// On a 2 MiB flash: an element filling the flash to its last byte is written, one reaching
// past the end is skipped with a warning and the run goes on.
TEST_F(UpdateRun, ElementsAtTheEndOfTheFlash) {
    vesk_sim_flash_set_size_word(2048);
    const uint32_t end = kFlashBase + 2048 * 1024;
    const Package package{{{kFlashBase + kPage, element_bytes(kPage, 1)},
                           {end - 2 * kPage, element_bytes(3 * kPage, 2)},
                           {end - kPage, element_bytes(kPage, 3)}}};
    install(package);
    run_task();
    EXPECT_EQ(last().status, "Restarting...");
    EXPECT_EQ(flash(kFlashBase + kPage, kPage), package.elements[0].bytes);
    EXPECT_EQ(flash(end - 2 * kPage, kPage), std::string(kPage, '\xFF')) << "the element past the end is skipped";
    EXPECT_EQ(flash(end - kPage, kPage), package.elements[2].bytes);
    char warning[160];
    snprintf(warning, sizeof(warning), "Update task address callback failed for element at 0x%08X, size %u, skipping",
             end - 2 * kPage, 3 * kPage);
    EXPECT_NE(world.log().find(warning), std::string::npos) << world.log();
}

// Pages from 256 on cannot be named to the flash driver: an element reaching there fails,
// and nothing of it lands on a lower page.
TEST_F(UpdateRun, ElementReachingPage256Fails) {
    const Package package{{{kFlashBase + 255 * kPage, element_bytes(2 * kPage, 5)}}};
    install(package);
    run_task();
    EXPECT_EQ(last().status, "Flash write error\n#[3-50]");
    EXPECT_EQ(flash(kFlashBase + 255 * kPage, kPage), package.elements[0].bytes.substr(0, kPage));
    EXPECT_EQ(flash(kFlashBase, kPage), std::string(kPage, '\xFF'));
    EXPECT_FALSE(resets_within(100));
}

// A page that does not read back as written fails the compare, at the element it belongs to.
TEST_F(UpdateRun, FlashThatDoesNotHoldTheDataFailsTheCompare) {
    const Package package{
        {{kFlashBase, element_bytes(kPage, 1)}, {kFlashBase + 4 * kPage, element_bytes(3 * kPage, 2)}}};
    install(package);
    on_report_ = [](const Report& report) {
        if(report.stage == UpdateTaskStageFlashValidate && report.status == "Validating flash" &&
           report.stage_progress == 0) {
            vesk_sim_flash_contents(nullptr)[5 * kPage + 17] ^= 0x01;
        }
    };
    run_task();
    EXPECT_EQ(last().status, "Flash compare error\n#[4-33]");
    EXPECT_FALSE(resets_within(100));
}

// The card failing part-way through the checksum pass is a read error, not a checksum one.
TEST_F(UpdateRun, CardFailingDuringTheFileCheck) {
    install(Package{{{kFlashBase, element_bytes(64 * 1024, 6)}}});
    on_report_ = [](const Report& report) {
        if(report.stage == UpdateTaskStageValidateDFUImage && report.stage_progress >= 10) {
            vesk::sim::sdmmc::faults().data_crc_errors = 1000000;
        }
    };
    run_task();
    const std::string& status = last().status;
    ASSERT_EQ(status.rfind("DFU file read error\n#[2-", 0), 0u) << status;
    const int percent = std::stoi(status.substr(status.find('-') + 1));
    EXPECT_GE(percent, 10);
    EXPECT_LE(percent, 97);
}

// Each fault ends the run with the text of its cause and the code of the stage and percentage
// at which it was found; the device does not reset.
struct FaultCase {
    const char* name;
    Package package;
    bool with_pointer;
    std::function<void(const std::string& folder)> edit;
    const char* status;
    const char* log_line = nullptr; // the log line that names the cause, when the text cannot
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

void flip_byte(const std::string& file, long offset) {
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekg(offset, offset < 0 ? std::ios::end : std::ios::beg);
    const char byte = static_cast<char>(stream.get() ^ 0x40);
    stream.seekp(offset, offset < 0 ? std::ios::end : std::ios::beg);
    stream.put(byte);
}

void write_host(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

const Element kElement{kFlashBase, element_bytes(3000, 9)};

class UpdateFaults : public UpdaterWorld, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UpdateFaults, EndsWithTheCauseAndNoReset) {
    const FaultCase& c = GetParam();
    install(c.package, c.with_pointer, c.edit);
    run_task();
    EXPECT_EQ(last().status, c.status) << world.log();
    EXPECT_TRUE(last().failed);
    // A package refused before the flash stage has touched no page of the flash.
    if(std::string(c.status).find("Flash") == std::string::npos) {
        VeskSimFlashStats stats{};
        vesk_sim_flash_get_stats(&stats);
        EXPECT_EQ(stats.erases, 0u);
        EXPECT_EQ(stats.bytes_programmed, 0u);
    }
    if(c.log_line) {
        EXPECT_NE(world.log().find(c.log_line), std::string::npos) << world.log();
    }
    EXPECT_FALSE(resets_within(100));
}

const FaultCase kFaultCases[] = {
    {"no pointer file", {{kElement}}, false, {}, "Manifest pointer error\n#[1-14]"},
    {"pointer names a missing manifest",
     {{kElement}},
     true,
     [](const std::string& folder) { write_host(folder + "/../../.sys_update.txt", "/ext/update/none/manifest.json"); },
     "Manifest load error\n#[1-21]"},
    {"manifest cut off",
     {{kElement}},
     true,
     [](const std::string& folder) { write_host(folder + "/manifest.json", "{\"version\": 1, \"tar"); },
     "Manifest load error\n#[1-22]"},
    {"stage file changed",
     {{kElement}},
     true,
     [](const std::string& folder) { flip_byte(folder + "/stage.bin", 5); },
     "Manifest load error\n#[1-24]"},
    {"manifest version 2", {{kElement}, "--version 2"}, true, {}, "Wrong package version\n#[1-31]"},
    {"package for another board", {{kElement}, "--target 200"}, true, {}, "HW Target mismatch\n#[1-41]"},
    {"DFU file missing",
     {{kElement}},
     true,
     [](const std::string& folder) { std::filesystem::remove(folder + "/firmware.dfu"); },
     "No DFU file\n#[1-60]"},
    {"Si917 image missing",
     {{kElement}, "", false, true},
     true,
     [](const std::string& folder) { std::filesystem::remove(folder + "/sil-fw.bin"); },
     "No Radio file\n#[1-70]"},
    {"DFU data byte flipped",
     {{kElement}},
     true,
     [](const std::string& folder) { flip_byte(folder + "/firmware.dfu", 400); },
     "DFU file CRC mismatch\n#[2-100]"},
    {"small DFU file with a flipped byte",
     {{{kFlashBase, element_bytes(100, 4)}}},
     true,
     [](const std::string& folder) { flip_byte(folder + "/firmware.dfu", 300); },
     "DFU file CRC mismatch\n#[2-100]"},
    {"DFU file built for another product",
     {{kElement}, "--pid 0xDF12"},
     true,
     {},
     "DFU file CRC mismatch\n#[2-100]",
     "DFU header field idProduct: expected 0xDF11, got 0xDF12"},
    {"element off a page start", {{{kFlashBase + 4096, element_bytes(100, 3)}}}, true, {}, "Flash write error\n#[3-0]"},
};

INSTANTIATE_TEST_SUITE_P(Causes, UpdateFaults, ::testing::ValuesIn(kFaultCases), case_name<FaultCase>);

} // namespace
} // namespace updater_test
