// The graphics library's file access over the storage service on a simulated card: open
// modes, seeks from each origin, reads past the end, directory listings, a missing card.

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <lv_storage_fs.h>

#include "storage_world.hpp"

using namespace storage_test;

namespace {

// Fixture on StorageWorld whose helper runs each body with LVGL started and the 'C' driver
// registered.
class LvStorageFs : public StorageWorld {
protected:
    // Runs `body` in an application thread with the library and the driver started.
    void in_lvgl_app(const std::function<void(Storage*)>& body) {
        in_app([&](Storage* storage) {
            // The driver is registered after lv_init, as its header requires, and lv_deinit closes
            // LVGL when each body ends.
            lv_init();
            lv_storage_driver_init();
            body(storage);
            lv_deinit();
        });
    }
};

// 100 bytes: 0, 1, 2, ... 99.
void put_counting_file(Storage* storage, const char* path) {
    uint8_t data[100];
    // Byte i holds i, so a byte read at any position equals that position, which the seek test
    // relies on.
    for(int i = 0; i < 100; i++) data[i] = static_cast<uint8_t>(i);
    File* file = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS));
    ASSERT_EQ(storage_file_write(file, data, sizeof(data)), sizeof(data));
    storage_file_free(file);
}

// Reads up to 128 bytes through the storage API directly, bypassing LVGL. A file that cannot be
// opened gives an empty string.
std::string read_back(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    std::string text;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        char buf[128];
        const size_t n = storage_file_read(file, buf, sizeof(buf));
        text.assign(buf, n);
    }
    storage_file_free(file);
    return text;
}

} // namespace

TEST_F(LvStorageFs, OpenModesNeverCreateAndWriteOnlyWhereAsked) {
    make_card();
    boot();
    in_lvgl_app([](Storage* storage) {
        lv_fs_file_t file;
        // Read-only: reading works, writing does not.
        ASSERT_EQ(lv_fs_open(&file, "C:/ext/hello.txt", LV_FS_MODE_RD), LV_FS_RES_OK);
        char buf[64] = {};
        uint32_t n = 0;
        // Reads one byte less than the buffer, so the zeroed last byte ends the string for
        // EXPECT_STREQ.
        EXPECT_EQ(lv_fs_read(&file, buf, sizeof(buf) - 1, &n), LV_FS_RES_OK);
        EXPECT_STREQ(buf, "hello from the main volume\n");
        // A write on a read-only open is not an LVGL error: it reports OK with 0 bytes written.
        EXPECT_EQ(lv_fs_write(&file, "x", 1, &n), LV_FS_RES_OK);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);

        // Write alone and both bits ask for read and write access to an existing file.
        for(lv_fs_mode_t mode : {LV_FS_MODE_WR, static_cast<lv_fs_mode_t>(LV_FS_MODE_WR | LV_FS_MODE_RD)}) {
            // No drive letter here: the driver is also reached under LVGL's default letter.
            ASSERT_EQ(lv_fs_open(&file, "/ext/hello.txt", mode), LV_FS_RES_OK);
            // Overwrites the first byte. Both modes write the same "J", so the contents after the
            // loop are the same either way.
            EXPECT_EQ(lv_fs_write(&file, "J", 1, &n), LV_FS_RES_OK);
            EXPECT_EQ(n, 1u);
            // The write moved the position to 1, so it goes back to 0 to read the changed text.
            EXPECT_EQ(lv_fs_seek(&file, 0, LV_FS_SEEK_SET), LV_FS_RES_OK);
            EXPECT_EQ(lv_fs_read(&file, buf, 5, &n), LV_FS_RES_OK);
            EXPECT_EQ(std::string(buf, n), "Jello");
            EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);
        }
        // Checked through the storage API, so the change is on the volume and not only visible
        // through LVGL.
        EXPECT_EQ(read_back(storage, "/ext/hello.txt"), "Jello from the main volume\n");

        // A missing file is not created, and leaves no open entry behind: creating it from
        // the storage API afterwards does not wait for anybody's close.
        for(lv_fs_mode_t mode : {LV_FS_MODE_RD, LV_FS_MODE_WR}) {
            // A null handle from the open callback shows up in LVGL as LV_FS_RES_UNKNOWN.
            EXPECT_EQ(lv_fs_open(&file, "C:/ext/missing.bin", mode), LV_FS_RES_UNKNOWN);
        }
        EXPECT_FALSE(storage_file_exists(storage, "/ext/missing.bin"));
        File* created = storage_file_alloc(storage);
        // FSOM_CREATE_NEW succeeding shows the file still did not exist.
        EXPECT_TRUE(storage_file_open(created, "/ext/missing.bin", FSAM_WRITE, FSOM_CREATE_NEW));
        storage_file_free(created);
        // The backup volume refuses writing opens.
        EXPECT_EQ(lv_fs_open(&file, "/bkp/backup.txt", LV_FS_MODE_WR), LV_FS_RES_UNKNOWN);
        ASSERT_EQ(lv_fs_open(&file, "/bkp/backup.txt", LV_FS_MODE_RD), LV_FS_RES_OK);
        lv_fs_close(&file);
    });
}

TEST_F(LvStorageFs, SeeksFromEachOriginAndReadsPastTheEnd) {
    make_card();
    boot();
    in_lvgl_app([](Storage* storage) {
        put_counting_file(storage, "/ext/count.bin");
        lv_fs_file_t file;
        ASSERT_EQ(lv_fs_open(&file, "C:/ext/count.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
        struct Case {
            uint32_t pos;
            lv_fs_whence_t whence;
            uint32_t expected;
        };
        // Each case starts where the one before left off: 10, then 10+5=15, then 15, then
        // 100-10=90, 100-100=0, clamped 0, 100-0=100, 42, and an unknown origin gives 0.
        const Case cases[] = {
            {10, LV_FS_SEEK_SET, 10}, {5, LV_FS_SEEK_CUR, 15},  {0, LV_FS_SEEK_CUR, 15},
            {10, LV_FS_SEEK_END, 90}, {100, LV_FS_SEEK_END, 0}, {200, LV_FS_SEEK_END, 0},
            {0, LV_FS_SEEK_END, 100}, {42, LV_FS_SEEK_SET, 42}, {3, static_cast<lv_fs_whence_t>(3), 0},
        };
        for(const Case& c : cases) {
            EXPECT_EQ(lv_fs_seek(&file, c.pos, c.whence), LV_FS_RES_OK) << c.pos << " " << c.whence;
            // Preset to 12345 so a tell that left the value unwritten would fail the check.
            uint32_t pos = 12345;
            EXPECT_EQ(lv_fs_tell(&file, &pos), LV_FS_RES_OK);
            EXPECT_EQ(pos, c.expected) << c.pos << " " << c.whence;
        }
        uint8_t buf[16];
        uint32_t n = 0;
        // From 95 only 5 of the 16 requested bytes remain, so n is 5 with bytes 95 to 99.
        lv_fs_seek(&file, 95, LV_FS_SEEK_SET);
        EXPECT_EQ(lv_fs_read(&file, buf, sizeof(buf), &n), LV_FS_RES_OK);
        EXPECT_EQ(n, 5u);
        EXPECT_EQ(buf[0], 95);
        EXPECT_EQ(buf[4], 99);
        // A second read at the end gives 0 bytes and still OK.
        EXPECT_EQ(lv_fs_read(&file, buf, sizeof(buf), &n), LV_FS_RES_OK);
        EXPECT_EQ(n, 0u);
        // 100-10 puts the position at 90, and the counting data makes the byte read equal 90.
        lv_fs_seek(&file, 10, LV_FS_SEEK_END);
        EXPECT_EQ(lv_fs_read(&file, buf, 1, &n), LV_FS_RES_OK);
        EXPECT_EQ(buf[0], 90);
        EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);
    });
}

TEST_F(LvStorageFs, DirectoriesListTheirEntries) {
    make_card();
    boot();
    in_lvgl_app([](Storage* storage) {
        put_counting_file(storage, "/ext/count.bin");
        // Adds a directory so the listing has to return a directory name as well as file names.
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/images"), FSE_OK);
        lv_fs_dir_t dir;
        ASSERT_EQ(lv_fs_dir_open(&dir, "C:/ext"), LV_FS_RES_OK);
        std::set<std::string> names;
        char name[64];
        // At most 20 reads, so a listing that never reports its end cannot hang the test. An empty
        // name ends it.
        for(int guard = 0; guard < 20; guard++) {
            ASSERT_EQ(lv_fs_dir_read(&dir, name, sizeof(name)), LV_FS_RES_OK);
            if(name[0] == '\0') break;
            names.insert(name);
        }
        EXPECT_TRUE(names.count("hello.txt"));
        EXPECT_TRUE(names.count("count.bin"));
        EXPECT_TRUE(names.count("images"));
        // A name longer than the buffer is cut to it.
        ASSERT_EQ(lv_fs_dir_close(&dir), LV_FS_RES_OK);
        ASSERT_EQ(lv_fs_dir_open(&dir, "/ext"), LV_FS_RES_OK);
        char small[4];
        // Four bytes hold three characters plus the terminator, so the first name comes back cut
        // to 3.
        ASSERT_EQ(lv_fs_dir_read(&dir, small, sizeof(small)), LV_FS_RES_OK);
        EXPECT_EQ(std::string(small).size(), 3u);
        // A buffer beyond the storage API's 16-bit length still gets the name.
        std::vector<char> large(65536, 'x');
        ASSERT_EQ(lv_fs_dir_read(&dir, large.data(), static_cast<uint32_t>(large.size())), LV_FS_RES_OK);
        EXPECT_FALSE(std::string(large.data()).empty());
        EXPECT_LT(std::string(large.data()).size(), 64u);
        EXPECT_EQ(lv_fs_dir_close(&dir), LV_FS_RES_OK);
        // A missing directory gives a null handle, which LVGL reports as LV_FS_RES_UNKNOWN.
        EXPECT_EQ(lv_fs_dir_open(&dir, "/ext/nothing"), LV_FS_RES_UNKNOWN);
    });
}

TEST_F(LvStorageFs, MissingCardFailsEveryOpen) {
    make_card();
    // The card fault makes both the main and the backup volume refuse every open.
    boot(vesk::sim::CardKind::Sdhc, [](vesk::sim::CardFaults& faults) { faults.no_card = true; });
    in_lvgl_app([](Storage*) {
        lv_fs_file_t file;
        EXPECT_EQ(lv_fs_open(&file, "C:/ext/hello.txt", LV_FS_MODE_RD), LV_FS_RES_UNKNOWN);
        EXPECT_EQ(lv_fs_open(&file, "/bkp/backup.txt", LV_FS_MODE_RD), LV_FS_RES_UNKNOWN);
        lv_fs_dir_t dir;
        EXPECT_EQ(lv_fs_dir_open(&dir, "/ext"), LV_FS_RES_UNKNOWN);
    });
}

TEST_F(LvStorageFs, CallbacksReportStorageResults) {
    make_card();
    boot();
    in_lvgl_app([](Storage*) {
        EXPECT_EQ(lv_storage_fs_convert_res(true), LV_FS_RES_OK);
        EXPECT_EQ(lv_storage_fs_convert_res(false), LV_FS_RES_HW_ERR);
        // (The image's own record: a test naming image data gets a copy of it.)
        lv_fs_drv_t* drv = lv_fs_get_drv('C');
        ASSERT_NE(drv, nullptr);
        EXPECT_EQ(drv->cache_size, 0u);
        EXPECT_EQ(drv->ready_cb, nullptr);
        // Reads past the last entry report the end with an empty name, not a failure.
        lv_fs_dir_t dir;
        ASSERT_EQ(lv_fs_dir_open(&dir, "/bkp"), LV_FS_RES_OK);
        char name[32];
        EXPECT_EQ(lv_fs_dir_read(&dir, name, sizeof(name)), LV_FS_RES_OK);
        EXPECT_STREQ(name, "backup.txt");
        for(int i = 0; i < 2; i++) {
            // Prefilled each time, so an untouched buffer would fail. Both reads past the end
            // blank it, so the end can be read again.
            strcpy(name, "stale");
            EXPECT_EQ(lv_fs_dir_read(&dir, name, sizeof(name)), LV_FS_RES_OK);
            EXPECT_STREQ(name, "");
        }
        EXPECT_EQ(lv_fs_dir_close(&dir), LV_FS_RES_OK);
    });
}
