#pragma once
// The SD card's two FAT volumes as storage backends: partition 1 holds the backup volume,
// partition 2 the main volume.

#include <stddef.h>

#include "../storage_i.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sectors of partition 1 (256 MiB): the backup volume.
#define STORAGE_EXT_BACKUP_SECTORS 0x80000U

// Binds the backend to a volume; the first binding becomes drive "0:/", the second "1:/".
void storage_ext_init(StorageData* storage, size_t logical_unit_number);
// Brings the card up: FSE_OK, or FSE_NOT_READY when it does not answer.
FS_Error storage_ext_init_bsp(void);
FS_Error storage_ext_mount(StorageData* storage);
FS_Error storage_ext_unmount(StorageData* storage);
// Rewrites the card's partition table and formats both partitions with exFAT. Volume states
// stay as they are.
FS_Error storage_ext_mk_partitions(void);

#ifdef __cplusplus
}
#endif
