// Mounting: finding the volume of a path on its partition, reading its boot sector
// (FAT or exFAT), and the volume table shared with formatting and partitioning.
#include "ff_core.h"

namespace ff {

// The FATFS registered for each volume number; null makes mount_volume return FR_NOT_ENABLED.
FATFS* g_volumes[FF_VOLUMES];
// Bumped on every successful mount and copied to fs->id. validate rejects objects whose id no
// longer matches.
WORD g_mount_id;

// Returns 4 and sets *err when the sector cannot be read. exFAT is recognised by its name field
// before the jump byte and sector size are checked.
static DWORD boot_kind(FATFS* fs, LBA_t sect, FRESULT* err) {
    // 0: FAT boot sector, 1: exFAT boot sector, 2: signed but not a volume, 3: unsigned.
    forget_windows(fs);
    if((*err = move_window(fs, sect)) != FR_OK) return 4;
    const BYTE* b = fs->win;
    if(memcmp(b + 3, "EXFAT   ", 8) == 0 && ld16(b + 510) == 0xAA55) return 1;
    if(ld16(b + 510) != 0xAA55) return 3;
    if((b[0] == 0xEB || b[0] == 0xE9 || b[0] == 0xE8) && ld16(b + 11) == kSectorSize) return 0;
    return 2;
}

// Checks that bytes 11 to 63 are zero and that the boot fields and derived geometry fit the
// partition. It then verifies the 11-sector checksum against sector 11 and finds the allocation
// bitmap in the root directory.
static FRESULT mount_exfat(FATFS* fs, LBA_t base, LBA_t limit) {
    const BYTE* b = fs->win;
    for(UINT i = 11; i < 64; i++) {
        if(b[i]) return FR_NO_FILESYSTEM;
    }
    if(b[105] != 1 || b[108] != 9 || b[109] > 16 || b[110] != 1) return FR_NO_FILESYSTEM;
    QWORD vlen = ld64(b + 72);
    DWORD fat_ofs = ld32(b + 80), fat_len = ld32(b + 84), heap_ofs = ld32(b + 88);
    DWORD nclst = ld32(b + 92), root = ld32(b + 96);
    DWORD csize = 1u << b[109];
    // Must fit the partition and be at least 24 sectors, the two 12-sector boot regions.
    if(vlen > limit || vlen < 24) return FR_NO_FILESYSTEM;
    if(fat_ofs < 24 || fat_len == 0 || fat_ofs > vlen || fat_len > vlen - fat_ofs) return FR_NO_FILESYSTEM;
    if(heap_ofs < fat_ofs + fat_len || heap_ofs > vlen) return FR_NO_FILESYSTEM;
    if(nclst == 0 || nclst > 0x7FFFFFFD || static_cast<QWORD>(nclst) * csize > vlen - heap_ofs) return FR_NO_FILESYSTEM;
    if(static_cast<QWORD>(fat_len) * (kSectorSize / 4) < static_cast<QWORD>(nclst) + 2) return FR_NO_FILESYSTEM;
    if(root < 2 || root >= nclst + 2) return FR_NO_FILESYSTEM;
    fs->volbase = base;
    fs->volsize = static_cast<LBA_t>(vlen);
    fs->csize = static_cast<WORD>(csize);
    fs->n_fats = 1;
    fs->n_fatent = nclst + 2;
    fs->fsize = fat_len;
    fs->fatbase = base + fat_ofs;
    fs->database = base + heap_ofs;
    fs->dirbase = root;
    fs->n_rootdir = 0;
    // Boot region checksum.
    DWORD sum = 0;
    // A separate stack sector, so the checksum pass does not go through fs->win.
    BYTE sector[kSectorSize];
    for(UINT i = 0; i < 11; i++) {
        FRESULT res = read_sectors(fs, sector, base + i, 1);
        if(res != FR_OK) return res;
        sum = exfat_boot_sum(sum, sector, i);
    }
    FRESULT res = read_sectors(fs, sector, base + 11, 1);
    if(res != FR_OK) return res;
    for(UINT i = 0; i < kSectorSize; i += 4) {
        if(ld32(sector + i) != sum) return FR_NO_FILESYSTEM;
    }
    // The allocation bitmap, from the root directory.
    fs->fs_type = FS_EXFAT;
    DIR dj{};
    dj.obj.fs = fs;
    set_root(&dj);
    fs->bitbase = 0;
    res = dir_sdi(&dj, 0);
    while(res == FR_OK) {
        if((res = load_entry(&dj)) != FR_OK) break;
        if(dj.dir[0] == 0) break;
        if(dj.dir[0] == ET_BITMAP) {
            DWORD bcl = ld32(dj.dir + 20);
            QWORD blen = ld64(dj.dir + 24);
            // The bitmap must start at a valid cluster, hold one bit per cluster, and end within
            // the heap.
            if(!is_cluster(fs, bcl) || blen < (nclst + 7) / 8 || blen > static_cast<QWORD>(nclst) * csize * kSectorSize)
                break;
            if((static_cast<QWORD>(bcl - 2) * csize * kSectorSize + blen) >
               static_cast<QWORD>(nclst) * csize * kSectorSize)
                break;
            fs->bitbase = clst2sect(fs, bcl);
            break;
        }
        res = dir_next(&dj, false);
    }
    fs->fs_type = 0;
    // FR_NO_FILE ends the scan without an error; the bitmap's absence is caught next.
    if(res != FR_OK && res != FR_NO_FILE) return res;
    if(!fs->bitbase) return FR_NO_FILESYSTEM;
    fs->fs_type = FS_EXFAT;
    return FR_OK;
}

// Reads the geometry, using the 32-bit fields when the 16-bit ones are 0. The type is chosen by
// cluster count alone: above 65524 is FAT32, above 4084 is FAT16.
static FRESULT mount_fat(FATFS* fs, LBA_t base, LBA_t limit) {
    const BYTE* b = fs->win;
    DWORD csize = b[13];
    DWORD rsvd = ld16(b + 14);
    DWORD nfats = b[16];
    DWORD nroot = ld16(b + 17);
    DWORD tsect = ld16(b + 19);
    if(!tsect) tsect = ld32(b + 32);
    DWORD fasize = ld16(b + 22);
    if(!fasize) fasize = ld32(b + 36);
    if(csize == 0 || (csize & (csize - 1)) || rsvd == 0 || (nfats != 1 && nfats != 2)) return FR_NO_FILESYSTEM;
    // The root entry count must fill whole sectors, and the volume must fit the partition.
    if(nroot % (kSectorSize / kDirEntry) || fasize == 0 || tsect == 0 || tsect > limit) return FR_NO_FILESYSTEM;
    QWORD sysect = rsvd + static_cast<QWORD>(fasize) * nfats + nroot / (kSectorSize / kDirEntry);
    if(tsect <= sysect) return FR_NO_FILESYSTEM;
    DWORD nclst = static_cast<DWORD>((tsect - sysect) / csize);
    if(nclst == 0 || nclst > 0x0FFFFFF5) return FR_NO_FILESYSTEM;
    BYTE fmt = nclst > 65524 ? FS_FAT32 : nclst > 4084 ? FS_FAT16 : FS_FAT12;
    fs->n_fatent = nclst + 2;
    fs->volbase = base;
    fs->volsize = tsect;
    fs->csize = static_cast<WORD>(csize);
    fs->n_fats = static_cast<BYTE>(nfats);
    fs->fsize = fasize;
    fs->fatbase = base + rsvd;
    fs->database = base + static_cast<LBA_t>(sysect);
    fs->n_rootdir = static_cast<WORD>(nroot);
    QWORD fat_bytes;
    fs->fsisect = 0;
    if(fmt == FS_FAT32) {
        // FAT32 needs a zero at offset 42 and no fixed root directory, and its root cluster must
        // be valid.
        if(ld16(b + 42) != 0 || nroot != 0) return FR_NO_FILESYSTEM;
        fs->dirbase = ld32(b + 44);
        if(!is_cluster(fs, fs->dirbase)) return FR_NO_FILESYSTEM;
        fat_bytes = static_cast<QWORD>(fs->n_fatent) * 4;
        DWORD fsi = ld16(b + 48);
        // The information sector is used only when it lies inside the reserved area.
        if(fsi >= 1 && fsi < rsvd) fs->fsisect = base + fsi;
    } else {
        if(nroot == 0) return FR_NO_FILESYSTEM;
        fs->dirbase = fs->fatbase + static_cast<LBA_t>(fasize) * nfats;
        fat_bytes =
            fmt == FS_FAT16 ? static_cast<QWORD>(fs->n_fatent) * 2 : (static_cast<QWORD>(fs->n_fatent) * 3 + 1) / 2;
    }
    // The FAT must have room for every entry.
    if(static_cast<QWORD>(fasize) * kSectorSize < fat_bytes) return FR_NO_FILESYSTEM;
    fs->last_clst = 0xFFFFFFFF;
    if(fs->fsisect) {
        // The type is set only while the information sector is read, then cleared; the final
        // assignment marks the volume mounted.
        fs->fs_type = fmt;
        if(move_window(fs, fs->fsisect) == FR_OK && ld32(fs->win) == 0x41615252 && ld32(fs->win + 484) == 0x61417272 &&
           ld32(fs->win + 508) == 0xAA550000) {
            fs->last_clst = ld32(fs->win + 492);
            // The free count it keeps saves a pass over the whole FAT, when it is plausible.
            if(ld32(fs->win + 488) <= nclst) fs->free_clst = ld32(fs->win + 488);
        } else {
            fs->fsisect = 0; // no valid information sector: leave it alone
        }
        fs->fs_type = 0;
    }
    fs->fs_type = fmt;
    return FR_OK;
}

// A mounted volume with an initialised disk returns at once. Otherwise the disk is initialised,
// the volume located, and the boot sector mounted, with a new id.
FRESULT mount_volume(const TCHAR** path, FATFS** rfs, bool write) {
    int vol = ldnumber(path);
    if(vol < 0) return FR_INVALID_DRIVE;
    FATFS* fs = g_volumes[vol];
    if(!fs) return FR_NOT_ENABLED;
    *rfs = fs;
    if(fs->fs_type) {
        DSTATUS st = disk_status(fs->pdrv);
        if(!(st & STA_NOINIT)) {
            if(write && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
            return FR_OK;
        }
    }
    fs->fs_type = 0;
    fs->pdrv = VolToPart[vol].pd;
    DSTATUS st = disk_initialize(fs->pdrv);
    if(st & STA_NOINIT) return FR_NOT_READY;
    if(write && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
    WORD ss = 0;
    if(disk_ioctl(fs->pdrv, GET_SECTOR_SIZE, &ss) == RES_OK && ss != kSectorSize) return FR_DISK_ERR;
    LBA_t disk_sectors = 0xFFFFFFFF;
    // An unknown size becomes 0xFFFFFFFF, so the limit checks do not reject the volume.
    if(disk_ioctl(fs->pdrv, GET_SECTOR_COUNT, &disk_sectors) != RES_OK || disk_sectors == 0) disk_sectors = 0xFFFFFFFF;

    // Locate the volume: the partition of the volume table, or (0) the first one found.
    fs->volbase = 0;
    fs->volsize = disk_sectors;
    FRESULT err = FR_OK;
    BYTE part = VolToPart[vol].pt;
    LBA_t base = 0, limit = disk_sectors;
    // For volume part 0, sector 0 is first tried as a boot sector. Kinds 2 and 3, and any explicit
    // partition, lead to the partition table.
    DWORD kind = part == 0 ? boot_kind(fs, 0, &err) : 2;
    if(kind == 4) return err;
    if(kind >= 2) {
        if(part > 4) return FR_NO_FILESYSTEM;
        // Partition table in sector 0.
        fs->winsect = 0xFFFFFFFF;
        if((err = move_window(fs, 0)) != FR_OK) return err;
        if(ld16(fs->win + 510) != 0xAA55) return FR_NO_FILESYSTEM;
        LBA_t starts[4], sizes[4];
        for(UINT i = 0; i < 4; i++) {
            starts[i] = ld32(fs->win + 446 + i * 16 + 8);
            sizes[i] = ld32(fs->win + 446 + i * 16 + 12);
        }
        // Part 0 scans all four entries and takes the first with a FAT or exFAT boot sector; an
        // explicit part checks only its own entry.
        UINT first = part ? part - 1u : 0u, last = part ? part - 1u : 3u;
        kind = 3;
        for(UINT i = first; i <= last && kind > 1; i++) {
            // Entries that are empty or extend past the disk are skipped.
            if(!starts[i] || !sizes[i] || starts[i] >= disk_sectors || sizes[i] > disk_sectors - starts[i]) continue;
            base = starts[i];
            limit = sizes[i];
            kind = boot_kind(fs, base, &err);
            if(kind == 4) return err;
        }
        if(kind > 1) return FR_NO_FILESYSTEM;
    } else {
        limit = disk_sectors;
    }
    // Unknown until mount_fat takes it from the information sector.
    fs->free_clst = 0xFFFFFFFF;
    FRESULT res = kind == 1 ? mount_exfat(fs, base, limit) : mount_fat(fs, base, limit);
    if(res != FR_OK) {
        fs->fs_type = 0;
        return res;
    }
    fs->fsi_flag = 0;
    fs->wflag = 0;
    fs->id = ++g_mount_id;
    // An out-of-range hint is reset to 1.
    if(fs->last_clst < 2 || fs->last_clst >= fs->n_fatent) fs->last_clst = 1;
    return FR_OK;
}

// An object is valid only while its volume stays mounted under the same id and its disk remains
// initialised.
FRESULT validate(FFOBJID* obj, FATFS** rfs) {
    if(!obj || !obj->fs || !obj->fs->fs_type || obj->id != obj->fs->id || (disk_status(obj->fs->pdrv) & STA_NOINIT)) {
        if(rfs) *rfs = nullptr;
        return FR_INVALID_OBJECT;
    }
    if(rfs) *rfs = obj->fs;
    return FR_OK;
}

// Packs a date: year - 1980 in bits 25 to 31, month in 21 to 24, day in 16 to 20, and a time of 0.
// Example: year 2000 puts 20 in bits 25 and up.
DWORD fixed_timestamp() {
    return (static_cast<DWORD>(FF_NORTC_YEAR - 1980) << 25) | (static_cast<DWORD>(FF_NORTC_MON) << 21) |
           (static_cast<DWORD>(FF_NORTC_MDAY) << 16);
}

// A path with no ':' before its first control character means volume 0, and the path is left as
// is. A single digit below FF_VOLUMES before ':' is taken as the volume and skipped. Example:
// "1:/a" gives 1 and leaves "/a". Anything else, like "ab:/x", gives -1.
int ldnumber(const TCHAR** path) {
    const TCHAR* p = *path;
    if(!p) return -1;
    const TCHAR* t = p;
    while(static_cast<BYTE>(*t) >= ' ' && *t != ':') t++;
    if(*t != ':') return 0;
    if(t == p + 1 && *p >= '0' && *p <= '9' && *p - '0' < FF_VOLUMES) {
        *path = t + 1;
        return *p - '0';
    }
    return -1;
}

// Clearing fs_type forces a remount and makes validate reject the volume's open objects.
void invalidate_volume(int vol) {
    if(vol >= 0 && vol < FF_VOLUMES && g_volumes[vol]) g_volumes[vol]->fs_type = 0;
}

} // namespace ff
