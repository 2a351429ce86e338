#pragma once
// The SD card as the FAT library's disk: one driver record serving every logical drive
// (both volumes are partitions of the one card).

#include <stddef.h>

#include "ff_gen_drv.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const Diskio_drvTypeDef sd_fatfs_driver;

// Links sd_fatfs_driver to the next free logical drive and writes its prefix ("N:/") into
// path (four bytes).
void fatfs_init(char* path, size_t logical_unit_number);

#ifdef __cplusplus
}
#endif
