// Unpacking archives made by GNU tar and python3's tarfile on the simulated card: the bytes
// that land, the entries skipped, the file callback, the compressed mode, and archives that
// are damaged, incomplete or hostile.

#include <tar/tar_archive.h>
#include <vesk/core/vesk_log.h>

#include "archive_support.hpp"
#include "storage_world.hpp"

using namespace archive_test;
using storage_test::run_command;

namespace {

// One call of the file callback: the entry name as the archive stores it, and whether the entry
// was flagged a folder.
struct Seen {
    std::string name;
    bool is_directory;
};

// Each test gets a fresh card and a host folder "tree" whose contents become archives. files_
// lists what host_file wrote so expect_files_unpacked can check it; seen_ and filter_ are the
// state shared with the static record callback.
class TarUnpack : public storage_test::StorageWorld {
protected:
    // The host tree must exist before make_archive runs a command inside it.
    void SetUp() override {
        StorageWorld::SetUp();
        std::filesystem::create_directories(path("tree"));
        make_card();
        boot();
    }

    // Every file written here is added to files_ and later expected under /ext/out. Host files
    // that an archive leaves out must therefore be made some other way.
    void host_file(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(path("tree/" + name)).parent_path());
        std::ofstream(path("tree/" + name), std::ios::binary) << bytes;
        files_.emplace_back(name, bytes);
    }

    // Runs `command` in the tree folder; it writes ../a.tar.
    std::string make_archive(const std::string& command) {
        // A nonzero status fails the test and prints the command's output, but a.tar is still read
        // and returned.
        const storage_test::CommandResult made = run_command("cd " + path("tree") + " && " + command);
        EXPECT_EQ(made.status, 0) << made.output;
        return storage_test::read_host_file(path("a.tar"));
    }

    // Puts `archive` on the card as /ext/a.tar and unpacks it into /ext/out with debug logging.
    bool unpack(const std::string& archive, TarOpenMode mode = TarOpenModeRead, bool (*filter)(const char*) = nullptr) {
        bool result = false;
        // Clearing the log lets callers search only the messages of this unpack.
        world.clear_log();
        in_app([&](Storage* storage) {
            vesk_log_set_level(VeskLogLevelDebug);
            ASSERT_TRUE(put_file(storage, "/ext/a.tar", archive));
            ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/out"));
            TarArchive* tar = tar_archive_alloc(storage);
            // filter_ and seen_ are reset before the open. A failed open therefore leaves seen_
            // empty, which the compressed-open test checks.
            filter_ = filter;
            seen_.clear();
            // A failed open skips unpacking and leaves result false; the archive is freed either
            // way.
            if(tar_archive_open(tar, "/ext/a.tar", mode)) {
                tar_archive_set_file_callback(tar, record, this);
                // With no name converter, entry names are joined under /ext/out as stored.
                result = tar_archive_unpack_to(tar, "/ext/out", nullptr);
            }
            tar_archive_free(tar);
            // Nothing keeps the archive open.
            EXPECT_EQ(storage_common_remove(storage, "/ext/a.tar"), FSE_OK);
        });
        return result;
    }

    // Puts `archive` on the card and only checks it against /ext/checked: the result, and
    // whether that folder stayed empty.
    bool check(const std::string& archive, TarOpenMode mode = TarOpenModeRead) {
        bool result = false;
        world.clear_log();
        in_app([&](Storage* storage) {
            ASSERT_TRUE(put_file(storage, "/ext/a.tar", archive));
            ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/checked"));
            TarArchive* tar = tar_archive_alloc(storage);
            // The destination exists before checking, so anything the check creates shows up as an
            // entry when the folder is listed below.
            if(tar_archive_open(tar, "/ext/a.tar", mode)) result = tar_archive_check(tar, "/ext/checked", nullptr);
            tar_archive_free(tar);
            EXPECT_EQ(storage_common_remove(storage, "/ext/a.tar"), FSE_OK);
            File* dir = storage_file_alloc(storage);
            ASSERT_TRUE(storage_dir_open(dir, "/ext/checked"));
            char name[64];
            // Reading from an empty folder returns false; a name read back means the check created
            // something there.
            EXPECT_FALSE(storage_dir_read(dir, nullptr, name, sizeof(name))) << "created: " << name;
            storage_dir_close(dir);
            storage_file_free(dir);
        });
        return result;
    }

    // The entry is recorded before the filter runs, so seen_ also holds entries the filter
    // rejects. Returning false skips the entry, and with no filter every entry is kept.
    static bool record(const char* name, bool is_directory, void* context) {
        auto* self = static_cast<TarUnpack*>(context);
        self->seen_.push_back({name, is_directory});
        return !self->filter_ || self->filter_(name);
    }

    // Every host file is on the card under /ext/out with the same bytes.
    void expect_files_unpacked() {
        in_app([&](Storage* storage) {
            // get_file gives "<missing>" for an absent file, so a file that did not land fails
            // with that text shown as the value.
            for(const auto& [name, bytes] : files_) EXPECT_EQ(get_file(storage, "/ext/out/" + name), bytes) << name;
        });
    }

    std::vector<std::pair<std::string, std::string>> files_;
    std::vector<Seen> seen_;
    bool (*filter_)(const char*) = nullptr;
};

TEST_F(TarUnpack, FoldersAndFilesLandWithTheirBytesOtherTypesAreSkipped) {
    // Sizes around the tar block and the 16 KiB copy buffer, a 99-character name.
    const size_t sizes[] = {0, 1, 512, 16384, 16385, 40000};
    // The index seeds each file, so no two sizes share content; for example f16385 comes from seed
    // 4.
    for(size_t i = 0; i < std::size(sizes); i++) {
        host_file("res/data/f" + std::to_string(sizes[i]), random_bytes(sizes[i], uint32_t(i)));
    }
    // "res/" is four characters, so 95 'n's make the stored name exactly 99 characters.
    host_file("res/" + std::string(99 - 4, 'n'), "long");
    host_file("Manifest", "V:1\n");
    // The link and the fifo are made on the host but not through host_file. They are not in
    // files_, so expect_files_unpacked never looks for them.
    run_command("cd " + path("tree") + " && ln -s f1 res/data/link && mkfifo res/fifo");

    // --sort=name and listing Manifest before res fix the archive order that the seen_ checks
    // below depend on.
    const std::string archive = make_archive("tar --format=gnu --sort=name -cf ../a.tar Manifest res");
    ASSERT_TRUE(unpack(archive));
    expect_files_unpacked();
    const std::string log = world.log();
    // Log lines carry a level tag, the module tag and an escape sequence before the text, so each
    // search includes that exact prefix.
    EXPECT_NE(log.find("[I][TarArch] \033[0mRestoring '/ext/out'"), std::string::npos) << log;
    EXPECT_NE(log.find("[D][TarArch] \033[0mExtracting 40000 bytes to 'res/data/f40000'"), std::string::npos) << log;
    for(const char* skipped : {"res/data/link", "res/fifo"}) {
        EXPECT_NE(log.find(std::string("[W][TarArch] \033[0mnot extracting unsupported type \"") + skipped + "\""),
                  std::string::npos)
            << log;
    }
    in_app([&](Storage* storage) { EXPECT_FALSE(exists(storage, "/ext/out/res/fifo")); });

    // The callback saw every entry in archive order, folders flagged.
    ASSERT_FALSE(seen_.empty());
    EXPECT_EQ(seen_[0].name, "Manifest");
    EXPECT_EQ(seen_[1].name, "res/");
    EXPECT_TRUE(seen_[1].is_directory);
    EXPECT_FALSE(seen_[0].is_directory);
    // Eight host files (six sizes, the long name and Manifest), plus res/ and res/data/, plus the
    // link and the fifo: 12 entries.
    EXPECT_EQ(seen_.size(), files_.size() + 2 /* folders */ + 2 /* link, fifo */);
}

TEST_F(TarUnpack, FilterSkipsEntriesAndPythonArchivesUnpackToo) {
    host_file("a/keep.txt", "keep");
    host_file("a/drop.txt", "drop");
    const std::string archive =
        make_archive("python3 -c \"import tarfile; t=tarfile.open('../a.tar','w',format=tarfile.USTAR_FORMAT); "
                     "t.add('a'); t.close()\"");
    // A lambda without captures converts to the plain function pointer that unpack takes.
    ASSERT_TRUE(unpack(archive, TarOpenModeRead, [](const char* name) { return std::string(name) != "a/drop.txt"; }));
    // The rejection is logged as a warning, and the unpack as a whole must still succeed.
    EXPECT_NE(world.log().find("[W][TarArch] \033[0mfilter: skipping entry \"a/drop.txt\""), std::string::npos);
    in_app([&](Storage* storage) {
        EXPECT_EQ(get_file(storage, "/ext/out/a/keep.txt"), "keep");
        EXPECT_FALSE(exists(storage, "/ext/out/a/drop.txt"));
    });
}

TEST_F(TarUnpack, CompressedArchivesUnpackLikePlainOnes) {
    host_file("c/big.bin", random_bytes(30000, 7));
    host_file("c/text.txt", std::string(20000, 'a') + "tail");
    const std::string archive = make_archive("tar --format=gnu -cf ../a.tar c");
    // Each pair gives a different compressed file of the same archive, and both must produce
    // identical files. Each round unpacks into the same /ext/out.
    for(const auto& [window, lookahead] : {std::pair<uint8_t, uint8_t>{8, 4}, {13, 6}}) {
        SCOPED_TRACE(int(window));
        ASSERT_TRUE(unpack(compressed_stream_file(archive, window, lookahead), TarOpenModeReadHeatshrink));
        expect_files_unpacked();
    }
}

TEST_F(TarUnpack, UnusableCompressedFilesFailToOpenAndLeaveNothingOpen) {
    host_file("c/x.bin", random_bytes(5000, 3));
    const std::string archive = make_archive("tar --format=gnu -cf ../a.tar c");
    const std::string good = compressed_stream_file(archive, 8, 4);
    std::string wrong_magic = good;
    wrong_magic[0] = 'X';
    std::string huge_window = good;
    // Byte 5 is the window byte of the header that compressed_stream_file writes.
    huge_window[5] = char(30);
    const struct {
        const char* what;
        std::string file;
    } kFiles[] = {
        {"magic not HSDS", wrong_magic},
        {"window out of range", huge_window},
        {"header cut short", good.substr(0, 6)},
        {"plain tar", archive},
    };
    // The plain tar case has no magic at all, so it fails the same header test as a wrong magic.
    for(const auto& bad : kFiles) {
        SCOPED_TRACE(bad.what);
        EXPECT_FALSE(unpack(bad.file, TarOpenModeReadHeatshrink)); // unpack removes the file afterwards
        // A failed open never installs the callback, so seen_ stays as unpack cleared it.
        EXPECT_TRUE(seen_.empty());
    }
    // Cut inside the compressed stream: opens, then the unpack fails.
    EXPECT_FALSE(unpack(good.substr(0, good.size() / 3), TarOpenModeReadHeatshrink));
}

// GNU tar stores d/ first, then the two files in name order; a.bin's 5000 bytes take ten 512-byte
// data blocks.
TEST_F(TarUnpack, DamagedAndIncompleteArchivesFail) {
    host_file("d/a.bin", random_bytes(5000, 1));
    host_file("d/b.bin", random_bytes(100, 2));
    const std::string archive = make_archive("tar --format=gnu --sort=name -cf ../a.tar d");
    std::string bad_checksum = archive;
    // Flipping bit 0x20 changes the header's bytes while its stored checksum keeps the old sum, so
    // the two no longer agree.
    bad_checksum[512 + 3] ^= 0x20; // a name byte of the second header
    const struct {
        const char* what;
        std::string archive;
    } kArchives[] = {
        {"cut inside the data of a file", archive.substr(0, 512 * 4)},
        {"cut inside a header", archive.substr(0, 512 * 2 + 100)},
        {"header checksum wrong", bad_checksum},
        {"not a tar archive", std::string(3000, 'x')},
    };
    for(const auto& bad : kArchives) {
        SCOPED_TRACE(bad.what);
        // Each check and unpack clears the log first, so each search below sees only the error
        // from that call.
        EXPECT_FALSE(check(bad.archive)); // found before anything is written
        EXPECT_NE(world.log().find("[E][TarArch]"), std::string::npos);
        EXPECT_FALSE(unpack(bad.archive));
        EXPECT_NE(world.log().find("[E][TarArch]"), std::string::npos);
    }
    // The intact archive passes, both plain and compressed, so each failure above comes from the
    // damage alone.
    EXPECT_TRUE(check(archive));
    const std::string compressed = compressed_stream_file(archive, 8, 4);
    EXPECT_TRUE(check(compressed, TarOpenModeReadHeatshrink));
    // A stream cut inside the entries fails once it is decoded that far.
    EXPECT_FALSE(check(compressed.substr(0, compressed.size() / 2), TarOpenModeReadHeatshrink));
}

// --no-recursion stores only the file with no folder entry, so /ext/out/nofolder is never made and
// every open of the file fails.
TEST_F(TarUnpack, FileWithoutItsFolderFailsAfterTenAttempts) {
    host_file("nofolder/f.txt", "f");
    const std::string archive = make_archive("tar --format=gnu --no-recursion -cf ../a.tar nofolder/f.txt");
    const uint64_t start = world.now_ns();
    EXPECT_FALSE(unpack(archive));
    const std::string log = world.log();
    size_t at = 0;
    // The ten messages must appear in order with counts 9 down to 0; each search starts at the
    // previous match.
    for(int left = 9; left >= 0; left--) {
        at = log.find("Failed to open '/ext/out/nofolder/f.txt', reties: " + std::to_string(left), at);
        ASSERT_NE(at, std::string::npos) << left << "\n" << log;
    }
    // At least 250 ms must pass on the world's clock across the attempts.
    EXPECT_GE(world.now_ns() - start, 250'000'000u);
}

TEST_F(TarUnpack, NamesThatLeaveTheDestinationOrHideTheirRealNameFail) {
    const auto python_archive = [&](const std::string& members) {
        // Every member is a 4-byte file holding "evil". In the backslash case, eight backslashes
        // in the C++ literal become four characters; the shell's double quotes halve them to two,
        // and python's literal makes one, so the name is "..", one backslash, then escaped3.txt.
        return make_archive(
            "python3 -c \"import tarfile, io\nt=tarfile.open('../a.tar','w',format=tarfile.GNU_FORMAT)\n"
            "for n in [" +
            members +
            "]:\n"
            "    i=tarfile.TarInfo(n); i.size=4; t.addfile(i, io.BytesIO(b'evil'))\nt.close()\"");
    };
    // The 120-character name does not fit the tar header's 100-byte name field. A reader that
    // ignored the long-name record would make a file from the first 100 characters, which is the
    // path this row checks for.
    const struct {
        const char* what;
        std::string archive;
        std::string outside; // a path that must not appear
    } kHostile[] = {
        {"parent folder", python_archive("'../escaped.txt'"), "/ext/escaped.txt"},
        {"parent inside the name", python_archive("'x/../../escaped2.txt'"), "/ext/escaped2.txt"},
        {"backslash parent", python_archive("'..\\\\\\\\escaped3.txt'"), "/ext/escaped3.txt"},
        {"long name record", python_archive("'" + std::string(120, 'q') + "'"), "/ext/out/" + std::string(100, 'q')},
        {"blank before the parent", python_archive("' ../escaped4.txt'"), "/ext/escaped4.txt"},
    };
    // Every hostile archive must fail both check and unpack, and its outside path must not exist
    // afterwards.
    for(const auto& hostile : kHostile) {
        SCOPED_TRACE(hostile.what);
        EXPECT_FALSE(check(hostile.archive));
        EXPECT_FALSE(unpack(hostile.archive));
        in_app([&](Storage* storage) { EXPECT_FALSE(exists(storage, hostile.outside)); });
    }

    // A leading "/" and "./" stay inside the destination.
    host_file("inside/ok.txt", "ok");
    // Member names here start with "./", which join_inside accepts when another component follows,
    // as with "./a" in the table below.
    EXPECT_TRUE(unpack(make_archive("tar --format=gnu -P -cf ../a.tar ./inside")));
    expect_files_unpacked();
    // pax records that only carry times do not hide a name.
    EXPECT_TRUE(unpack(make_archive("tar --format=posix -cf ../a.tar inside")));
    expect_files_unpacked();
}

// p.tar is 2048 zero bytes, which is four zero blocks.
TEST_F(TarUnpack, OpenModesAndReadProgress) {
    in_app([&](Storage* storage) {
        ASSERT_TRUE(put_file(storage, "/ext/p.tar", std::string(2048, '\0')));
        TarArchive* tar = tar_archive_alloc(storage);
        int32_t processed = -1;
        int32_t total = -1;
        EXPECT_FALSE(tar_archive_get_read_progress(tar, &processed, &total)); // not open
        // 'q' is none of the enum's letters, so the open refuses it.
        EXPECT_FALSE(tar_archive_open(tar, "/ext/p.tar", TarOpenMode('q')));
        EXPECT_FALSE(tar_archive_open(tar, "/ext/missing.tar", TarOpenModeRead));
        ASSERT_TRUE(tar_archive_open(tar, "/ext/p.tar", TarOpenModeRead));
        EXPECT_TRUE(tar_archive_get_read_progress(tar, &processed, nullptr));
        EXPECT_TRUE(tar_archive_get_read_progress(tar, nullptr, &total));
        EXPECT_EQ(processed, 0);
        EXPECT_EQ(total, 2048);
        // processed ends at 512: one zero block is read as the end, and the other 1536 bytes stay
        // unread.
        EXPECT_TRUE(tar_archive_unpack_to(tar, "/ext", nullptr)); // the end record only
        EXPECT_TRUE(tar_archive_get_read_progress(tar, &processed, &total));
        EXPECT_EQ(processed, 512);

        // The same archive is reopened in write mode without being freed first; free then closes
        // it, and w.tar exists afterwards.
        ASSERT_TRUE(tar_archive_open(tar, "/ext/w.tar", TarOpenModeWrite));
        EXPECT_FALSE(tar_archive_get_read_progress(tar, &processed, &total));
        tar_archive_free(tar);
        EXPECT_TRUE(exists(storage, "/ext/w.tar"));
        EXPECT_EQ(storage_common_remove(storage, "/ext/w.tar"), FSE_OK);
    });
}

// The name is judged as it is joined: path_concat trims blanks and "/" from its ends, so " .."
// becomes ".." and " /" the destination itself.
TEST_F(TarUnpack, JoinedNamesAreJudgedAsBuilt) {
    // Each row gives a name, whether join_inside should accept it, and the path it must build
    // whatever the verdict. For example, "./" is trimmed to ".", which leaves no other component,
    // so it is refused.
    const struct {
        const char* name;
        bool inside;
        const char* built;
    } kNames[] = {
        {"a", true, "/ext/a"},
        {"a/b/c.txt", true, "/ext/a/b/c.txt"},
        {"/abs/x", true, "/ext/abs/x"},
        {"./a", true, "/ext/./a"},
        {"..a/b", true, "/ext/..a/b"},
        {"a..", true, "/ext/a.."},
        {"..", false, "/ext/.."},
        {"../a", false, "/ext/../a"},
        {"a/../b", false, "/ext/a/../b"},
        {"a/..", false, "/ext/a/.."},
        {"a\\..\\b", false, "/ext/a\\..\\b"},
        {"", false, "/ext/"},
        {".", false, "/ext/."},
        {"/", false, "/ext/"},
        {"./", false, "/ext/."},
        {" ..", false, "/ext/.."},
        {".. ", false, "/ext/.."},
        {" ../x", false, "/ext/../x"},
        {" /", false, "/ext/"},
        {"\t..\r\n", false, "/ext/.."},
    };
    in_app([&](Storage*) {
        VeskString* path = vesk_string_alloc();
        for(const auto& name : kNames) {
            // path is reused across rows, so each call must set it afresh; otherwise later rows
            // would carry earlier text.
            EXPECT_EQ(tar_archive_join_inside("/ext", name.name, path), name.inside) << "'" << name.name << "'";
            EXPECT_STREQ(vesk_string_get_cstr(path), name.built);
        }
        vesk_string_free(path);
    });
}

// A regular entry whose name ends in "/" is a folder (the old convention, as GNU tar and
// python3 read it): the entries below it land.
TEST_F(TarUnpack, RegularEntryEndingInSlashIsAFolder) {
    host_file("old/f.txt", "below the old-style folder");
    const std::string archive = make_archive(
        "python3 -c \"import tarfile\nt=tarfile.open('../a.tar','w',format=tarfile.USTAR_FORMAT)\n"
        "i=tarfile.TarInfo('old/'); i.type=tarfile.REGTYPE; t.addfile(i)\nt.add('old/f.txt')\nt.close()\"");
    // Byte 156 of a tar header is the type flag, and '0' means a regular file, so only the
    // trailing slash marks old/ as a folder.
    ASSERT_EQ(archive[156], '0'); // written as a regular entry
    EXPECT_TRUE(unpack(archive)) << world.log();
    expect_files_unpacked();
    // Two entries, old/ and old/f.txt, with the first reported as a folder.
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_TRUE(seen_[0].is_directory);
    in_app([&](Storage* storage) {
        FileInfo info{};
        ASSERT_EQ(storage_common_stat(storage, "/ext/out/old", &info), FSE_OK);
        EXPECT_TRUE(file_info_is_dir(&info));
    });
}

} // namespace
