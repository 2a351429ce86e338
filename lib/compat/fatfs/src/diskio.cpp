// Disk I/O dispatch: each physical drive is served by the driver linked for it.
#include "ff_gen_drv.h"

namespace {
// Zero-initialised table indexed by physical drive: driver, unit number and init flag per slot,
// nbr the count of filled slots.
Disk_drvTypeDef g_disk;

bool linked(BYTE pdrv) {
    return pdrv < FF_VOLUMES && g_disk.drv[pdrv];
}
} // namespace

// Returns 1 when drv is null or every slot is taken.
uint8_t FATFS_LinkDriverEx(const Diskio_drvTypeDef* drv, char* path, uint8_t lun) {
    if(!drv || g_disk.nbr >= FF_VOLUMES) return 1;
    // The nbr check above ensures a free slot exists, so this stops at the lowest empty one.
    uint8_t n = 0;
    while(g_disk.drv[n]) n++;
    g_disk.nbr++;
    g_disk.is_initialized[n] = 0;
    g_disk.drv[n] = drv;
    g_disk.lun[n] = lun;
    if(path) {
        path[0] = static_cast<char>('0' + n);
        path[1] = ':';
        path[2] = '/';
        path[3] = 0;
    }
    return 0;
}

uint8_t FATFS_LinkDriver(const Diskio_drvTypeDef* drv, char* path) {
    return FATFS_LinkDriverEx(drv, path, 0);
}

uint8_t FATFS_UnLinkDriverEx(char* path, uint8_t) {
    if(!path || g_disk.nbr == 0) return 1;
    // The slot comes from the first character of the prefix: "1:/" releases slot 1.
    int n = path[0] - '0';
    if(n < 0 || n >= FF_VOLUMES || !g_disk.drv[n]) return 1;
    g_disk.drv[n] = nullptr;
    g_disk.lun[n] = 0;
    g_disk.is_initialized[n] = 0;
    g_disk.nbr--;
    return 0;
}

uint8_t FATFS_UnLinkDriver(char* path) {
    return FATFS_UnLinkDriverEx(path, 0);
}

uint8_t FATFS_GetAttachedDriversNbr(void) {
    return g_disk.nbr;
}

DSTATUS disk_status(BYTE pdrv) {
    if(!linked(pdrv)) return STA_NOINIT | STA_NODISK;
    return g_disk.drv[pdrv]->disk_status(g_disk.lun[pdrv]);
}

DSTATUS disk_initialize(BYTE pdrv) {
    if(!linked(pdrv)) return STA_NOINIT | STA_NODISK;
    // A drive is initialised once; while its driver reports STA_NOINIT it stays uninitialised and
    // the next call tries again.
    if(g_disk.is_initialized[pdrv]) return disk_status(pdrv);
    DSTATUS st = g_disk.drv[pdrv]->disk_initialize(g_disk.lun[pdrv]);
    if(!(st & STA_NOINIT)) g_disk.is_initialized[pdrv] = 1;
    return st;
}

// Read, write and ioctl pass the slot's unit number to its driver, RES_NOTRDY for an empty slot.
DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    if(!linked(pdrv)) return RES_NOTRDY;
    return g_disk.drv[pdrv]->disk_read(g_disk.lun[pdrv], buff, sector, count);
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    if(!linked(pdrv)) return RES_NOTRDY;
    return g_disk.drv[pdrv]->disk_write(g_disk.lun[pdrv], buff, sector, count);
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    if(!linked(pdrv)) return RES_NOTRDY;
    return g_disk.drv[pdrv]->disk_ioctl(g_disk.lun[pdrv], cmd, buff);
}
