// A sample package with every stage (firmware, both Si917 images, resources with folders),
// made by the package builder, and runs of tambrel_sim on it through its command line.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host_run.hpp"
#include "test_support.hpp"

namespace sim_test {

namespace fs = std::filesystem;

// The card of the device's layout that make_fat_card (test_support.hpp) makes: "/ext" is FAT32
// from sector 18432, which mtools reads back.
constexpr uint64_t kFatExtOffset = 18432ull * 512;

inline void make_fat32_card(const fs::path& card) {
    ASSERT_EQ(make_fat_card(card), "");
}

// mcopy on that card's "/ext" (arguments follow).
inline std::string mcopy_ext(const fs::path& card) {
    return "MTOOLS_SKIP_CHECK=1 mcopy -i '" + card.string() + "@@" + std::to_string(kFatExtOffset) + "' ";
}

// Leaves in a copy of "/ext" only what an install put there: the package (its folder and
// pointer) goes, and so do the settings the running services keep in their per-application
// folders under "/ext/apps_data" (the display services write theirs on every boot).
inline void keep_only_installed(const fs::path& ext) {
    fs::remove_all(ext / "update");
    fs::remove(ext / ".sys_update.txt");
    fs::remove_all(ext / "apps_data");
}

struct SimRun {
    int status = -1;
    std::string log;     // stdout: the log port
    std::string summary; // stderr: the front end's lines
};

// The sample's inputs and package folder in a fresh folder per test.
class SampleRun : public testing::Test {
protected:
    void SetUp() override {
        dir = scratch_folder("sim_run_");
        fs::create_directories(dir / "in");
        firmware = bytes(40 * 1024, 1);
        radio = bytes(9000, 2);
        app = bytes(13000, 3);
        package_builder::write_file(dir / "in/firmware.bin", firmware);
        package_builder::write_file(dir / "in/stage.bin", bytes(3000, 4));
        package_builder::write_file(dir / "in/radio.bin", radio);
        package_builder::write_file(dir / "in/app.bin", app);
        const char* files[] = {"fonts/small.fnt", "fonts/big/large.fnt", "images/logo.bin", "readme.txt"};
        for(size_t i = 0; i < std::size(files); ++i) {
            fs::create_directories((dir / "res" / files[i]).parent_path());
            package_builder::write_file(dir / "res" / files[i], bytes(700 + 2100 * i, static_cast<uint8_t>(10 + i)));
        }
    }

    // A failed test keeps its folder for a look at the card and the log.
    void TearDown() override {
        if(!HasFailure()) fs::remove_all(dir);
    }

    // The package folder (standing for /ext); `extra` adds or changes builder options.
    fs::path make_package(const std::string& extra = "", bool radio_image = true, bool app_image = true) {
        const fs::path out = dir / "package";
        fs::remove_all(out);
        const std::string in = (dir / "in").string();
        std::string arguments = " --out " + quoted(out) + " --stage " + in + "/stage.bin --element 0x08000000:" + in +
                                "/firmware.bin --resources " + quoted(dir / "res") + " --name Sample" + extra;
        if(radio_image) arguments += " --sil-radio-fw " + in + "/radio.bin";
        if(app_image) arguments += " --sil-fw " + in + "/app.bin";
        std::string output;
        EXPECT_EQ(run(std::string(PACKAGE_BUILDER_EXE) + arguments, &output), 0) << output;
        return out;
    }

    SimRun sim(const std::vector<std::string>& arguments) const {
        std::vector<std::string> command = {TAMBREL_SIM_EXE, "--no-view", "--flash", (dir / "flash.img").string(),
                                            "--max-seconds", "120"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const host_run::Result result = host_run::run(command, "");
        return {result.status, result.out, result.err};
    }

    // Runs on the sample package put on a fresh card of the device's layout (dir/card.img).
    SimRun sim_package(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments = {"--package", make_package().string(), "--card", card().string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return sim(arguments);
    }

    fs::path card() const { return dir / "card.img"; }

    std::vector<uint8_t> flash(size_t offset, size_t size) const {
        const std::vector<uint8_t> all = package_builder::read_file(dir / "flash.img");
        return std::vector<uint8_t>(all.begin() + offset, all.begin() + offset + size);
    }

    // The stages the log's "Stage N, progress P" lines enter, in order (a report of the stage
    // the run is in already, as at its end, is left out).
    static std::vector<int> stages(const std::string& log) {
        std::vector<int> out;
        const std::string tag = "[UpdWorker] \033[0mStage ";
        for(size_t at = 0; (at = log.find(tag, at)) != std::string::npos; at += tag.size()) {
            const int stage = std::atoi(log.c_str() + at + tag.size());
            if(out.empty() || out.back() != stage) out.push_back(stage);
        }
        return out;
    }

    fs::path dir;
    std::vector<uint8_t> firmware, radio, app;
};

} // namespace sim_test
