/*
 * Connects LVGL's file-system driver to the storage service's File API. lv_storage_driver_init
 * fills the one global driver, keeps the storage record in user_data and registers it. Each open
 * callback allocates a File from that record and hands it to LVGL as the handle, and the matching
 * close callback frees it. Read, write and tell always report OK and return a count or position.
 * Seek, close and directory close map the storage bool through lv_storage_fs_convert_res. A
 * directory read past the last entry gives an empty name.
 */
#include "lv_storage_fs.h"

#include <vesk/core/vesk_record.h>

namespace {

// Gives back the record that lv_storage_driver_init stored in user_data, so callbacks work only
// after that call.
Storage* storage_of(lv_fs_drv_t* drv) {
    return static_cast<Storage*>(drv->user_data);
}

} // namespace

extern "C" {

// LVGL registers this object by address, so it has static storage and is not a local.
lv_fs_drv_t lv_storage_fs_driver;

void lv_storage_driver_init(void) {
    lv_fs_drv_t* drv = &lv_storage_fs_driver;
    // Starts from a cleared driver, so any callback not assigned below stays null.
    lv_fs_drv_init(drv);
    drv->letter = 'C';
    // With no LVGL cache, every lv_fs_read goes straight to storage_file_read.
    drv->cache_size = 0;
    drv->ready_cb = nullptr;
    drv->open_cb = lv_storage_fs_open;
    drv->close_cb = lv_storage_fs_close;
    drv->read_cb = lv_storage_fs_read;
    drv->write_cb = lv_storage_fs_write;
    drv->seek_cb = lv_storage_fs_seek;
    drv->tell_cb = lv_storage_fs_tell;
    drv->dir_open_cb = lv_storage_fs_dir_open;
    drv->dir_read_cb = lv_storage_fs_dir_read;
    drv->dir_close_cb = lv_storage_fs_dir_close;
    // The record is never closed here, so the pointer stays valid for every later callback.
    drv->user_data = vesk_record_open(RECORD_STORAGE);
    lv_fs_drv_register(drv);
}

lv_fs_res_t lv_storage_fs_convert_res(bool result) {
    return result ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

void* lv_storage_fs_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    File* file = storage_file_alloc(storage_of(drv));
    // Never creates: only LVGL's plain read opens for reading alone.
    const FS_AccessMode access = mode == LV_FS_MODE_RD ? FSAM_READ : FSAM_READ_WRITE;
    if(storage_file_open(file, path, access, FSOM_OPEN_EXISTING)) return file;
    // A failed open still holds an allocated File. LVGL gets null and never calls close for it, so
    // it is freed here.
    storage_file_free(file);
    return nullptr;
}

lv_fs_res_t lv_storage_fs_close(lv_fs_drv_t* drv, void* file_p) {
    (void)drv;
    File* file = static_cast<File*>(file_p);
    // Closes while the File is still allocated. The free then happens even if the close failed.
    const bool closed = storage_file_close(file);
    storage_file_free(file);
    return lv_storage_fs_convert_res(closed);
}

lv_fs_res_t lv_storage_fs_read(lv_fs_drv_t* drv, void* file_p, void* buf, uint32_t btr, uint32_t* br) {
    (void)drv;
    *br = static_cast<uint32_t>(storage_file_read(static_cast<File*>(file_p), buf, btr));
    // The end of the file shows up only as a count of 0, never as an error.
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_storage_fs_write(lv_fs_drv_t* drv, void* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    (void)drv;
    *bw = static_cast<uint32_t>(storage_file_write(static_cast<File*>(file_p), buf, btw));
    // A refused write, such as on a read-only open, gives a count of 0 and still reports OK.
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_storage_fs_seek(lv_fs_drv_t* drv, void* file_p, uint32_t pos, lv_fs_whence_t whence) {
    (void)drv;
    File* file = static_cast<File*>(file_p);
    // Both values are cut to 32 bits, LVGL's position width, before the new position is computed.
    const uint32_t current = static_cast<uint32_t>(storage_file_tell(file));
    const uint32_t size = static_cast<uint32_t>(storage_file_size(file));
    uint32_t target = 0;
    switch(whence) {
    case LV_FS_SEEK_SET:
        target = pos;
        break;
    case LV_FS_SEEK_CUR:
        // The offset is unsigned, so this only moves forward: at 10 with pos 5 the target is 15.
        target = current + pos;
        break;
    case LV_FS_SEEK_END:
        // Counts back from the end and clamps at 0: with size 100, pos 10 gives 90 and pos 200
        // gives 0 instead of wrapping.
        target = pos <= size ? size - pos : 0;
        break;
    default:
        // An unknown origin seeks to the start of the file.
        target = 0;
        break;
    }
    return lv_storage_fs_convert_res(storage_file_seek(file, target, true));
}

lv_fs_res_t lv_storage_fs_tell(lv_fs_drv_t* drv, void* file_p, uint32_t* pos_p) {
    (void)drv;
    *pos_p = static_cast<uint32_t>(storage_file_tell(static_cast<File*>(file_p)));
    return LV_FS_RES_OK;
}

void* lv_storage_fs_dir_open(lv_fs_drv_t* drv, const char* path) {
    File* dir = storage_file_alloc(storage_of(drv));
    if(storage_dir_open(dir, path)) return dir;
    storage_file_free(dir);
    return nullptr;
}

lv_fs_res_t lv_storage_fs_dir_read(lv_fs_drv_t* drv, void* dir_p, char* fn, uint32_t fn_len) {
    (void)drv;
    File* dir = static_cast<File*>(dir_p);
    // The storage API takes a 16-bit length: a larger buffer is used up to that length
    // (cutting the length's upper bits instead could leave a large buffer unused).
    const uint16_t len = fn_len > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(fn_len);
    // No entry information is asked for, only the name into fn.
    if(storage_dir_read(dir, nullptr, fn, len)) return LV_FS_RES_OK;
    // The end of the directory is no failure: an empty name says so.
    if(storage_file_get_error(dir) == FSE_NOT_EXIST) {
        // Guards a null or zero-length buffer before writing the terminator.
        if(fn && fn_len) fn[0] = '\0';
        return LV_FS_RES_OK;
    }
    return LV_FS_RES_HW_ERR;
}

lv_fs_res_t lv_storage_fs_dir_close(lv_fs_drv_t* drv, void* dir_p) {
    (void)drv;
    File* dir = static_cast<File*>(dir_p);
    // As with files, the handle is freed whatever the close reports.
    const bool closed = storage_dir_close(dir);
    storage_file_free(dir);
    return lv_storage_fs_convert_res(closed);
}

} // extern "C"
