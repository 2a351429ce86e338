/* Generic driver list: a storage driver registers its five entry points and gets the
 * next free drive number; disk_* dispatch to the driver of the physical drive. */
#ifndef FF_GEN_DRV_H
#define FF_GEN_DRV_H

#include <stdint.h>

#include "diskio.h"
#include "ff.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    DSTATUS (*disk_initialize)(BYTE lun);
    DSTATUS (*disk_status)(BYTE lun);
    DRESULT (*disk_read)(BYTE lun, BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*disk_write)(BYTE lun, const BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*disk_ioctl)(BYTE lun, BYTE cmd, void* buff);
} Diskio_drvTypeDef;

typedef struct {
    uint8_t is_initialized[FF_VOLUMES];
    const Diskio_drvTypeDef* drv[FF_VOLUMES];
    uint8_t lun[FF_VOLUMES];
    uint8_t nbr;
} Disk_drvTypeDef;

/* Takes the next free drive, writes its prefix ("N:/") into path (4 bytes); 0 on success. */
uint8_t FATFS_LinkDriverEx(const Diskio_drvTypeDef* drv, char* path, uint8_t lun);
uint8_t FATFS_LinkDriver(const Diskio_drvTypeDef* drv, char* path);
/* Releases the drive named by path; 0 on success. */
uint8_t FATFS_UnLinkDriverEx(char* path, uint8_t lun);
uint8_t FATFS_UnLinkDriver(char* path);
uint8_t FATFS_GetAttachedDriversNbr(void);

#ifdef __cplusplus
}
#endif

#endif
