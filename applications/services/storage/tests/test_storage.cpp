// The storage service over the simulated card: virtual paths, the open-file rules, the
// read-only backup volume, close events, card faults, partitioning and formatting.

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <vesk/core/vesk_kernel.h>
#include <vesk/core/vesk_pubsub.h>

#include <vesk_hal_rtc.h>

#include "storage_world.hpp"

using namespace storage_test;
using vesk::sim::CardKind;

namespace {

// Fills the buffer from a seed: the seed is scrambled by one multiplication, then each byte takes
// bits 16 to 23 of a linear congruential state advanced once per byte. The same seed always gives
// the same bytes, so a test can rebuild what it wrote and compare it byte for byte, and different
// seeds give different files.
std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> data(size);
    uint32_t x = seed * 2654435761u + 1;
    for(auto& byte : data) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(x >> 16);
    }
    return data;
}

// Reads in 256-byte pieces until a read returns 0. A failed open gives an empty string, the same
// result as an empty file, so callers compare against known non-empty text.
std::string read_all(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    std::string text;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        char buffer[256];
        size_t count;
        while((count = storage_file_read(file, buffer, sizeof(buffer))) > 0) text.append(buffer, count);
    }
    // Freeing also closes the open handle, and that close publishes an event, as the
    // close-counting test shows.
    storage_file_free(file);
    return text;
}

// True only if the open succeeds and every byte is written; the && skips the write after a failed
// open. The handle is closed by the free, not by an explicit close.
bool write_all(Storage* storage, const char* path, const void* data, size_t size) {
    File* file = storage_file_alloc(storage);
    const bool ok =
        storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) && storage_file_write(file, data, size) == size;
    storage_file_free(file);
    return ok;
}

// A thread of the system running a host function.
struct HostThread {
    // Captured by reference in the tests, so anything it uses must outlive join().
    std::function<void()> body;
    VeskThread* thread = nullptr;

    // Thread entry: the context is the HostThread itself, so the object must stay in place until
    // the thread ends.
    static int32_t entry(void* context) {
        static_cast<HostThread*>(context)->body();
        return 0;
    }

    // The appid is set before the thread starts, so its very first storage call already runs under
    // that application. The 4096-byte stack is far smaller than the test app's, so bodies should
    // keep their buffers small.
    void start(const char* appid = "tests") {
        thread = vesk_thread_alloc_ex("helper", 4096, entry, this);
        vesk_thread_set_appid(thread, appid);
        vesk_thread_start(thread);
    }

    // Waits for the body to return, then frees the thread; call it once, after start().
    void join() {
        vesk_thread_join(thread);
        vesk_thread_free(thread);
    }
};

// The same texts the card image tool writes into /ext/hello.txt and /bkp/backup.txt.
const std::string kHello = "hello from the main volume\n";
const std::string kBackup = "kept on the backup volume\n";

// Spellings under which the volume finds /ext/hello.txt.
constexpr std::array kHelloSpellings{"/ext/hello.txt", "/ext/HELLO.TXT", "/ext//hello.txt", "/ext/hello.txt.",
                                     "/ext/Hello.Txt"};

} // namespace

// A virtual root counts only as a whole first component: "/ext" and "/bkp" select a volume, while
// "/ex", "/extra", "/bkpx", a relative path, "/" and an unknown root such as "/sys" are invalid
// names. A name looked up on the other volume is simply absent.
TEST_F(StorageWorld, VirtualPathsSelectTheirVolumeOrFail) {
    make_card();
    boot();
    in_app([](Storage* storage) {
        struct Case {
            const char* path;
            FS_Error stat;
        };
        const Case cases[] = {
            {"/ext/hello.txt", FSE_OK},
            {"/bkp/backup.txt", FSE_OK},
            {"/ext/backup.txt", FSE_NOT_EXIST},
            {"/bkp/hello.txt", FSE_NOT_EXIST},
            {"/extra/hello.txt", FSE_INVALID_NAME},
            {"/bkpx", FSE_INVALID_NAME},
            {"/ex", FSE_INVALID_NAME},
            {"/", FSE_INVALID_NAME},
            {"ext/hello.txt", FSE_INVALID_NAME},
            {"/sys/hello.txt", FSE_INVALID_NAME},
        };
        for(const Case& c : cases) {
            // The path goes into the failure message, so a failing row names itself.
            EXPECT_EQ(storage_common_stat(storage, c.path, nullptr), c.stat) << c.path;
        }
        EXPECT_EQ(read_all(storage, "/ext/hello.txt"), kHello);
        EXPECT_EQ(read_all(storage, "/bkp/backup.txt"), kBackup);

        // "/ext" alone is the main volume's root.
        File* dir = storage_file_alloc(storage);
        // "/ext" with no trailing part opens the main volume's root directory.
        ASSERT_TRUE(storage_dir_open(dir, "/ext"));
        std::vector<std::string> names;
        char name[64];
        FileInfo info;
        while(storage_dir_read(dir, &info, name, sizeof(name))) names.emplace_back(name);
        // The end of a directory listing is reported on the handle as FSE_NOT_EXIST, not as
        // FSE_OK.
        EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
        EXPECT_NE(std::find(names.begin(), names.end(), "hello.txt"), names.end());
        storage_file_free(dir);

        // A file of the wrong volume's root reports the error in its handle.
        File* file = storage_file_alloc(storage);
        // The open fails before reaching any volume, yet the error is still stored in the handle
        // for storage_file_get_error.
        EXPECT_FALSE(storage_file_open(file, "/extra/a.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_NAME);
        storage_file_free(file);
    });
}

TEST_F(StorageWorld, AChangeStampsTheVolumeWithTheClock) {
    make_card();
    boot();
    in_app([](Storage* storage) {
        vesk_hal_rtc_init(); // the first start's date
        const uint32_t before = vesk_hal_rtc_get_timestamp();
        // Waits long enough that a stamp taken when the service started and one taken at the
        // change differ by at least two seconds, which the check against before + 2 can tell
        // apart.
        vesk_delay_ms(2500);
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/stamped.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        storage_file_free(file);
        const uint32_t after = vesk_hal_rtc_get_timestamp();
        uint32_t stamp = 0;
        // The stamp is read for the volume root, after creating a file on it.
        EXPECT_EQ(storage_common_timestamp(storage, "/ext", &stamp), FSE_OK);
        EXPECT_GE(before, 1735689600u);
        EXPECT_GE(stamp, before + 2) << "stamped at the change, not at the start";
        // The stamp can be no later than the clock read just after the change.
        EXPECT_LE(stamp, after);
    });
}

// Runs under the appid "front_display", so "/data" and "/assets" resolve into that application's
// folders on the main volume.
TEST_F(StorageWorld, AppDataAndAssetsResolvePerApplication) {
    make_card();
    boot();
    in_app(
        [](Storage* storage) {
            // The per-application data folder does not exist before the first write.
            EXPECT_EQ(storage_common_stat(storage, "/ext/apps_data", nullptr), FSE_NOT_EXIST);
            const char config[] = "{\"brightness\":5}";
            // Writing "/data/config.json" lands in /ext/apps_data/front_display/config.json, and
            // the folders on the way are created.
            ASSERT_TRUE(write_all(storage, "/data/config.json", config, strlen(config)));
            EXPECT_EQ(read_all(storage, "/ext/apps_data/front_display/config.json"), config);
            FileInfo info;
            ASSERT_EQ(storage_common_stat(storage, "/ext/apps_data", &info), FSE_OK);
            EXPECT_TRUE(file_info_is_dir(&info));

            // The match is on text, not on path components.
            ASSERT_TRUE(write_all(storage, "/database", "x", 1));
            EXPECT_TRUE(storage_file_exists(storage, "/ext/apps_data/front_displaybase"));

            // Assets resolve without creating their folder.
            File* file = storage_file_alloc(storage);
            // The open fails because /ext/apps_assets/front_display is never created for asset
            // paths.
            EXPECT_FALSE(storage_file_open(file, "/assets/icon.png", FSAM_WRITE, FSOM_CREATE_ALWAYS));
            EXPECT_EQ(storage_file_get_error(file), FSE_NOT_EXIST);
            storage_file_free(file);
            VeskString* path = vesk_string_alloc_set_str("/assets/icons/a.png");
            // Rewrites the string in place: "/assets" is replaced by
            // "/ext/apps_assets/front_display", and the remaining "/icons/a.png" is kept.
            storage_common_resolve_path_and_ensure_app_directory(storage, path);
            EXPECT_STREQ(vesk_string_get_cstr(path), "/ext/apps_assets/front_display/icons/a.png");
            vesk_string_set_str(path, "/bkp/x");
            // A path already on a volume root comes back unchanged.
            storage_common_resolve_path_and_ensure_app_directory(storage, path);
            EXPECT_STREQ(vesk_string_get_cstr(path), "/bkp/x");
            vesk_string_free(path);
        },
        "front_display");
}

// For each spelling the volume treats as the same file (case, a doubled slash, a trailing dot), a
// second open blocks while another handle holds the file, even when the holder only reads.
TEST_F(StorageWorld, SecondOpenOfAnOpenPathWaitsForItsClose) {
    make_card();
    boot();
    in_app([](Storage* storage) {
        for(const char* spelling : kHelloSpellings) {
            File* holder = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(holder, "/ext/hello.txt", FSAM_READ, FSOM_OPEN_EXISTING));

            // Atomic because the helper thread writes it while this thread reads it; it stays 0
            // until the helper's open has returned.
            std::atomic<uint32_t> opened_at{0};
            bool opened = false;
            HostThread second{[&] {
                File* file = storage_file_alloc(storage);
                opened = storage_file_open(file, spelling, FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
                opened_at = vesk_get_tick();
                storage_file_free(file);
            }};
            second.start();
            // Gives the helper time to reach its open; if that open did not block, opened_at would
            // already be set.
            vesk_delay_ms(50);
            EXPECT_EQ(opened_at.load(), 0u) << spelling;
            // Taken before the close, so opened_at >= closed_at shows the helper returned only
            // after the file was released.
            const uint32_t closed_at = vesk_get_tick();
            EXPECT_TRUE(storage_file_close(holder));
            // join() also frees the helper thread, so each loop pass starts a fresh one.
            second.join();
            EXPECT_TRUE(opened) << spelling;
            EXPECT_GE(opened_at.load(), closed_at) << spelling;
            storage_file_free(holder);
        }
    });
}

// While the file is open, removal fails with FSE_ALREADY_OPEN under every spelling, and the open
// handle can still read the whole file.
TEST_F(StorageWorld, OpenFileCannotBeRemovedUnderAnySpelling) {
    make_card();
    boot();
    in_app([](Storage* storage) {
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/hello.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        for(const char* spelling : kHelloSpellings) {
            EXPECT_EQ(storage_common_remove(storage, spelling), FSE_ALREADY_OPEN) << spelling;
        }
        // Other names stay removable.
        ASSERT_TRUE(write_all(storage, "/ext/hello2.txt", "2", 1));
        EXPECT_EQ(storage_common_remove(storage, "/ext/hello2.txt"), FSE_OK);

        char buffer[64] = {};
        // The refused removals left the file and the handle's position untouched.
        EXPECT_EQ(storage_file_read(file, buffer, sizeof(buffer)), kHello.size());
        EXPECT_EQ(std::string(buffer), kHello);
        storage_file_free(file);
        // The free closed the handle, so a removal under yet another spelling now succeeds.
        EXPECT_EQ(storage_common_remove(storage, "/ext/Hello.txt"), FSE_OK);
        EXPECT_EQ(storage_common_stat(storage, "/ext/hello.txt", nullptr), FSE_NOT_EXIST);
    });
}

// Reopening a handle closes whatever it held first, file or directory, and each close publishes
// one event; the count rises by one per reopen, and the final free adds the fourth.
TEST_F(StorageWorld, OpeningAnOpenHandleClosesItFirst) {
    make_card();
    boot();
    in_app([](Storage* storage) {
        std::atomic<int> closes{0};
        // A captureless lambda converts to the plain callback; its context is the atomic counter.
        VeskPubSubSubscription* subscription = vesk_pubsub_subscribe(
            storage_get_pubsub(storage), [](const void*, void* context) { ++*static_cast<std::atomic<int>*>(context); },
            &closes);

        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/hello.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        ASSERT_TRUE(storage_file_open(file, "/ext/hello.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(closes.load(), 1);
        ASSERT_TRUE(storage_dir_open(file, "/ext"));
        EXPECT_EQ(closes.load(), 2);
        ASSERT_TRUE(storage_file_open(file, "/ext/hello.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(closes.load(), 3);
        // After reopening as a file, the handle no longer reports a directory.
        EXPECT_FALSE(storage_file_is_dir(file));
        storage_file_free(file);
        EXPECT_EQ(closes.load(), 4);
        vesk_pubsub_unsubscribe(storage_get_pubsub(storage), subscription);
    });
}

// The closes publish a file-close event and then a directory-close event, in that order, with
// nothing for a close of a handle that is not open.
TEST_F(StorageWorld, CloseEventsNameWhatWasClosed) {
    make_card();
    boot();
    in_app([](Storage* storage) {
        struct Seen {
            std::vector<StorageEventType> types;
        } seen;
        VeskPubSubSubscription* subscription = vesk_pubsub_subscribe(
            storage_get_pubsub(storage),
            [](const void* message, void* context) {
                static_cast<Seen*>(context)->types.push_back(static_cast<const StorageEvent*>(message)->type);
            },
            &seen);
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/hello.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_TRUE(storage_file_close(file));
        ASSERT_TRUE(storage_dir_open(file, "/bkp"));
        EXPECT_TRUE(storage_dir_close(file));
        // A handle the service does not know: false, invalid parameter, no event.
        EXPECT_FALSE(storage_file_close(file));
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
        EXPECT_FALSE(storage_file_is_open(file));
        EXPECT_EQ(storage_file_size(file), 0u);
        storage_file_free(file);
        // Unsubscribes while the local seen still exists, before the comparison, so no later event
        // can land in it.
        vesk_pubsub_unsubscribe(storage_get_pubsub(storage), subscription);
        EXPECT_EQ(seen.types, (std::vector<StorageEventType>{StorageEventTypeFileClose, StorageEventTypeDirClose}));
    });
}

// On the backup volume every open that could create, truncate or write is denied, even with
// read-only access, as are mkdir, remove, format, mount and unmount; the raw bytes of the card's
// start and the backup partition must come out identical.
TEST_F(StorageWorld, BackupVolumeRefusesEveryChange) {
    make_card();
    // Snapshot taken on the host before the board starts, for the byte comparison at the end.
    const std::string before = read_host_file(card_, kBackupRegionBytes);
    boot();
    in_app([](Storage* storage) {
        struct Open {
            const char* path;
            FS_AccessMode access;
            FS_OpenMode mode;
        };
        const Open refused[] = {
            {"/bkp/new.txt", FSAM_READ, FSOM_OPEN_ALWAYS},
            {"/bkp/new.txt", FSAM_READ, FSOM_OPEN_APPEND},
            {"/bkp/new.txt", FSAM_READ, FSOM_CREATE_NEW},
            {"/bkp/new.txt", FSAM_READ, FSOM_CREATE_ALWAYS},
            {"/bkp/backup.txt", FSAM_READ, FSOM_CREATE_ALWAYS},
            {"/bkp/backup.txt", FSAM_READ, FSOM_OPEN_ALWAYS},
            {"/bkp/backup.txt", FSAM_WRITE, FSOM_OPEN_EXISTING},
            {"/bkp/backup.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING},
        };
        File* file = storage_file_alloc(storage);
        // One handle serves every row; each open first closes what the previous one left.
        for(const Open& open : refused) {
            EXPECT_FALSE(storage_file_open(file, open.path, open.access, open.mode)) << open.path;
            // The mode is printed as a number, to tell the rows sharing a path apart.
            EXPECT_EQ(storage_file_get_error(file), FSE_DENIED) << open.path << " " << int(open.mode);
        }
        storage_file_close(file);

        EXPECT_EQ(storage_common_mkdir(storage, "/bkp/dir"), FSE_DENIED);
        EXPECT_EQ(storage_common_remove(storage, "/bkp/backup.txt"), FSE_DENIED);
        EXPECT_EQ(storage_sd_format(storage, "/bkp"), FSE_DENIED);
        EXPECT_EQ(storage_sd_unmount(storage, "/bkp"), FSE_DENIED);
        EXPECT_EQ(storage_sd_mount(storage, "/bkp"), FSE_DENIED);
        // Partitioning is refused on the card's root "/" and rejected as an invalid name for
        // "/ext".
        EXPECT_EQ(storage_sd_make_partitions(storage, "/"), FSE_DENIED);
        EXPECT_EQ(storage_sd_make_partitions(storage, "/ext"), FSE_INVALID_NAME);

        // Reading works, writing through a read handle does not.
        ASSERT_TRUE(storage_file_open(file, "/bkp/backup.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        // The write through a read handle is refused with some error, while truncation reports
        // FSE_DENIED specifically.
        EXPECT_EQ(storage_file_write(file, "x", 1), 0u);
        EXPECT_NE(storage_file_get_error(file), FSE_OK);
        EXPECT_FALSE(storage_file_truncate(file));
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        storage_file_free(file);
        EXPECT_EQ(read_all(storage, "/bkp/backup.txt"), kBackup);

        bool read_only = false;
        uint64_t total = 0;
        EXPECT_EQ(storage_common_fs_info(storage, "/bkp", &total, nullptr, &read_only), FSE_OK);
        EXPECT_TRUE(read_only);
        // Above 200 MiB, which only a volume filling most of the 256 MiB partition 1 can reach.
        EXPECT_GT(total, 200ull << 20);
        EXPECT_EQ(storage_common_fs_info(storage, "/ext", nullptr, nullptr, &read_only), FSE_OK);
        EXPECT_FALSE(read_only);
    });
    EXPECT_TRUE(read_host_file(card_, kBackupRegionBytes) == before) << "the backup partition changed";
}

TEST_F(StorageWorld, FileOperationsReportThroughTheHandle) {
    make_card();
    boot();
    in_app([](Storage* storage) {
        File* file = storage_file_alloc(storage);

        // A failed open leaves the handle open until it is closed.
        EXPECT_FALSE(storage_file_open(file, "/ext/missing.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(file), FSE_NOT_EXIST);
        // Here a failed open still leaves the handle counted as open; the close then fails with
        // FSE_INVALID_PARAMETER and the handle ends up closed.
        EXPECT_EQ(storage_file_get_internal_error(file), 4); // the library's "no file"
        EXPECT_TRUE(storage_file_is_open(file));
        EXPECT_FALSE(storage_file_close(file));
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
        EXPECT_FALSE(storage_file_is_open(file));

        // Create-new on an existing file fails with FSE_EXIST.
        EXPECT_FALSE(storage_file_open(file, "/ext/hello.txt", FSAM_WRITE, FSOM_CREATE_NEW));
        EXPECT_EQ(storage_file_get_error(file), FSE_EXIST);
        storage_file_close(file);

        // Append lands at the end.
        ASSERT_TRUE(storage_file_open(file, "/ext/hello.txt", FSAM_WRITE, FSOM_OPEN_APPEND));
        // Append mode places the position at the file's size, the length of kHello.
        EXPECT_EQ(storage_file_tell(file), kHello.size());
        EXPECT_EQ(storage_file_tell(file), storage_file_size(file));
        storage_file_close(file);

        // An empty file is at its end at once.
        ASSERT_TRUE(storage_file_open(file, "/ext/empty.bin", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_TRUE(storage_file_eof(file));
        storage_file_close(file);

        // Transfers above one request's 16-bit count, across the chunk boundary.
        const auto data = pattern(100000, 7);
        ASSERT_TRUE(storage_file_open(file, "/ext/big.bin", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_write(file, data.data(), data.size()), data.size());
        EXPECT_EQ(storage_file_size(file), data.size());
        ASSERT_TRUE(storage_file_seek(file, 100, true));
        ASSERT_TRUE(storage_file_seek(file, 10, false));
        EXPECT_EQ(storage_file_tell(file), 110u);
        ASSERT_TRUE(storage_file_seek(file, 0, true));
        // Ten bytes more than the file, so the read stops at the end of the file and returns its
        // size.
        std::vector<uint8_t> back(data.size() + 10);
        // Only commands issued after this point belong to the read under test.
        const size_t commands_before = vesk::sim::sdmmc::command_log().size();
        EXPECT_EQ(storage_file_read(file, back.data(), back.size()), data.size());
        back.resize(data.size());
        EXPECT_TRUE(back == data);
        // Two requests, of 65535 and 34465 bytes: whole sectors go straight to the buffer, and
        // each request's part-sector tail through the volume's sector buffer, one single-block
        // read each, for the sectors that hold bytes 65534 and 99999 (68 sectors apart).
        std::vector<uint32_t> single_block_reads;
        const auto& commands = vesk::sim::sdmmc::command_log();
        for(size_t i = commands_before; i < commands.size(); i++) {
            // Command 17 is the SD single-block read; the default card here is SDHC, whose
            // argument is a block number, so the difference counts sectors.
            if(commands[i].index == 17) single_block_reads.push_back(commands[i].argument);
        }
        ASSERT_EQ(single_block_reads.size(), 2u);
        // 99999 / 512 = 195 and 65534 / 512 = 127, so the two single-block reads are 68 sectors
        // apart.
        EXPECT_EQ(single_block_reads[1] - single_block_reads[0], 99999u / 512 - 65534u / 512);
        EXPECT_TRUE(storage_file_eof(file));
        // Byte 65535 is the first byte of the second request; reading it alone checks the split
        // point.
        ASSERT_TRUE(storage_file_seek(file, 65535, true));
        uint8_t byte = 0;
        EXPECT_EQ(storage_file_read(file, &byte, 1), 1u);
        EXPECT_EQ(byte, data[65535]);
        // Truncating at the position.
        ASSERT_TRUE(storage_file_seek(file, 1000, true));
        // Truncation cuts the file at the current position, 1000.
        EXPECT_TRUE(storage_file_truncate(file));
        EXPECT_EQ(storage_file_size(file), 1000u);
        EXPECT_TRUE(storage_file_sync(file));
        storage_file_close(file);

        // A zero-length transfer sends nothing: the last error stays.
        ASSERT_TRUE(storage_file_open(file, "/ext/hello.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        // The write on a read-only handle fails and leaves an error; the zero-length read that
        // follows must not overwrite it.
        EXPECT_EQ(storage_file_write(file, "x", 1), 0u);
        const FS_Error refused = storage_file_get_error(file);
        EXPECT_NE(refused, FSE_OK);
        EXPECT_EQ(storage_file_read(file, &byte, 0), 0u);
        EXPECT_EQ(storage_file_get_error(file), refused);
        storage_file_free(file);

        // Paths: directories, existence, free names.
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/logs"), FSE_OK);
        // A second mkdir reports FSE_EXIST, while storage_simply_mkdir accepts an existing
        // directory as success.
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/logs"), FSE_EXIST);
        EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/logs"));
        // storage_file_exists is false for a directory.
        EXPECT_FALSE(storage_file_exists(storage, "/ext/logs"));
        EXPECT_TRUE(storage_file_exists(storage, "/ext/hello.txt"));
        VeskString* name = vesk_string_alloc();
        // With no matching file, the base name comes back without a number; after log.txt and
        // log1.txt it is log2.
        storage_get_next_filename(storage, "/ext/logs", "log", ".txt", name, 255);
        EXPECT_STREQ(vesk_string_get_cstr(name), "log");
        ASSERT_TRUE(write_all(storage, "/ext/logs/log.txt", "a", 1));
        ASSERT_TRUE(write_all(storage, "/ext/logs/log1.txt", "b", 1));
        storage_get_next_filename(storage, "/ext/logs", "log", ".txt", name, 255);
        EXPECT_STREQ(vesk_string_get_cstr(name), "log2");
        // With a limit of 3 characters the result is "log".
        storage_get_next_filename(storage, "/ext/logs", "log", ".txt", name, 3);
        EXPECT_STREQ(vesk_string_get_cstr(name), "log");
        vesk_string_free(name);

        // Equivalence ignores case, doubled slashes and a trailing slash; with the last argument
        // true, a path under the first counts too, but only at a component boundary, so "logsx"
        // does not, and the same name on the other volume never matches.
        EXPECT_TRUE(storage_common_equivalent_path(storage, "/ext/Logs/", "/ext//logs", false));
        EXPECT_TRUE(storage_common_equivalent_path(storage, "/ext/logs", "/ext/LOGS/log.txt", true));
        EXPECT_FALSE(storage_common_equivalent_path(storage, "/ext/logs", "/ext/logsx", true));
        EXPECT_FALSE(storage_common_equivalent_path(storage, "/ext/logs", "/bkp/logs", false));
    });
}

// The array index is the FS_Error value, 0 to 10; both lookup functions must give the same text,
// and 255, outside that range, gives "unknown error".
TEST(StorageErrors, EveryErrorHasItsText) {
    const std::array<const char*, 11> texts{
        "OK",
        "filesystem not ready",
        "file/dir already exist",
        "file/dir not exist",
        "invalid parameter",
        "access denied",
        "invalid name/path",
        "internal error",
        "function not implemented",
        "file is already open",
        "unknown error",
    };
    for(size_t i = 0; i < texts.size(); i++) {
        EXPECT_STREQ(storage_error_get_desc(static_cast<FS_Error>(i)), texts[i]);
        EXPECT_STREQ(filesystem_api_error_get_desc(static_cast<FS_Error>(i)), texts[i]);
    }
    EXPECT_STREQ(storage_error_get_desc(static_cast<FS_Error>(255)), "unknown error");
}

// An all-zero card has no partition table, so both volumes stay not ready, while a bad root is
// still rejected as an invalid name rather than as not ready.
TEST_F(StorageWorld, CardWithoutFilesystemLeavesBothVolumesNotReady) {
    make_blank_card(kCardMiB << 20);
    boot();
    in_app([](Storage* storage) {
        EXPECT_EQ(storage_common_stat(storage, "/ext/hello.txt", nullptr), FSE_NOT_READY);
        EXPECT_EQ(storage_common_mkdir(storage, "/bkp/x"), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
        EXPECT_EQ(storage_common_stat(storage, "/extra", nullptr), FSE_INVALID_NAME);
    });
    // The log line includes the logger's colour escape and CR LF exactly.
    EXPECT_NE(world.log().find("[Storage] \033[0mBackup mount failed: not ready\r\n"), std::string::npos)
        << world.log();
}

// The card's volumes are found through its MBR: a GPT card is refused, and the log says why.
TEST_F(StorageWorld, GptCardIsNotReadyAndTheLogSaysWhy) {
    // Writes a GPT with a 256 MiB first partition and a second partition covering the rest over
    // the blank image.
    make_blank_card(kCardMiB << 20);
    const storage_test::CommandResult gpt =
        storage_test::run_command("printf 'label: gpt\\n,256MiB\\n,\\n' | sfdisk -q " + path("card.img"));
    ASSERT_EQ(gpt.status, 0) << gpt.output;
    boot();
    in_app([](Storage* storage) { EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY); });
    EXPECT_NE(world.log().find("[E][StorageExt] \033[0mCard has a GPT partition table: the MBR layout is needed\r\n"),
              std::string::npos)
        << world.log();
}

TEST_F(StorageWorld, MissingCardFailsTheBringUp) {
    make_card();
    // The fault is set before the board starts, so the card bring-up itself fails.
    boot(CardKind::Sdhc, [](vesk::sim::CardFaults& faults) { faults.no_card = true; });
    in_app([](Storage* storage) {
        EXPECT_EQ(storage_common_stat(storage, "/ext/hello.txt", nullptr), FSE_NOT_READY);
        EXPECT_EQ(storage_common_stat(storage, "/bkp/backup.txt", nullptr), FSE_NOT_READY);
    });
    // The 1 in the log is FSE_NOT_READY's value, the second entry in the error text table above.
    EXPECT_NE(world.log().find("Storage bsp init failed: 1\r\n"), std::string::npos) << world.log();
}

TEST_F(StorageWorld, OversizedBackupPartitionIsAnOldLayout) {
    // 600u << 11 is 600 × 2048 sectors, 600 MiB, on a 700 MiB card.
    make_card(700, 600u << 11); // partition 1 of 600 MiB
    boot();
    in_app([](Storage* storage) {
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_NOT_READY);
        // The oversized partition 1 leaves the main volume not ready too, not only the backup.
        EXPECT_EQ(storage_common_stat(storage, "/ext/hello.txt", nullptr), FSE_NOT_READY);
    });
    const std::string log = world.log();
    const std::string message = "Backup partition is too big, probably old partition table, size: ";
    const size_t at = log.find(message);
    ASSERT_NE(at, std::string::npos) << log;
    size_t digits = 0;
    // Parses the reported size and checks the "MiB" and CR LF that follow it.
    const int mib = std::stoi(log.substr(at + message.size()), &digits);
    EXPECT_EQ(log.substr(at + message.size() + digits, 5), "MiB\r\n");
    // The reported size must lie above 513 and at most 600, the size of partition 1.
    EXPECT_GT(mib, 513);
    EXPECT_LE(mib, 600);
}

// Format empties the main volume and gives it a label, while leaving the backup volume's file in
// place.
TEST_F(StorageWorld, FormattedMainVolumeIsEmptyAndLabelled) {
    make_card();
    boot();
    in_app([](Storage* storage) {
        SDInfo info;
        ASSERT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
        EXPECT_EQ(info.fs_type, FST_EXFAT);
        EXPECT_EQ(info.sector_size, 512);
        // More than 50 MiB, from the roughly 64 MiB partition 2.
        EXPECT_GT(info.kb_total, 50u * 1024);
        EXPECT_LE(info.kb_free, info.kb_total);
        EXPECT_NE(info.product_name[0], '\0');

        EXPECT_EQ(storage_sd_format(storage, "/ext"), FSE_OK);
        EXPECT_EQ(storage_common_stat(storage, "/ext/hello.txt", nullptr), FSE_NOT_EXIST);
        ASSERT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
        // FAT keeps labels in upper case.
        EXPECT_STRCASEEQ(info.label, "Tambrel SD");
        EXPECT_TRUE(write_all(storage, "/ext/after.txt", "ok", 2));
        EXPECT_EQ(read_all(storage, "/bkp/backup.txt"), kBackup);
    });
}

TEST_F(StorageWorld, CardFaultsSurfaceAsStorageErrorsAndSpareTheOtherVolume) {
    make_card();
    const std::string backup_before = read_host_file(card_, kBackupRegionBytes);
    boot();
    in_app([](Storage* storage) {
        // 256 KiB, written cleanly before any fault is turned on.
        const auto data = pattern(256 * 1024, 3);
        ASSERT_TRUE(write_all(storage, "/ext/data.bin", data.data(), data.size()));

        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/data.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        // From now on every data block fails its CRC, so the read ends short with FSE_INTERNAL.
        vesk::sim::sdmmc::faults().data_crc_errors = vesk::sim::CardFaults::kForever;
        std::vector<uint8_t> back(data.size());
        EXPECT_LT(storage_file_read(file, back.data(), back.size()), data.size());
        EXPECT_EQ(storage_file_get_error(file), FSE_INTERNAL);
        // Clearing the fault does not bring the volume back: the failure leaves the card not ready
        // until it is brought up again.
        vesk::sim::sdmmc::faults().data_crc_errors = 0;
        storage_file_free(file);

        // The card is taken for dead until it is brought up again.
        EXPECT_EQ(storage_common_stat(storage, "/ext/data.bin", nullptr), FSE_NOT_READY);
        EXPECT_FALSE(write_all(storage, "/ext/other.bin", data.data(), 4096));
    });
    // The failed transfers on the main volume left the backup region byte for byte as it was.
    EXPECT_TRUE(read_host_file(card_, kBackupRegionBytes) == backup_before) << "the backup partition changed";
    EXPECT_NE(world.log().find("DMA operation error"), std::string::npos) << world.log();
}

// The card fixture with the card kind as a test parameter.
class StorageCardKinds : public StorageWorld, public ::testing::WithParamInterface<CardKind> {};

// Each card kind mounts both volumes and round-trips 70000 bytes, which is more than one
// 65535-byte request.
TEST_P(StorageCardKinds, BothVolumesMount) {
    make_card();
    boot(GetParam());
    in_app([](Storage* storage) {
        EXPECT_EQ(read_all(storage, "/ext/hello.txt"), kHello);
        EXPECT_EQ(read_all(storage, "/bkp/backup.txt"), kBackup);
        const auto data = pattern(70000, 11);
        ASSERT_TRUE(write_all(storage, "/ext/kind.bin", data.data(), data.size()));
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/kind.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        std::vector<uint8_t> back(data.size());
        EXPECT_EQ(storage_file_read(file, back.data(), back.size()), data.size());
        EXPECT_TRUE(back == data);
        storage_file_free(file);
    });
}

// Indexes by the enumerator's value, so the order of the names has to follow CardKind's numbering.
std::string card_kind_name(const ::testing::TestParamInfo<CardKind>& info) {
    constexpr std::array<const char*, 4> kNames{"Sdhc", "SdscV1", "EmmcHighCapacity", "MmcLowCapacity"};
    return kNames[static_cast<size_t>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Kinds, StorageCardKinds,
                         ::testing::Values(CardKind::Sdhc, CardKind::SdscV1, CardKind::EmmcHighCapacity,
                                           CardKind::MmcLowCapacity),
                         card_kind_name);
