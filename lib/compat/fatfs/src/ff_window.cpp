// Sector access within the mounted volume: every address is checked against the
// volume before the disk is touched, and two sector windows cache what was read.
#include "ff_core.h"

namespace ff {

static bool in_volume(const FATFS* fs, LBA_t sect, UINT count) {
    return sect >= fs->volbase && count <= fs->volsize && sect - fs->volbase <= fs->volsize - count;
}

FRESULT read_sectors(FATFS* fs, BYTE* buf, LBA_t sect, UINT count) {
    if(!in_volume(fs, sect, count)) return FR_INT_ERR;
    return disk_read(fs->pdrv, buf, sect, count) == RES_OK ? FR_OK : FR_DISK_ERR;
}

FRESULT write_sectors(FATFS* fs, const BYTE* buf, LBA_t sect, UINT count) {
    if(!in_volume(fs, sect, count)) return FR_INT_ERR;
    return disk_write(fs->pdrv, buf, sect, count) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// The volume keeps two sector buffers: win for folders, boot and information sectors,
// fatwin for the FAT and the exFAT bitmap. Walking or growing a chain then leaves the
// folder sector in place, and a file's allocation does not flush the FAT per cluster.
// A sector lives in at most one of them.
struct Window {
    BYTE* buf;
    LBA_t* sect;
    BYTE* dirty;
};

static Window dir_window(FATFS* fs) {
    return {fs->win, &fs->winsect, &fs->wflag};
}
static Window fat_window(FATFS* fs) {
    return {fs->fatwin, &fs->fatsect, &fs->fatflag};
}

static FRESULT write_back(FATFS* fs, Window w) {
    FRESULT res = write_sectors(fs, w.buf, *w.sect, 1);
    if(res != FR_OK) return res;
    *w.dirty = 0;
    // Mirror a FAT sector into the second FAT.
    if(fs->n_fats == 2 && *w.sect >= fs->fatbase && *w.sect - fs->fatbase < fs->fsize) {
        res = write_sectors(fs, w.buf, *w.sect + fs->fsize, 1);
    }
    return res;
}

static inline FRESULT flush(FATFS* fs, Window w) {
    return *w.dirty ? write_back(fs, w) : FR_OK;
}

static FRESULT load(FATFS* fs, Window w, Window other, LBA_t sect) {
    FRESULT res = flush(fs, w);
    if(res != FR_OK) return res;
    if(sect == *other.sect) {
        if((res = flush(fs, other)) != FR_OK) return res;
        *other.sect = kNoSector;
    }
    res = read_sectors(fs, w.buf, sect, 1);
    *w.sect = res == FR_OK ? sect : kNoSector;
    return res;
}

FRESULT load_dir_window(FATFS* fs, LBA_t sect) {
    return load(fs, dir_window(fs), fat_window(fs), sect);
}
FRESULT load_fat_window(FATFS* fs, LBA_t sect) {
    return load(fs, fat_window(fs), dir_window(fs), sect);
}

FRESULT sync_window(FATFS* fs) {
    FRESULT res = flush(fs, fat_window(fs));
    return res == FR_OK ? flush(fs, dir_window(fs)) : res;
}

void forget_windows(FATFS* fs) {
    fs->wflag = fs->fatflag = 0;
    fs->winsect = fs->fatsect = kNoSector;
}

LBA_t clst2sect(const FATFS* fs, DWORD clst) {
    clst -= 2;
    if(clst >= fs->n_fatent - 2) return 0;
    return fs->database + static_cast<LBA_t>(clst) * fs->csize;
}

} // namespace ff
