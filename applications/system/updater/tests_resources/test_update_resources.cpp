// Whole update runs with resources: the previous install's files and folders go as its
// manifest lists them, the new archive lands in /ext byte for byte, and the stages report
// their percentages and, on a failure, "SD I/O error" with the stage and percentage.

#include <map>

#include <vesk/core/vesk_log.h>

#include "archive_support.hpp"
#include "updater_world.hpp"
#include "vesk_sim_si917.hpp"

namespace updater_test {
namespace {

using archive_test::exists;
using archive_test::get_file;
using archive_test::put_file;
using archive_test::random_bytes;

constexpr const char* kHash = "0123456789abcdef0123456789abcdef";

std::string file_line(const std::string& path, size_t size = 3) {
    return std::string("F:") + kHash + ":" + std::to_string(size) + ":" + path + "\n";
}

class ResourcesRun : public UpdaterWorld {
protected:
    // A file of the archive's tree on the host (relative to the tree), kept for the comparison.
    void tree_file(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(path("tree/" + name)).parent_path());
        std::ofstream(path("tree/" + name), std::ios::binary) << bytes;
        tree_files_.emplace_back(name, bytes);
    }

    // Runs `command` in the tree folder; it writes ../res.tar.
    std::string make_archive(const std::string& command) {
        std::filesystem::create_directories(path("tree"));
        const storage_test::CommandResult made = storage_test::run_command("cd " + path("tree") + " && " + command);
        EXPECT_EQ(made.status, 0) << made.output;
        return storage_test::read_host_file(path("res.tar"));
    }

    // Boots, installs a package whose resources archive is `archive`, lets `prepare` set up the
    // card (the previous install), and runs the update with debug logging.
    void run_with(const std::string& archive, const std::function<void(Storage*)>& prepare = {}, Package package = {}) {
        package.with_resources = true;
        install(package, true, [&](const std::string& folder) {
            std::ofstream(folder + "/resources.bin", std::ios::binary | std::ios::trunc) << archive;
        });
        in_app([&](Storage* storage) {
            if(prepare) prepare(storage);
            vesk_log_set_level(VeskLogLevelDebug);
        });
        world.clear_log();
        // A successful run resets the board 10 ms after its last report: the card is looked
        // at from the worker's last report.
        on_report_ = [this](const Report& report) {
            if(report.status == "Restarting..." || report.failed) snapshot();
        };
        run_task();
    }

    // Contents ("<folder>" for a folder, "<absent>") of the tree's files and of `watched_`.
    void snapshot() {
        auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
        std::vector<std::string> paths = watched_;
        for(const auto& [name, bytes] : tree_files_) paths.push_back("/ext/" + name);
        for(const std::string& path : paths) {
            const std::string bytes = get_file(storage, path);
            card_[path] = exists(storage, path) ? (bytes == "<missing>" ? "<folder>" : bytes) : "<absent>";
        }
        vesk_record_close(RECORD_STORAGE);
    }

    // The stage percentages reported while the task was in `stage`.
    std::vector<int> progress_in(UpdateTaskStage stage) const {
        std::vector<int> progress;
        for(const Report& report : reports_) {
            if(report.stage == stage && !report.failed) progress.push_back(report.stage_progress);
        }
        return progress;
    }

    void expect_tree_on_card() {
        for(const auto& [name, bytes] : tree_files_) EXPECT_EQ(card_["/ext/" + name], bytes) << name;
    }

    std::vector<std::pair<std::string, std::string>> tree_files_;
    std::vector<std::string> watched_;
    std::map<std::string, std::string> card_;
};

TEST_F(ResourcesRun, OldResourcesGoAsListedAndTheNewArchiveLands) {
    tree_file("Manifest",
              "V:2\nD:res\n" + file_line("res/a.bin", 20000) + file_line("res/deep/b.txt") + "D:res/deep\n");
    tree_file("res/a.bin", random_bytes(20000, 1));
    tree_file("res/deep/b.txt", "new");
    storage_test::run_command("mkdir -p " + path("tree/res") + " && ln -s a.bin " + path("tree/res/link"));
    const std::string archive = make_archive("tar --format=gnu --sort=name -cf ../res.tar Manifest res");

    watched_ = {"/ext/old", "/ext/old/sub", "/ext/old/a.txt", "/ext/keep.txt", "/ext/res/link", "/ext/res/deep"};
    run_with(archive, [](Storage* storage) {
        // The previous install: three files (one already gone), two nested folders, and a file
        // the manifest does not list.
        const std::string manifest = "V:1\nT:1700000000\nD:old\n" + file_line("old/a.txt") + "D:old/sub\n" +
                                     file_line("old/sub/b.txt") + file_line("old/gone.txt");
        ASSERT_TRUE(put_file(storage, "/ext/Manifest", manifest));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/old"));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/old/sub"));
        ASSERT_TRUE(put_file(storage, "/ext/old/a.txt", "aaa"));
        ASSERT_TRUE(put_file(storage, "/ext/old/sub/b.txt", "bbb"));
        ASSERT_TRUE(put_file(storage, "/ext/keep.txt", "kept"));
    });

    EXPECT_EQ(last().status, "Restarting...") << world.log();
    EXPECT_FALSE(last().failed);
    expect_tree_on_card();
    EXPECT_EQ(card_["/ext/old/a.txt"], "<absent>");
    EXPECT_EQ(card_["/ext/old/sub"], "<absent>");
    EXPECT_EQ(card_["/ext/old"], "<absent>");
    EXPECT_EQ(card_["/ext/keep.txt"], "kept");
    EXPECT_EQ(card_["/ext/res/link"], "<absent>");
    EXPECT_EQ(card_["/ext/res/deep"], "<folder>");

    // Three file lines over a count of four; two folder lines over three.
    EXPECT_EQ(progress_in(UpdateTaskStageResourcesFileCleanup), (std::vector<int>{0, 0, 25, 50}));
    EXPECT_EQ(progress_in(UpdateTaskStageResourcesDirCleanup), (std::vector<int>{0, 0, 33}));
    const std::string log = world.log();
    const size_t sub = log.find("[D][UpdateTask] \033[0mRemoving folder /ext/old/sub\r\n");
    const size_t old = log.find("[D][UpdateTask] \033[0mRemoving folder /ext/old\r\n");
    EXPECT_NE(sub, std::string::npos) << log;
    EXPECT_LT(sub, old);
    EXPECT_NE(log.find("[E][UpdateTask] \033[0m/ext/old/gone.txt remove failed, cause "), std::string::npos) << log;
    EXPECT_NE(log.find("[W][TarArch] \033[0mnot extracting unsupported type \"res/link\""), std::string::npos) << log;

    // Unpacking follows the archive position before each entry: rising, below 100.
    const std::vector<int> unpack = progress_in(UpdateTaskStageResourcesFileUnpack);
    ASSERT_EQ(unpack.size(), 1u + 6u); // the stage report, then Manifest, res/, a.bin, deep/, b.txt, link
    EXPECT_EQ(unpack[0], 0);
    EXPECT_EQ(unpack[1], int(512 * 100 / (archive.size() + 1)));
    for(size_t i = 2; i < unpack.size(); i++) EXPECT_GT(unpack[i], unpack[i - 1]);
    EXPECT_LT(unpack.back(), 100);

    // Only resources in the package: 3 + 4 + 18 points; the overall percentage of the last
    // unpack report stays at "Restarting...".
    EXPECT_EQ(update_task_get_state(task_)->total_progress_points, 25u);
    EXPECT_EQ(last().overall, (3 + 4 + unpack.back() * 18 / 100) * 100 / 25);
}

TEST_F(ResourcesRun, WithoutAManifestUnpackingStartsAtOnce) {
    tree_file("one.txt", "one");
    run_with(make_archive("tar --format=gnu -cf ../res.tar one.txt"));
    EXPECT_EQ(last().status, "Restarting...");
    expect_tree_on_card();
    EXPECT_TRUE(progress_in(UpdateTaskStageResourcesFileCleanup).empty());
    EXPECT_TRUE(progress_in(UpdateTaskStageResourcesDirCleanup).empty());
    EXPECT_NE(world.log().find("[W][UpdateTask] \033[0mNo existing manifest"), std::string::npos) << world.log();
    EXPECT_TRUE(resets_within(20));
}

TEST_F(ResourcesRun, AfterTheFirmwareStagesAnEmptyArchiveCompletesTheRun) {
    // Every group named; the Si917 stages go to the simulated Si917. An empty archive is its
    // end record.
    Package package{{{kFlashBase + kPage, element_bytes(kPage, 5)}}, "", true, true};
    run_with(std::string(1024, '\0'), {}, package);
    EXPECT_EQ(last().status, "Restarting...");
    EXPECT_EQ(vesk::sim::si917::image(vesk::sim::si917::Image::Radio).size(), package.si917_image_size);
    EXPECT_EQ(vesk::sim::si917::image(vesk::sim::si917::Image::Application).size(), package.si917_image_size);
    EXPECT_EQ(update_task_get_state(task_)->total_progress_points, 427u);
    EXPECT_EQ(progress_in(UpdateTaskStageResourcesFileUnpack), (std::vector<int>{0}));
    // The unpack stage's 0 counts every stage before it: 409 of 427 points.
    EXPECT_EQ(last().overall, 409 * 100 / 427);
    EXPECT_EQ(flash(kFlashBase + kPage, kPage), element_bytes(kPage, 5));
}

enum class BadArchive { CutInsideASecondFile, NotAnArchive, FileWithoutItsFolder };

class ResourcesFailure : public ResourcesRun, public ::testing::WithParamInterface<BadArchive> {};

TEST_P(ResourcesFailure, ShowsTheSdErrorWithTheLastPercentage) {
    tree_file("f/a.bin", random_bytes(9000, 2));
    tree_file("f/b.bin", random_bytes(9000, 3));
    std::string archive = make_archive("tar --format=gnu --sort=name -cf ../res.tar f");
    switch(GetParam()) {
    case BadArchive::CutInsideASecondFile:
        archive.resize(512 * 22);
        break;
    case BadArchive::NotAnArchive:
        archive = std::string(3000, 'x');
        break;
    case BadArchive::FileWithoutItsFolder:
        archive = make_archive("tar --format=gnu --no-recursion -cf ../res.tar f/a.bin");
        break;
    }
    // The previous install: one file, listed in its manifest.
    watched_ = {"/ext/old.txt", "/ext/Manifest"};
    run_with(archive, [](Storage* storage) {
        ASSERT_TRUE(put_file(storage, "/ext/old.txt", "old"));
        ASSERT_TRUE(put_file(storage, "/ext/Manifest", file_line("old.txt")));
    });
    const std::vector<int> unpack = progress_in(UpdateTaskStageResourcesFileUnpack);
    ASSERT_FALSE(unpack.empty());
    EXPECT_TRUE(last().failed);
    EXPECT_EQ(last().status, "SD I/O error\n#[11-" + std::to_string(unpack.back()) + "]");
    // A damaged archive is found before the old resources go; a file whose folder the archive
    // lacks is found only while unpacking.
    const bool archive_damaged = GetParam() != BadArchive::FileWithoutItsFolder;
    EXPECT_EQ(unpack, archive_damaged ? std::vector<int>{0} : unpack);
    EXPECT_EQ(progress_in(UpdateTaskStageResourcesFileCleanup).empty(), archive_damaged);
    EXPECT_EQ(card_["/ext/old.txt"], archive_damaged ? "old" : "<absent>");
    EXPECT_EQ(card_["/ext/Manifest"], file_line("old.txt"));
    EXPECT_FALSE(resets_within(50));
}

std::string bad_archive_name(const ::testing::TestParamInfo<BadArchive>& info) {
    static const char* names[] = {"cut_inside_a_second_file", "not_an_archive", "file_without_its_folder"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Archives, ResourcesFailure,
                         ::testing::Values(BadArchive::CutInsideASecondFile, BadArchive::NotAnArchive,
                                           BadArchive::FileWithoutItsFolder),
                         bad_archive_name);

TEST_F(ResourcesRun, ManifestNamesNeverReachOutsideExt) {
    tree_file("new.txt", "new");
    const std::string archive = make_archive("tar --format=gnu -cf ../res.tar new.txt");
    watched_ = {"/bkp/backup.txt", "/ext/update/pkg"};
    run_with(archive, [](Storage* storage) {
        // Blanks around a name are trimmed when its path is built: " .." is "..", " /" is "/ext".
        const std::string manifest = file_line("../bkp/backup.txt") + file_line("..\\bkp\\backup.txt") +
                                     file_line(" ../bkp/backup.txt") + "D:..\nD:\nD:/\nD:../bkp\nD: /\nD: ..\n";
        ASSERT_TRUE(put_file(storage, "/ext/Manifest", manifest));
        ASSERT_TRUE(exists(storage, "/bkp/backup.txt"));
    });
    EXPECT_EQ(last().status, "Restarting...");
    expect_tree_on_card();
    const std::string log = world.log();
    for(const char* name :
        {"../bkp/backup.txt", "..\\bkp\\backup.txt", " ../bkp/backup.txt", "..", "", "/", "../bkp", " /", " .."}) {
        EXPECT_NE(log.find(std::string("[E][UpdateTask] \033[0mNot removing '") + name + "': outside /ext"),
                  std::string::npos)
            << name << "\n"
            << log;
    }
    EXPECT_NE(card_["/bkp/backup.txt"], "<absent>");
    EXPECT_EQ(card_["/ext/update/pkg"], "<folder>");
}

TEST_F(ResourcesRun, ArchiveNamesNeverReachOutsideExt) {
    // Names made by python3, which writes whatever it is given.
    const std::string archive = make_archive(
        "python3 -c \"import tarfile, io\nt=tarfile.open('../res.tar','w',format=tarfile.GNU_FORMAT)\n"
        "i=tarfile.TarInfo('../bkp/planted.txt'); i.size=4; t.addfile(i, io.BytesIO(b'evil'))\nt.close()\"");
    run_with(archive);
    EXPECT_EQ(last().status, "SD I/O error\n#[11-0]");
    in_app([&](Storage* storage) { EXPECT_FALSE(exists(storage, "/bkp/planted.txt")); });
    EXPECT_NE(world.log().find("[E][TarArch] \033[0munsafe name \"../bkp/planted.txt\""), std::string::npos)
        << world.log();
}

} // namespace
} // namespace updater_test
