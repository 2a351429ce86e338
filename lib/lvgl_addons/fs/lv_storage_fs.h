#pragma once
// The graphics library's file-system driver over the storage service, under the letter
// 'C' (also the default letter): LVGL's "C:/ext/img.bin" and "/ext/img.bin" both reach the
// storage service as "/ext/img.bin". Each LVGL file or directory is a storage File.

#include <lvgl.h>
#include <storage.h>

#ifdef __cplusplus
extern "C" {
#endif

extern lv_fs_drv_t lv_storage_fs_driver;

// Opens the record "storage" (for good) and registers the driver. Called once, after lv_init.
void lv_storage_driver_init(void);

// The driver's callbacks. A directory read past the last entry gives LV_FS_RES_OK with an
// empty name, as the library's callers expect.
void* lv_storage_fs_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode);
lv_fs_res_t lv_storage_fs_close(lv_fs_drv_t* drv, void* file_p);
lv_fs_res_t lv_storage_fs_read(lv_fs_drv_t* drv, void* file_p, void* buf, uint32_t btr, uint32_t* br);
lv_fs_res_t lv_storage_fs_write(lv_fs_drv_t* drv, void* file_p, const void* buf, uint32_t btw, uint32_t* bw);
lv_fs_res_t lv_storage_fs_seek(lv_fs_drv_t* drv, void* file_p, uint32_t pos, lv_fs_whence_t whence);
lv_fs_res_t lv_storage_fs_tell(lv_fs_drv_t* drv, void* file_p, uint32_t* pos_p);
void* lv_storage_fs_dir_open(lv_fs_drv_t* drv, const char* path);
lv_fs_res_t lv_storage_fs_dir_read(lv_fs_drv_t* drv, void* dir_p, char* fn, uint32_t fn_len);
lv_fs_res_t lv_storage_fs_dir_close(lv_fs_drv_t* drv, void* dir_p);

// A storage result as an LVGL one: true LV_FS_RES_OK, false LV_FS_RES_HW_ERR.
lv_fs_res_t lv_storage_fs_convert_res(bool result);

#ifdef __cplusplus
}
#endif
