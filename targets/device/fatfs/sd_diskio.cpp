#include <vesk/core/vesk_check.h>

#include "fatfs.h"
#include "vesk_hal_sdmmc.h"

namespace {

// Every disk transfer may take this long before it counts as failed.
constexpr size_t kTransferTimeoutMs = 10000;

// A card that is not alive answers nothing: it is reported at once instead of making every
// access wait for the transfer timeout.
DSTATUS driver_status(BYTE) {
    return vesk_hal_sd_alive() ? 0 : STA_NOINIT;
}

DSTATUS driver_initialize(BYTE lun) {
    return driver_status(lun);
}

DRESULT driver_read(BYTE, BYTE* buffer, LBA_t sector, UINT count) {
    if(!vesk_hal_sd_alive()) return RES_NOTRDY;
    return vesk_hal_sdmmc_read_blocks(buffer, sector, count, kTransferTimeoutMs) ? RES_OK : RES_ERROR;
}

DRESULT driver_write(BYTE, const BYTE* buffer, LBA_t sector, UINT count) {
    if(!vesk_hal_sd_alive()) return RES_NOTRDY;
    return vesk_hal_sdmmc_write_blocks(buffer, sector, count, kTransferTimeoutMs) ? RES_OK : RES_ERROR;
}

DRESULT driver_ioctl(BYTE, BYTE command, void* buffer) {
    if(!vesk_hal_sd_alive()) return RES_NOTRDY;
    VeskHalSdInfo info;
    vesk_hal_sdmmc_get_card_info(&info);
    switch(command) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *static_cast<LBA_t*>(buffer) = info.logical_block_count;
        return RES_OK;
    case GET_SECTOR_SIZE:
        *static_cast<WORD*>(buffer) = static_cast<WORD>(info.logical_block_size);
        return RES_OK;
    case GET_BLOCK_SIZE:
        *static_cast<DWORD*>(buffer) = info.logical_block_size;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

} // namespace

extern "C" {

const Diskio_drvTypeDef sd_fatfs_driver = {
    driver_initialize, driver_status, driver_read, driver_write, driver_ioctl,
};

void fatfs_init(char* path, size_t logical_unit_number) {
    vesk_check(path != nullptr);
    vesk_check(FATFS_LinkDriverEx(&sd_fatfs_driver, path, static_cast<uint8_t>(logical_unit_number)) == 0);
}

} // extern "C"
