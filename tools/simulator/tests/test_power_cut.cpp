// Power cuts through a whole update run: after a flash operation of the DFU stages or a card
// write of the resources stages the power goes (the card and flash images stay as the cut
// leaves them), the device boots again on what is left, and that run must end correct: the
// flash holds the firmware, "/ext" holds exactly the archive's files, and fsck finds no damage.
// Clusters that no file uses and a stale free count lose nothing (the safe order of FAT updates
// leaves them when the power goes between two writes): they are counted, not failures.
// A seeded sample of the points runs by default; TAMBREL_SWEEP=full runs every point.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

#include "fsck_findings.hpp"
#include "resources.hpp"
#include "run_fixture.hpp"

using namespace sim_test;

namespace {

constexpr size_t kSampledPoints = 200;
constexpr uint64_t kSeed = 20240611;

struct Point {
    bool flash; // else a card write
    uint32_t count;
};

// "tambrel_sim: stage N at flash operation X, card write Y" -> the counters when stage N began.
std::map<int, std::pair<uint32_t, uint32_t>> stage_counts(const std::string& summary) {
    std::map<int, std::pair<uint32_t, uint32_t>> counts;
    const std::string tag = "tambrel_sim: stage ";
    for(size_t at = 0; (at = summary.find(tag, at)) != std::string::npos; at += tag.size()) {
        int stage = 0;
        unsigned flash = 0, card = 0;
        if(std::sscanf(summary.c_str() + at, "tambrel_sim: stage %d at flash operation %u, card write %u", &stage,
                       &flash, &card) == 3) {
            counts.emplace(stage, std::make_pair(flash, card));
        }
    }
    return counts;
}

class PowerCut : public SampleRun {
protected:
    // The sample package on a FAT32 card (mtools reads it back), and the expected "/ext".
    void SetUp() override {
        SampleRun::SetUp();
        pristine = dir / "pristine.img";
        make_fat32_card(pristine);
        std::string output;
        const fs::path package = make_package();
        ASSERT_EQ(
            run("cd " + quoted(package) + " && " + mcopy_ext(pristine) + "-s update .sys_update.txt ::/", &output), 0)
            << output;
        expected = tree(dir / "res");
        fs::create_directories(dir / "manifest");
        const std::string manifest = package_builder::resources_manifest(dir / "res", "1");
        package_builder::write_file(dir / "manifest/Manifest", std::vector<uint8_t>(manifest.begin(), manifest.end()));
        expected.merge(tree(dir / "manifest"));
    }

    // One point in its own folder: the cut run, the run after it, and the checks; empty when
    // everything ended correct, else what went wrong.
    std::string try_point(const Point& point, size_t worker) const {
        const fs::path work = dir / ("worker" + std::to_string(worker));
        fs::remove_all(work);
        fs::create_directories(work);
        const fs::path card = work / "card.img", flash_file = work / "flash.img";
        std::string output;
        if(run("cp --sparse=always " + quoted(pristine) + " " + quoted(card), &output) != 0) return output;
        const std::string what =
            (point.flash ? "after flash operation " : "after card write ") + std::to_string(point.count) + ": ";
        const std::vector<std::string> common = {TAMBREL_SIM_EXE, "--no-view",         "--card",        card.string(),
                                                 "--flash",       flash_file.string(), "--max-seconds", "120"};
        std::vector<std::string> cut = common;
        cut.insert(cut.end(), {point.flash ? "--power-cut-after-flash" : "--power-cut-after-card-write",
                               std::to_string(point.count)});
        const host_run::Result first = host_run::run(cut, "");
        if(first.status != 4) return what + "the cut run ended with " + std::to_string(first.status) + ": " + first.err;
        const host_run::Result second = host_run::run(common, "");
        if(second.status != 0) return what + "the run after the cut ended with " + first.err + second.err;
        const std::vector<uint8_t> flash = package_builder::read_file(flash_file);
        if(!std::equal(firmware.begin(), firmware.end(), flash.begin())) return what + "the flash lacks the firmware";
        const fs::path out = work / "ext";
        fs::create_directories(out);
        if(run(mcopy_ext(card) + "-s -n ::/ " + quoted(out), &output) != 0) return what + output;
        keep_only_installed(out);
        if(tree(out) != expected) return what + "/ext does not hold exactly the archive";
        const fs::path partition = extract_partition(card, 2, work);
        run("fsck.fat -n " + quoted(partition), &output);
        const fat_host::FsckFindings findings = fat_host::classify_fsck(output, partition.string());
        if(!findings.damage.empty()) return what + "fsck finds damage:\n" + output;
        if(findings.lost_space) ++leaked;
        return "";
    }

    mutable std::atomic<size_t> leaked{0}; // points whose card kept unused clusters or a stale free count

    fs::path pristine;
    std::map<std::string, std::string> expected;
};

} // namespace

TEST_F(PowerCut, EveryRunAfterACutEndsCorrect) {
    // A clean run on the card counts the flash operations and card writes of each stage.
    fs::copy_file(pristine, dir / "count.img");
    const SimRun counted = sim({"--card", (dir / "count.img").string(), "--stage-counts"});
    ASSERT_EQ(counted.status, 0) << counted.summary;
    const auto counts = stage_counts(counted.summary);
    ASSERT_TRUE(counts.count(3) && counts.count(5) && counts.count(11) && counts.count(12)) << counted.summary;
    std::vector<Point> points;
    for(uint32_t n = counts.at(3).first + 1; n <= counts.at(5).first; ++n) points.push_back({true, n});
    for(uint32_t n = counts.at(11).second + 1; n <= counts.at(12).second; ++n) points.push_back({false, n});
    ASSERT_GT(points.size(), 100u);
    const size_t all = points.size();
    const char* sweep = std::getenv("TAMBREL_SWEEP");
    if(!(sweep && std::string(sweep) == "full") && points.size() > kSampledPoints) {
        std::shuffle(points.begin(), points.end(), std::mt19937_64(kSeed));
        points.resize(kSampledPoints);
    }

    // Two workers: the machine's two cores.
    std::vector<std::string> failures[2];
    std::vector<std::thread> workers;
    for(size_t w = 0; w < 2; ++w) {
        workers.emplace_back([&, w] {
            for(size_t i = w; i < points.size(); i += 2) {
                std::string failure = try_point(points[i], w);
                if(!failure.empty()) failures[w].push_back(std::move(failure));
            }
        });
    }
    for(std::thread& t : workers) t.join();
    const size_t failed = failures[0].size() + failures[1].size();
    std::printf("power-cut sweep: %zu of %zu points run (flash operations and card writes in the DFU and "
                "resources stages), %zu ended correct; %zu of them left unused clusters or a stale free count\n",
                points.size(), all, points.size() - failed, leaked.load());
    for(const auto& list : failures) {
        for(const std::string& failure : list) ADD_FAILURE() << failure;
    }
}
