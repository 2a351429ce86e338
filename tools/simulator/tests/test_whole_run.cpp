// Whole update runs end to end through tambrel_sim's command line: every stage on a package
// with everything, what the flash, the Si917 and the card hold afterwards (read back by
// mtools, checked by fsck), the error table's rows from broken packages and injected faults
// with their exit status, power cuts and the time limit, and a second boot after success.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "resources.hpp"
#include "run_fixture.hpp"

using namespace sim_test;

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitErrorScreen = 2;
constexpr int kExitPowerCut = 4;
constexpr int kExitTimeLimit = 5;

// Every stage of a run with all groups, on a card without an earlier resources manifest; a
// later run also cleans up what the earlier one put there.
const std::vector<int> kFirstRunStages = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12};
const std::vector<int> kLaterRunStages = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

} // namespace

TEST_F(SampleRun, PackageWithEveryStageSucceeds) {
    const SimRun result = sim_package({"--si917-out", (dir / "si917").string()});
    ASSERT_EQ(result.status, kExitSuccess) << result.summary << result.log;
    EXPECT_NE(result.summary.find("tambrel_sim: success: \"Restarting...\" and the device reset | virtual "),
              std::string::npos)
        << result.summary;
    EXPECT_NE(result.summary.find(" of 2129400 bytes ("), std::string::npos) << result.summary;
    EXPECT_EQ(stages(result.log), kFirstRunStages) << result.log;
    // The DfuSe element in the flash, both images in the Si917 as it received them.
    EXPECT_EQ(flash(0, firmware.size()), firmware);
    EXPECT_EQ(package_builder::read_file(dir / "si917/radio.bin"), radio);
    EXPECT_EQ(package_builder::read_file(dir / "si917/application.bin"), app);
    // The card of the device's layout passes fsck.exfat on both volumes.
    std::string output;
    for(int number : {1, 2}) {
        EXPECT_EQ(run("fsck.exfat -n " + quoted(extract_partition(card(), number, dir)), &output), 0) << output;
    }
}

TEST_F(SampleRun, ExtHoldsExactlyTheArchiveAndASecondBootDoesTheSame) {
    // A FAT32 "/ext" with a file of an earlier install that no manifest lists: it stays.
    const fs::path fat = dir / "fat.img";
    make_fat32_card(fat);
    std::string output;
    const std::string on_ext =
        "MTOOLS_SKIP_CHECK=1 mcopy -i '" + fat.string() + "@@" + std::to_string(partition(fat, 2).start) + "' ";
    package_builder::write_file(dir / "keep.txt", bytes(10, 1));
    ASSERT_EQ(run(on_ext + quoted(dir / "keep.txt") + " ::/keep.txt", &output), 0) << output;
    const fs::path package = make_package();
    ASSERT_EQ(run("cd " + quoted(package) + " && " + on_ext + "-s update .sys_update.txt ::/", &output), 0) << output;

    // Boots twice: the package is still pointed to, so the second boot runs the update again,
    // now removing the first install's files and folders before unpacking.
    const SimRun result = sim({"--card", fat.string(), "--resets", "1"});
    ASSERT_EQ(result.status, kExitSuccess) << result.summary << result.log;
    std::vector<int> both = kFirstRunStages;
    both.insert(both.end(), kLaterRunStages.begin(), kLaterRunStages.end());
    EXPECT_EQ(stages(result.log), both) << result.log;

    const fs::path out = dir / "ext";
    fs::create_directories(out);
    ASSERT_EQ(run(on_ext + "-s -n ::/ " + quoted(out), &output), 0) << output;
    keep_only_installed(out);
    EXPECT_TRUE(fs::exists(out / "keep.txt"));
    fs::remove(out / "keep.txt");
    std::map<std::string, std::string> expected = tree(dir / "res");
    const fs::path manifest_dir = dir / "manifest";
    fs::create_directories(manifest_dir);
    const std::string manifest = package_builder::resources_manifest(dir / "res", "1");
    package_builder::write_file(manifest_dir / "Manifest", std::vector<uint8_t>(manifest.begin(), manifest.end()));
    expected.merge(tree(manifest_dir));
    EXPECT_EQ(tree(out), expected);
    EXPECT_EQ(run("fsck.fat -n " + quoted(extract_partition(fat, 2, dir)), &output), 0) << output;
}

// Each row of the error table from a broken package or an injected fault: the error text with
// its code, on the error screen (exit 2), and no device reset.
TEST_F(SampleRun, ErrorTableRows) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& package)> spoil;
        std::string builder; // extra package builder options
        std::vector<std::string> faults;
        bool radio = true, app = true;
        const char* error;
    };
    const auto remove = [](const char* name) {
        return [name](const fs::path& package) { fs::remove(package / name); };
    };
    const auto flip_last_dfu_byte = [](const fs::path& package) {
        std::vector<uint8_t> dfu = package_builder::read_file(package / "update/pkg/firmware.dfu");
        dfu[dfu.size() - 20] ^= 0x55;
        package_builder::write_file(package / "update/pkg/firmware.dfu", dfu);
    };
    const auto garble = [](const char* name) {
        return [name](const fs::path& package) { package_builder::write_file(package / name, bytes(1500, 7)); };
    };
    const Case cases[] = {
        {"board of another target", nullptr, "", {"--board-target", "3"}, true, true, "Wrong Updater HW #[1-13]"},
        {"no pointer file", remove(".sys_update.txt"), "", {}, true, true, "Manifest pointer error #[1-14]"},
        {"manifest not JSON", garble("update/pkg/manifest.json"), "", {}, true, true, "Manifest load error #[1-22]"},
        {"manifest version", nullptr, " --version 2", {}, true, true, "Wrong package version #[1-31]"},
        {"other board", nullptr, " --target 3", {}, true, true, "HW Target mismatch #[1-41]"},
        {"no DFU file", remove("update/pkg/firmware.dfu"), "", {}, true, true, "No DFU file #[1-60]"},
        {"no application image", remove("update/pkg/app.bin"), "", {}, true, true, "No Radio file #[1-70]"},
        {"no radio image", remove("update/pkg/radio.bin"), "", {}, true, true, "No Radio file #[1-80]"},
        {"no card", nullptr, "", {"--no-card"}, true, true, "Manifest pointer error #[1-14]"},
        {"DFU file damaged", flip_last_dfu_byte, "", {}, true, true, "DFU file CRC mismatch #[2-"},
        {"Si917 NAK", nullptr, "", {"--si917-nak", "3"}, true, true, "Stack install: wait failed #[5-"},
        {"radio install fails", nullptr, "", {"--si917-install-fails"}, true, true, "Failed to start C2 #[6-"},
        {"application upload",
         nullptr,
         "",
         {"--si917-silent", "kermit-reply:2"},
         false,
         true,
         "917 FW write: error #[7-"},
        {"application install", nullptr, "", {"--si917-install-fails"}, false, true, "917 FW write: error #[8-"},
        {"resources archive", garble("update/pkg/resources.tar"), "", {}, true, true, "SD I/O error #[11-0]"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path package = make_package(c.builder, c.radio, c.app);
        if(c.spoil) c.spoil(package);
        std::vector<std::string> arguments = {"--package", package.string(), "--card", card().string()};
        arguments.insert(arguments.end(), c.faults.begin(), c.faults.end());
        const SimRun result = sim(arguments);
        EXPECT_EQ(result.status, kExitErrorScreen) << result.summary << result.log;
        EXPECT_NE(result.summary.find(std::string("tambrel_sim: error screen: ") + c.error), std::string::npos)
            << result.summary;
        EXPECT_EQ(result.log.find("Stage 12,"), std::string::npos);
    }
}

// The flash driver treats a controller error as fatal: a failed erase or write window, or a
// controller that stays busy, ends in the crash report (exit 3), never in a reset.
TEST_F(SampleRun, FlashFaultsEndInTheCrashReport) {
    const std::vector<std::vector<std::string>> faults = {
        {"--flash-program-error", "20"}, {"--flash-erase-error", "1"}, {"--flash-stuck-busy", "3"}};
    for(const std::vector<std::string>& fault : faults) {
        SCOPED_TRACE(fault[0]);
        const SimRun result = sim_package(fault);
        if(fault[0] == "--flash-stuck-busy") {
            // A controller that never ends its operation: the run waits until the time limit.
            EXPECT_TRUE(result.status == 3 || result.status == kExitTimeLimit) << result.summary;
        } else {
            EXPECT_EQ(result.status, 3) << result.summary;
            EXPECT_NE(result.log.find("[CRASH][UpdateWorker] vesk_check failed"), std::string::npos) << result.log;
        }
        EXPECT_EQ(result.log.find("Stage 12,"), std::string::npos);
    }
}

TEST_F(SampleRun, PowerCutAndTimeLimitHaveTheirOwnOutcome) {
    const SimRun cut = sim_package({"--power-cut-at", "0.8"});
    EXPECT_EQ(cut.status, kExitPowerCut) << cut.summary;
    EXPECT_NE(cut.summary.find("tambrel_sim: power cut | virtual 0.800 s"), std::string::npos) << cut.summary;

    const SimRun limit = sim_package({"--max-seconds", "0.5"});
    EXPECT_EQ(limit.status, kExitTimeLimit) << limit.summary;
    EXPECT_NE(limit.summary.find("tambrel_sim: time limit reached | virtual 0.500 s"), std::string::npos)
        << limit.summary;
}

TEST_F(SampleRun, CardRemovedDuringTheResourcesEndsOnTheErrorScreen) {
    // The stage counts tell when the resources begin; the card goes just after that.
    const SimRun counted = sim_package({"--stage-counts"});
    ASSERT_EQ(counted.status, kExitSuccess) << counted.summary;
    const size_t at = counted.log.find("Stage 11, progress 0");
    ASSERT_NE(at, std::string::npos);
    const double tick_ms = std::atof(counted.log.c_str() + counted.log.rfind('\n', at) + 1);
    const SimRun pulled = sim_package({"--card-removed-at", std::to_string(tick_ms / 1000 + 0.002)});
    EXPECT_EQ(pulled.status, kExitErrorScreen) << pulled.summary << pulled.log;
    EXPECT_NE(pulled.summary.find("tambrel_sim: error screen: "), std::string::npos) << pulled.summary;
}

TEST_F(SampleRun, CommandLineMistakesAreRefused) {
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    const Case cases[] = {
        {{"--pace"}, "--pace needs FACTOR"},
        {{"--pace", "fast"}, "--pace cannot take \"fast\""},
        {{"--si917-silent", "lunch"}, "--si917-silent cannot take \"lunch\""},
        {{"--si917-silent", "menu:3"}, "--si917-silent cannot take \"menu:3\""},
        {{"--flash-program-error", "-1"}, "--flash-program-error cannot take \"-1\""},
        {{"--frobnicate"}, "unknown option --frobnicate"},
    };
    for(const Case& c : cases) {
        const SimRun result = sim(c.arguments);
        EXPECT_EQ(result.status, 64);
        EXPECT_NE(result.summary.find(c.message), std::string::npos) << result.summary;
    }
    const SimRun missing = sim({"--package", (dir / "nothing").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.summary.find("no package folder"), std::string::npos) << missing.summary;
}
