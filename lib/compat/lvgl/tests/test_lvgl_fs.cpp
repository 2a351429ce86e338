// File access: the drive letter picks the driver, a path without one goes to the default
// driver unchanged, and missing drivers or callbacks give their result codes.

#include <cstring>
#include <string>
#include <vector>

#include "lvgl_world.hpp"

using namespace lvgl_test;

namespace {

// Adds nothing to the fixture. The inherited set-up re-initialises the library before each test.
class LvglFs : public LvglWorld {};

// An in-memory driver that remembers the paths it was given.
struct Memory {
    // Ten bytes. A seek to 7 followed by a 16-byte read returns only the last three, "789".
    std::string content = "0123456789";
    // Every path the open callback receives, in order, exactly as the library passed it after
    // handling any drive letter.
    std::vector<std::string> paths;
    // Read offset shared by every open handle, because every handle is this same object. Each open
    // resets it to 0.
    uint32_t pos = 0;
    // Returned by ready_cb. When false, opens on the drive fail with the hardware-error code and
    // lv_fs_is_ready reports false.
    bool ready = true;
};

// The one store behind every driver made below. Each test resets it with Memory{} before
// registering drivers.
Memory memory;

// Sets only the ready, open, close, read and seek callbacks. The write, tell and directory
// callbacks keep what lv_fs_drv_init gives them, which the second test shows yields the
// not-implemented code.
lv_fs_drv_t make_driver(char letter) {
    lv_fs_drv_t drv;
    lv_fs_drv_init(&drv);
    drv.letter = letter;
    drv.user_data = &memory;
    drv.ready_cb = [](lv_fs_drv_t* d) { return static_cast<Memory*>(d->user_data)->ready; };
    drv.open_cb = [](lv_fs_drv_t* d, const char* path, lv_fs_mode_t) -> void* {
        auto* m = static_cast<Memory*>(d->user_data);
        m->paths.push_back(path);
        m->pos = 0;
        // "/missing" yields a null handle, which the library reports as LV_FS_RES_UNKNOWN. Any
        // other path gets the Memory itself as its handle.
        return std::strcmp(path, "/missing") == 0 ? nullptr : m;
    };
    drv.close_cb = [](lv_fs_drv_t*, void*) { return LV_FS_RES_OK; };
    drv.read_cb = [](lv_fs_drv_t*, void* f, void* buf, uint32_t btr, uint32_t* br) {
        auto* m = static_cast<Memory*>(f);
        *br = std::min<uint32_t>(btr, static_cast<uint32_t>(m->content.size()) - m->pos);
        std::memcpy(buf, m->content.data() + m->pos, *br);
        m->pos += *br;
        return LV_FS_RES_OK;
    };
    drv.seek_cb = [](lv_fs_drv_t*, void* f, uint32_t pos, lv_fs_whence_t) {
        // Ignores whence, so every seek is treated as absolute from the start.
        static_cast<Memory*>(f)->pos = pos;
        return LV_FS_RES_OK;
    };
    return drv;
}

} // namespace

TEST_F(LvglFs, LetterPicksTheDriverAndIsRemovedFromThePath) {
    // Static because the library keeps the registered driver's address past this call, and a
    // capture-free lambda can still name them.
    static lv_fs_drv_t c_drive, d_drive;
    in_task([] {
        memory = Memory{};
        c_drive = make_driver('C');
        d_drive = make_driver('D');
        lv_fs_drv_register(&c_drive);
        lv_fs_drv_register(&d_drive);
        char letters[8];
        // Letters come back in registration order.
        EXPECT_STREQ(lv_fs_get_letters(letters), "CD");

        lv_fs_file_t file;
        ASSERT_EQ(lv_fs_open(&file, "C:/ext/img.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
        EXPECT_EQ(file.drv, &c_drive);
        char buf[16] = {};
        uint32_t br = 0;
        EXPECT_EQ(lv_fs_seek(&file, 7, LV_FS_SEEK_SET), LV_FS_RES_OK);
        EXPECT_EQ(lv_fs_read(&file, buf, sizeof(buf), &br), LV_FS_RES_OK);
        EXPECT_EQ(br, 3u);
        EXPECT_STREQ(buf, "789");
        EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);
        EXPECT_EQ(file.drv, nullptr);

        ASSERT_EQ(lv_fs_open(&file, "D:/a", LV_FS_MODE_RD), LV_FS_RES_OK);
        EXPECT_EQ(file.drv, &d_drive);
        lv_fs_close(&file);
        // Without a letter (a lower-case one is none): the default driver, path unchanged.
        ASSERT_EQ(lv_fs_open(&file, "/ext/img.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
        // The expected driver is C, so C is the default letter in this configuration.
        EXPECT_EQ(file.drv, &c_drive);
        lv_fs_close(&file);
        // A lower-case prefix is not taken as a letter. The path goes to the default driver
        // untouched, which is the last entry checked below.
        ASSERT_EQ(lv_fs_open(&file, "c:/x", LV_FS_MODE_RD), LV_FS_RES_OK);
        EXPECT_EQ(file.drv, &c_drive);
        lv_fs_close(&file);
        EXPECT_EQ(memory.paths, (std::vector<std::string>{"/ext/img.bin", "/a", "/ext/img.bin", "c:/x"}));
    });
}

TEST_F(LvglFs, FailuresHaveTheirResultCodes) {
    static lv_fs_drv_t c_drive, bare;
    in_task([] {
        memory = Memory{};
        c_drive = make_driver('C');
        lv_fs_drv_register(&c_drive);
        lv_fs_drv_init(&bare);
        bare.letter = 'E';
        lv_fs_drv_register(&bare);
        lv_fs_file_t file;
        // Z has no registered driver at all.
        EXPECT_EQ(lv_fs_open(&file, "Z:/x", LV_FS_MODE_RD), LV_FS_RES_NOT_EX);
        // E is registered but has no open callback.
        EXPECT_EQ(lv_fs_open(&file, "E:/x", LV_FS_MODE_RD), LV_FS_RES_NOT_IMP);
        EXPECT_EQ(lv_fs_open(&file, "C:/missing", LV_FS_MODE_RD), LV_FS_RES_UNKNOWN);
        // A null path is refused as an invalid parameter.
        EXPECT_EQ(lv_fs_open(&file, nullptr, LV_FS_MODE_RD), LV_FS_RES_INV_PARAM);
        memory.ready = false;
        EXPECT_EQ(lv_fs_open(&file, "C:/x", LV_FS_MODE_RD), LV_FS_RES_HW_ERR);
        // lv_fs_is_ready asks the driver's ready_cb, which now returns false.
        EXPECT_FALSE(lv_fs_is_ready('C'));
        memory.ready = true;
        ASSERT_EQ(lv_fs_open(&file, "C:/x", LV_FS_MODE_RD), LV_FS_RES_OK);
        // The driver has no write, tell or directory callbacks.
        uint32_t n = 99;
        EXPECT_EQ(lv_fs_write(&file, "x", 1, &n), LV_FS_RES_NOT_IMP);
        // Even when refused, the write overwrites the count with 0 (it was 99).
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(lv_fs_tell(&file, &n), LV_FS_RES_NOT_IMP);
        lv_fs_dir_t dir;
        EXPECT_EQ(lv_fs_dir_open(&dir, "C:/"), LV_FS_RES_NOT_IMP);
        char name[4] = "abc";
        // dir_open failed, so the directory has no driver. The read is refused and the name buffer
        // is blanked.
        EXPECT_EQ(lv_fs_dir_read(&dir, name, sizeof(name)), LV_FS_RES_INV_PARAM);
        EXPECT_STREQ(name, "");
        lv_fs_close(&file);
        // A closed file is refused.
        EXPECT_EQ(lv_fs_read(&file, name, 1, &n), LV_FS_RES_INV_PARAM);
    });
}
