// File access through registered drivers.

#include <string.h>

#include "lv_internal.h"

namespace {

bool has_letter(const char* path) {
    // Only an uppercase letter followed by a colon counts as a driver prefix.
    return path[0] >= 'A' && path[0] <= 'Z' && path[1] == ':';
}

// The driver of the path and the path it is given.
lv_fs_drv_t* resolve(const char* path, const char** real_path) {
    // "S:/a" goes to driver 'S' as "/a". A path without a prefix goes whole to the default driver.
    char letter = LV_FS_DEFAULT_DRIVER_LETTER;
    *real_path = path;
    if(has_letter(path)) {
        letter = path[0];
        *real_path = path + 2;
    }
    return lv_fs_get_drv(letter);
}

// Checks run in order: no driver, driver not ready, then callback missing.
lv_fs_res_t open_check(lv_fs_drv_t* drv, bool has_cb) {
    if(!drv) return LV_FS_RES_NOT_EX;
    if(drv->ready_cb && !drv->ready_cb(drv)) return LV_FS_RES_HW_ERR;
    if(!has_cb) return LV_FS_RES_NOT_IMP;
    return LV_FS_RES_OK;
}

bool opened_nothing(const void* handle) {
    // Both null and (void*)-1 from a callback count as nothing opened.
    return handle == nullptr || handle == reinterpret_cast<const void*>(-1);
}

} // namespace

extern "C" {

void lv_fs_drv_init(lv_fs_drv_t* drv) {
    *drv = lv_fs_drv_t{};
}

// The registry keeps the pointer, not a copy, so drv must stay valid while registered. A letter
// already present replaces the old entry; otherwise the array grows by one.
void lv_fs_drv_register(lv_fs_drv_t* drv) {
    for(uint32_t i = 0; i < lv_global.fs_driver_cnt; i++) {
        if(lv_global.fs_drivers[i]->letter == drv->letter) {
            lv_global.fs_drivers[i] = drv;
            return;
        }
    }
    lv_global.fs_drivers = static_cast<lv_fs_drv_t**>(
        lv_realloc(lv_global.fs_drivers, (lv_global.fs_driver_cnt + 1) * sizeof(lv_fs_drv_t*)));
    lv_global.fs_drivers[lv_global.fs_driver_cnt++] = drv;
}

lv_fs_drv_t* lv_fs_get_drv(char letter) {
    for(uint32_t i = 0; i < lv_global.fs_driver_cnt; i++) {
        if(lv_global.fs_drivers[i]->letter == letter) return lv_global.fs_drivers[i];
    }
    return nullptr;
}

bool lv_fs_is_ready(char letter) {
    lv_fs_drv_t* drv = lv_fs_get_drv(letter);
    return drv && (!drv->ready_cb || drv->ready_cb(drv));
}

char* lv_fs_get_letters(char* buf) {
    uint32_t n = 0;
    // buf needs room for one letter per registered driver plus the terminator.
    for(uint32_t i = 0; i < lv_global.fs_driver_cnt; i++) buf[n++] = lv_global.fs_drivers[i]->letter;
    buf[n] = '\0';
    return buf;
}

lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode) {
    if(!file_p) return LV_FS_RES_INV_PARAM;
    *file_p = lv_fs_file_t{};
    // file_p was cleared first, so on any failure it has no driver and later calls on it return
    // LV_FS_RES_INV_PARAM.
    if(!path) return LV_FS_RES_INV_PARAM;
    const char* real_path;
    lv_fs_drv_t* drv = resolve(path, &real_path);
    const lv_fs_res_t res = open_check(drv, drv && drv->open_cb);
    if(res != LV_FS_RES_OK) {
        if(res == LV_FS_RES_NOT_EX) LV_LOG_WARN("no driver for %s", path);
        return res;
    }
    void* file_d = drv->open_cb(drv, real_path, mode);
    // A failed open_cb is reported as LV_FS_RES_UNKNOWN.
    if(opened_nothing(file_d)) return LV_FS_RES_UNKNOWN;
    file_p->drv = drv;
    file_p->file_d = file_d;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p) {
    if(!file_p || !file_p->drv) return LV_FS_RES_INV_PARAM;
    if(!file_p->drv->close_cb) return LV_FS_RES_NOT_IMP;
    const lv_fs_res_t res = file_p->drv->close_cb(file_p->drv, file_p->file_d);
    *file_p = lv_fs_file_t{};
    // The handle is cleared even when close_cb fails, so a second close returns
    // LV_FS_RES_INV_PARAM.
    return res;
}

lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br) {
    // The count is zeroed first, so every failing path reports 0 bytes read.
    if(br) *br = 0;
    if(!file_p || !file_p->drv || !buf) return LV_FS_RES_INV_PARAM;
    if(!file_p->drv->read_cb) return LV_FS_RES_NOT_IMP;
    uint32_t done = 0;
    const lv_fs_res_t res = file_p->drv->read_cb(file_p->drv, file_p->file_d, buf, btr, &done);
    if(br) *br = done;
    return res;
}

lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    // As in lv_fs_read, bw reads 0 on every early failure.
    if(bw) *bw = 0;
    if(!file_p || !file_p->drv || !buf) return LV_FS_RES_INV_PARAM;
    if(!file_p->drv->write_cb) return LV_FS_RES_NOT_IMP;
    uint32_t done = 0;
    const lv_fs_res_t res = file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, &done);
    if(bw) *bw = done;
    return res;
}

lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence) {
    if(!file_p || !file_p->drv) return LV_FS_RES_INV_PARAM;
    if(!file_p->drv->seek_cb) return LV_FS_RES_NOT_IMP;
    return file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, whence);
}

lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos) {
    // pos is zeroed first, so failed calls leave it at 0.
    if(pos) *pos = 0;
    if(!file_p || !file_p->drv || !pos) return LV_FS_RES_INV_PARAM;
    if(!file_p->drv->tell_cb) return LV_FS_RES_NOT_IMP;
    return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}

lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t* rddir_p, const char* path) {
    if(!rddir_p) return LV_FS_RES_INV_PARAM;
    *rddir_p = lv_fs_dir_t{};
    // As in lv_fs_open, a failed open leaves rddir_p without a driver.
    if(!path) return LV_FS_RES_INV_PARAM;
    const char* real_path;
    lv_fs_drv_t* drv = resolve(path, &real_path);
    const lv_fs_res_t res = open_check(drv, drv && drv->dir_open_cb);
    if(res != LV_FS_RES_OK) return res;
    void* dir_d = drv->dir_open_cb(drv, real_path);
    if(opened_nothing(dir_d)) return LV_FS_RES_UNKNOWN;
    rddir_p->drv = drv;
    rddir_p->dir_d = dir_d;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t* rddir_p, char* fn, uint32_t fn_len) {
    if(!fn || fn_len == 0) return LV_FS_RES_INV_PARAM;
    // fn is emptied before the other checks, so every failure leaves an empty name.
    fn[0] = '\0';
    if(!rddir_p || !rddir_p->drv || !rddir_p->dir_d) return LV_FS_RES_INV_PARAM;
    if(!rddir_p->drv->dir_read_cb) return LV_FS_RES_NOT_IMP;
    return rddir_p->drv->dir_read_cb(rddir_p->drv, rddir_p->dir_d, fn, fn_len);
}

lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t* rddir_p) {
    if(!rddir_p || !rddir_p->drv || !rddir_p->dir_d) return LV_FS_RES_INV_PARAM;
    if(!rddir_p->drv->dir_close_cb) return LV_FS_RES_NOT_IMP;
    const lv_fs_res_t res = rddir_p->drv->dir_close_cb(rddir_p->drv, rddir_p->dir_d);
    *rddir_p = lv_fs_dir_t{};
    // The handle is cleared even when dir_close_cb fails.
    return res;
}

} // extern "C"
