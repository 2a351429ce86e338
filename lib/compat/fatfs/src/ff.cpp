// FAT12/16/32 and exFAT volumes: mounting, clusters, directories and files.
//
// Everything runs on one thread (the storage service), so the long-name buffer and
// the exFAT entry-set buffer are shared statics. Every sector address is checked
// against the mounted volume before the disk is touched, and every chain walk is
// bounded, so a damaged image ends in an error code.
#include "ff_internal.h"

using namespace ff;

PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

DWORD get_fattime(void) {
    return ff::fixed_timestamp();
}

namespace {

// Directory entry fields (FAT).
constexpr UINT DIR_Attr = 11, DIR_NTres = 12, DIR_CrtTime = 14, DIR_LstAccDate = 18, DIR_FstClusHI = 20,
               DIR_ModTime = 22, DIR_FstClusLO = 26, DIR_FileSize = 28;
constexpr UINT LDIR_Ord = 0, LDIR_Attr = 11, LDIR_Type = 12, LDIR_Chksum = 13, LDIR_FstClusLO = 26;
constexpr BYTE kLfnOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
// exFAT entry set fields (offsets inside the set buffer).
constexpr UINT XDIR_NumSec = 1, XDIR_SetSum = 2, XDIR_Attr = 4, XDIR_CrtTime = 8, XDIR_ModTime = 12, XDIR_AccTime = 16,
               XDIR_CrtTime10 = 20, XDIR_CrtTZ = 22, XDIR_GenFlags = 33, XDIR_NumName = 35, XDIR_NameHash = 36,
               XDIR_ValidFileSize = 40, XDIR_FstClus = 52, XDIR_FileSize = 56;
constexpr BYTE ET_BITMAP = 0x81, ET_VLABEL = 0x83, ET_FILEDIR = 0x85, ET_STREAM = 0xC0, ET_FILENAME = 0xC1;
constexpr BYTE AM_VOL = 0x08, AM_LFN = 0x0F, AM_MASK = 0x3F;
constexpr BYTE DDEM = 0xE5;
constexpr UINT kDirEntry = 32;
constexpr DWORD kMaxDir = 0x200000;     // FAT directories: 65536 entries
constexpr DWORD kMaxDirEx = 0x10000000; // exFAT directories: 256 MiB
constexpr UINT kMaxSetEntries = 19;     // file + stream + 17 name entries
// Name state flags in DIR::fn[11].
constexpr BYTE NS_LOSS = 0x01, NS_LFN = 0x02, NS_LAST = 0x04, NS_BODY = 0x08, NS_EXT = 0x10, NS_NONAME = 0x80;
constexpr BYTE NSFLAG = 11;
// File flags beyond the open mode.
constexpr BYTE FA_SEEKEND = 0x20, FA_MODIFIED = 0x40, FA_DIRTY = 0x80;
// Chain walk results beside cluster numbers.
constexpr DWORD kChainEnd = 0xFFFFFFFE, kDiskErr = 0xFFFFFFFF, kBroken = 1;

FATFS* g_volumes[FF_VOLUMES];
WORD g_mount_id;
WCHAR g_lfn[(FF_MAX_LFN / 13 + 1) * 13]; // room to pad a name to whole fragments
BYTE g_xdir[kMaxSetEntries * kDirEntry];

// What the last unsuccessful name search saw on its way through the folder: where the
// new entries fit and (FAT) a free "~n". Creating the entry right after the search
// then needs no second pass.
struct CreateHint {
    const FATFS* fs;
    WORD id;
    DWORD sclust;
    UINT nent;
    DWORD free_at;
    bool past_end; // free_at is just past the last entry of a full folder: it grows there
    DWORD seq;
} g_hint;

bool is_exfat(const FATFS* fs) {
    return fs->fs_type == FS_EXFAT;
}
DWORD cluster_bytes(const FATFS* fs) {
    return static_cast<DWORD>(fs->csize) * kSectorSize;
}

// ---------------------------------------------------------------------------------
// Sector access within the mounted volume

bool in_volume(const FATFS* fs, LBA_t sect, UINT count) {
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
constexpr LBA_t kNoSector = 0xFFFFFFFF;

Window dir_window(FATFS* fs) {
    return {fs->win, &fs->winsect, &fs->wflag};
}
Window fat_window(FATFS* fs) {
    return {fs->fatwin, &fs->fatsect, &fs->fatflag};
}

FRESULT write_back(FATFS* fs, Window w) {
    FRESULT res = write_sectors(fs, w.buf, *w.sect, 1);
    if(res != FR_OK) return res;
    *w.dirty = 0;
    // Mirror a FAT sector into the second FAT.
    if(fs->n_fats == 2 && *w.sect >= fs->fatbase && *w.sect - fs->fatbase < fs->fsize) {
        res = write_sectors(fs, w.buf, *w.sect + fs->fsize, 1);
    }
    return res;
}

inline FRESULT flush(FATFS* fs, Window w) {
    return *w.dirty ? write_back(fs, w) : FR_OK;
}

FRESULT load(FATFS* fs, Window w, Window other, LBA_t sect) {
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

inline FRESULT move_window(FATFS* fs, LBA_t sect) {
    return sect == fs->winsect ? FR_OK : load(fs, dir_window(fs), fat_window(fs), sect);
}
inline FRESULT move_fat_window(FATFS* fs, LBA_t sect) {
    return sect == fs->fatsect ? FR_OK : load(fs, fat_window(fs), dir_window(fs), sect);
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

// ---------------------------------------------------------------------------------
// FAT and allocation bitmap

// Raw FAT entry of a cluster inside the volume.
FRESULT read_fat(FATFS* fs, DWORD clst, DWORD* val) {
    if(clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    switch(fs->fs_type) {
    case FS_FAT12: {
        UINT bc = clst + clst / 2;
        if((res = move_fat_window(fs, fs->fatbase + bc / kSectorSize)) != FR_OK) return res;
        UINT lo = fs->fatwin[bc % kSectorSize];
        bc++;
        if((res = move_fat_window(fs, fs->fatbase + bc / kSectorSize)) != FR_OK) return res;
        UINT v = lo | (fs->fatwin[bc % kSectorSize] << 8);
        *val = (clst & 1) ? (v >> 4) : (v & 0xFFF);
        return FR_OK;
    }
    case FS_FAT16:
        if((res = move_fat_window(fs, fs->fatbase + clst / (kSectorSize / 2))) != FR_OK) return res;
        *val = ld16(fs->fatwin + clst * 2 % kSectorSize);
        return FR_OK;
    default:
        if((res = move_fat_window(fs, fs->fatbase + clst / (kSectorSize / 4))) != FR_OK) return res;
        *val = ld32(fs->fatwin + clst * 4 % kSectorSize);
        if(fs->fs_type == FS_FAT32) *val &= 0x0FFFFFFF;
        return FR_OK;
    }
}

FRESULT write_fat(FATFS* fs, DWORD clst, DWORD val) {
    if(clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    switch(fs->fs_type) {
    case FS_FAT12: {
        UINT bc = clst + clst / 2;
        if((res = move_fat_window(fs, fs->fatbase + bc / kSectorSize)) != FR_OK) return res;
        BYTE* p = fs->fatwin + bc % kSectorSize;
        *p = (clst & 1) ? static_cast<BYTE>((*p & 0x0F) | ((val << 4) & 0xF0)) : static_cast<BYTE>(val);
        fs->fatflag = 1;
        bc++;
        if((res = move_fat_window(fs, fs->fatbase + bc / kSectorSize)) != FR_OK) return res;
        p = fs->fatwin + bc % kSectorSize;
        *p = (clst & 1) ? static_cast<BYTE>(val >> 4) : static_cast<BYTE>((*p & 0xF0) | ((val >> 8) & 0x0F));
        break;
    }
    case FS_FAT16:
        if((res = move_fat_window(fs, fs->fatbase + clst / (kSectorSize / 2))) != FR_OK) return res;
        st16(fs->fatwin + clst * 2 % kSectorSize, static_cast<WORD>(val));
        break;
    case FS_FAT32: {
        if((res = move_fat_window(fs, fs->fatbase + clst / (kSectorSize / 4))) != FR_OK) return res;
        BYTE* p = fs->fatwin + clst * 4 % kSectorSize;
        st32(p, (val & 0x0FFFFFFF) | (ld32(p) & 0xF0000000));
        break;
    }
    default:
        if((res = move_fat_window(fs, fs->fatbase + clst / (kSectorSize / 4))) != FR_OK) return res;
        st32(fs->fatwin + clst * 4 % kSectorSize, val);
        break;
    }
    fs->fatflag = 1;
    return FR_OK;
}

DWORD end_of_chain_mark(const FATFS* fs) {
    switch(fs->fs_type) {
    case FS_FAT12:
        return 0xFFF;
    case FS_FAT16:
        return 0xFFFF;
    case FS_FAT32:
        return 0x0FFFFFFF;
    default:
        return 0xFFFFFFFF;
    }
}

bool is_end_mark(const FATFS* fs, DWORD v) {
    switch(fs->fs_type) {
    case FS_FAT12:
        return v >= 0xFF8;
    case FS_FAT16:
        return v >= 0xFFF8;
    case FS_FAT32:
        return v >= 0x0FFFFFF8;
    default:
        return v >= 0xFFFFFFF8;
    }
}

DWORD contiguous_count(const FFOBJID* obj) {
    DWORD bcs = cluster_bytes(obj->fs);
    return static_cast<DWORD>((obj->objsize + bcs - 1) / bcs);
}

// Next cluster of an object's chain: a cluster number, kChainEnd, kBroken or kDiskErr.
DWORD next_cluster(FFOBJID* obj, DWORD clst) {
    FATFS* fs = obj->fs;
    if(clst < 2 || clst >= fs->n_fatent) return kBroken;
    if(is_exfat(fs) && obj->stat == 2) {
        DWORD n = contiguous_count(obj);
        return (clst - obj->sclust + 1 < n) ? clst + 1 : kChainEnd;
    }
    DWORD v;
    FRESULT res = read_fat(fs, clst, &v);
    if(res != FR_OK) return res == FR_DISK_ERR ? kDiskErr : kBroken;
    if(is_end_mark(fs, v)) return kChainEnd;
    if(v < 2 || v >= fs->n_fatent) return kBroken;
    return v;
}

FRESULT chain_error(DWORD v) {
    return v == kDiskErr ? FR_DISK_ERR : FR_INT_ERR;
}
bool is_cluster(const FATFS* fs, DWORD v) {
    return v >= 2 && v < fs->n_fatent;
}

// Sets or clears ncl bits of the exFAT allocation bitmap from clst.
FRESULT change_bitmap(FATFS* fs, DWORD clst, DWORD ncl, bool set) {
    clst -= 2;
    while(ncl--) {
        LBA_t sect = fs->bitbase + clst / (kSectorSize * 8);
        FRESULT res = move_fat_window(fs, sect);
        if(res != FR_OK) return res;
        BYTE mask = static_cast<BYTE>(1u << (clst % 8));
        BYTE* p = fs->fatwin + (clst / 8) % kSectorSize;
        if(set)
            *p |= mask;
        else
            *p &= static_cast<BYTE>(~mask);
        fs->fatflag = 1;
        clst++;
    }
    return FR_OK;
}

// Is the cluster free? 0 no, 1 yes, kDiskErr on failure.
DWORD cluster_is_free(FATFS* fs, DWORD clst) {
    if(is_exfat(fs)) {
        DWORD i = clst - 2;
        if(move_fat_window(fs, fs->bitbase + i / (kSectorSize * 8)) != FR_OK) return kDiskErr;
        return (fs->fatwin[(i / 8) % kSectorSize] >> (i % 8)) & 1 ? 0 : 1;
    }
    DWORD v;
    if(read_fat(fs, clst, &v) != FR_OK) return kDiskErr;
    return v == 0 ? 1 : 0;
}

// Writes the FAT links of a contiguous exFAT object so that it can grow or shrink
// through the FAT like any other chain.
FRESULT fill_fat_chain(FFOBJID* obj) {
    if(obj->stat != 2) return FR_OK;
    DWORD n = contiguous_count(obj);
    for(DWORD i = 0; i < n; i++) {
        DWORD c = obj->sclust + i;
        FRESULT res = write_fat(obj->fs, c, i + 1 < n ? c + 1 : 0xFFFFFFFF);
        if(res != FR_OK) return res;
    }
    obj->stat = 0;
    return FR_OK;
}

// Allocates one cluster; stretches the chain after clst (0: new chain). Returns the
// new cluster, 0 when the volume is full, kBroken or kDiskErr. An existing link
// after clst is followed instead of allocating.
DWORD create_chain(FFOBJID* obj, DWORD clst) {
    FATFS* fs = obj->fs;
    DWORD scl;
    if(clst == 0) {
        scl = fs->last_clst;
        if(scl < 2 || scl >= fs->n_fatent) scl = 1;
    } else {
        DWORD cs = next_cluster(obj, clst);
        if(cs != kChainEnd) return cs; // a cluster, kBroken or kDiskErr
        scl = clst;
    }
    if(fs->free_clst == 0) return 0;
    DWORD ncl = scl;
    for(DWORD n = 0;; n++) {
        if(n >= fs->n_fatent - 2) return 0;
        ncl++;
        if(ncl >= fs->n_fatent) ncl = 2;
        DWORD f = cluster_is_free(fs, ncl);
        if(f == kDiskErr) return kDiskErr;
        if(f) break;
    }
    FRESULT res = FR_OK;
    if(is_exfat(fs)) {
        if(clst && obj->stat == 2) res = fill_fat_chain(obj);
        if(res == FR_OK) res = change_bitmap(fs, ncl, 1, true);
    }
    if(res == FR_OK) res = write_fat(fs, ncl, end_of_chain_mark(fs));
    if(res == FR_OK && clst) res = write_fat(fs, clst, ncl);
    if(res != FR_OK) return res == FR_DISK_ERR ? kDiskErr : kBroken;
    if(is_exfat(fs)) obj->stat = 0;
    fs->last_clst = ncl;
    if(fs->free_clst != 0xFFFFFFFF && fs->free_clst > 0) fs->free_clst--;
    fs->fsi_flag = 1;
    return ncl;
}

void released(FATFS* fs, DWORD n) {
    if(fs->free_clst != 0xFFFFFFFF) fs->free_clst += n;
    if(fs->free_clst > fs->n_fatent - 2) fs->free_clst = 0xFFFFFFFF;
    fs->fsi_flag = 1;
}

// Frees the chain starting at clst; pclst (if not 0) becomes the new end of the chain.
FRESULT remove_chain(FFOBJID* obj, DWORD clst, DWORD pclst) {
    FATFS* fs = obj->fs;
    if(!is_cluster(fs, clst)) return FR_INT_ERR;
    FRESULT res;
    if(is_exfat(fs) && obj->stat == 2) {
        // Contiguous: the run ends where the object's size says.
        DWORD end = obj->sclust + contiguous_count(obj);
        if(end > fs->n_fatent || clst >= end) return FR_INT_ERR;
        if((res = change_bitmap(fs, clst, end - clst, false)) != FR_OK) return res;
        released(fs, end - clst);
        if(pclst == 0) obj->stat = 0;
        return FR_OK;
    }
    if(pclst && (res = write_fat(fs, pclst, end_of_chain_mark(fs))) != FR_OK) return res;
    for(DWORD n = 0; n < fs->n_fatent; n++) {
        DWORD nxt = next_cluster(obj, clst);
        if(nxt == kDiskErr) return FR_DISK_ERR;
        if((res = write_fat(fs, clst, 0)) != FR_OK) return res;
        if(is_exfat(fs) && (res = change_bitmap(fs, clst, 1, false)) != FR_OK) return res;
        released(fs, 1);
        if(nxt == kChainEnd) return FR_OK;
        if(nxt == kBroken) return FR_INT_ERR;
        clst = nxt;
    }
    return FR_INT_ERR;
}

FRESULT zero_cluster(FATFS* fs, DWORD clst) {
    FRESULT res = sync_window(fs);
    if(res != FR_OK) return res;
    LBA_t sect = clst2sect(fs, clst);
    if(!sect) return FR_INT_ERR;
    memset(fs->win, 0, sizeof fs->win);
    for(UINT i = 0; i < fs->csize; i++) {
        if((res = write_sectors(fs, fs->win, sect + i, 1)) != FR_OK) return res;
    }
    fs->winsect = sect + fs->csize - 1;
    if(fs->fatsect >= sect && fs->fatsect - sect < fs->csize) fs->fatsect = kNoSector;
    return FR_OK;
}

FRESULT count_free(FATFS* fs) {
    DWORD n = 0;
    if(is_exfat(fs)) {
        DWORD total = fs->n_fatent - 2;
        for(DWORD i = 0; i < total;) {
            if(move_fat_window(fs, fs->bitbase + i / (kSectorSize * 8)) != FR_OK) return FR_DISK_ERR;
            const BYTE* p = fs->fatwin + (i / 8) % kSectorSize;
            if(i % 8 == 0 && total - i >= 8) {
                n += 8 - static_cast<DWORD>(__builtin_popcount(*p));
                i += 8;
            } else {
                n += ((*p >> (i % 8)) & 1) ? 0 : 1;
                i++;
            }
        }
    } else if(fs->fs_type == FS_FAT12) {
        for(DWORD c = 2; c < fs->n_fatent; c++) {
            DWORD v;
            FRESULT res = read_fat(fs, c, &v);
            if(res != FR_OK) return res;
            if(v == 0) n++;
        }
    } else {
        // A FAT sector at a time.
        const UINT width = fs->fs_type == FS_FAT16 ? 2 : 4;
        for(DWORD c = 2; c < fs->n_fatent;) {
            FRESULT res = move_fat_window(fs, fs->fatbase + c / (kSectorSize / width));
            if(res != FR_OK) return res;
            do {
                const BYTE* p = fs->fatwin + c * width % kSectorSize;
                DWORD v = width == 2 ? ld16(p) : (ld32(p) & 0x0FFFFFFF);
                if(v == 0) n++;
                c++;
            } while(c < fs->n_fatent && c % (kSectorSize / width));
        }
    }
    fs->free_clst = n;
    fs->fsi_flag = 1;
    return FR_OK;
}

// Writes back the window and the FAT32 information sector, then flushes the disk.
FRESULT sync_fs(FATFS* fs) {
    FRESULT res = sync_window(fs);
    if(res != FR_OK) return res;
    if(fs->fs_type == FS_FAT32 && fs->fsi_flag && fs->fsisect) {
        if(fs->free_clst == 0xFFFFFFFF && (res = count_free(fs)) != FR_OK) return res;
        // Every byte is rewritten: the old sector need not be read.
        if(fs->fatsect == fs->fsisect) fs->fatsect = kNoSector;
        fs->winsect = fs->fsisect;
        memset(fs->win, 0, sizeof fs->win);
        st32(fs->win + 0, 0x41615252);
        st32(fs->win + 484, 0x61417272);
        st32(fs->win + 488, fs->free_clst);
        st32(fs->win + 492, fs->last_clst);
        st32(fs->win + 508, 0xAA550000);
        fs->wflag = 1;
        if((res = sync_window(fs)) != FR_OK) return res;
    }
    fs->fsi_flag = 0;
    return disk_ioctl(fs->pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// ---------------------------------------------------------------------------------
// Directory walking

DWORD dir_limit(const FATFS* fs) {
    return is_exfat(fs) ? kMaxDirEx : kMaxDir;
}

FRESULT dir_sdi(DIR* dp, DWORD ofs) {
    FATFS* fs = dp->obj.fs;
    if(ofs >= dir_limit(fs) || ofs % kDirEntry) return FR_INT_ERR;
    dp->dptr = ofs;
    DWORD clst = dp->obj.sclust;
    if(clst == 0 && fs->fs_type >= FS_FAT32) clst = fs->dirbase;
    if(clst == 0) {
        if(ofs / kDirEntry >= fs->n_rootdir) return FR_INT_ERR;
        dp->sect = fs->dirbase;
    } else {
        DWORD bcs = cluster_bytes(fs);
        while(ofs >= bcs) {
            clst = next_cluster(&dp->obj, clst);
            if(!is_cluster(fs, clst)) return chain_error(clst);
            ofs -= bcs;
        }
        dp->sect = clst2sect(fs, clst);
        if(!dp->sect) return FR_INT_ERR;
    }
    dp->clust = clst;
    dp->sect += ofs / kSectorSize;
    dp->dir = fs->win + ofs % kSectorSize;
    return FR_OK;
}

FRESULT update_dir_size(DIR* dp);

// Moves to the next entry across a sector boundary; see dir_next.
FRESULT dir_next_sector(DIR* dp, bool stretch) {
    FATFS* fs = dp->obj.fs;
    DWORD ofs = dp->dptr + kDirEntry;
    if(dp->sect == 0) return FR_NO_FILE;
    if(ofs >= dir_limit(fs)) {
        dp->sect = 0;
        return FR_NO_FILE;
    }
    if(ofs % kSectorSize == 0) {
        dp->sect++;
        if(dp->clust == 0) {
            if(ofs / kDirEntry >= fs->n_rootdir) {
                dp->sect = 0;
                return FR_NO_FILE;
            }
        } else if((ofs / kSectorSize) % fs->csize == 0) {
            DWORD clst = next_cluster(&dp->obj, dp->clust);
            if(clst == kChainEnd) {
                if(!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                clst = create_chain(&dp->obj, dp->clust);
                if(clst == 0) return FR_DENIED;
                if(!is_cluster(fs, clst)) return chain_error(clst);
                FRESULT res = zero_cluster(fs, clst);
                if(res != FR_OK) return res;
                if(is_exfat(fs) && dp->obj.sclust != fs->dirbase && dp->obj.sclust != 0) {
                    dp->obj.objsize += cluster_bytes(fs);
                    if((res = update_dir_size(dp)) != FR_OK) return res;
                }
            } else if(!is_cluster(fs, clst)) {
                return chain_error(clst);
            }
            dp->clust = clst;
            dp->sect = clst2sect(fs, clst);
        }
    }
    dp->dptr = ofs;
    dp->dir = fs->win + ofs % kSectorSize;
    return FR_OK;
}

// Moves to the next entry; with stretch, grows the directory by a zeroed cluster at its end.
// Within a sector this is a step of the pointer: the size limits are whole sectors.
inline FRESULT dir_next(DIR* dp, bool stretch) {
    static_assert(kMaxDir % kSectorSize == 0 && kMaxDirEx % kSectorSize == 0);
    DWORD ofs = dp->dptr + kDirEntry;
    if(dp->sect == 0 || ofs % kSectorSize == 0) return dir_next_sector(dp, stretch);
    dp->dptr = ofs;
    dp->dir = dp->obj.fs->win + ofs % kSectorSize;
    return FR_OK;
}

FRESULT load_entry(DIR* dp) {
    return move_window(dp->obj.fs, dp->sect);
}

bool entry_free(const FATFS* fs, const BYTE* d) {
    return is_exfat(fs) ? !(d[0] & 0x80) : (d[0] == DDEM || d[0] == 0);
}

void numbered_sfn(BYTE* dst, const BYTE* basis, DWORD seq);

constexpr DWORD kSeqWindow = 1024;
constexpr DWORD kSeqLimit = 999999; // six digits after the '~'

// The "~n" numbers one pass over a folder finds taken for a basis: each of a window of
// kSeqWindow numbers, and the highest of all.
struct SeqScan {
    DWORD base = 1;
    DWORD top = 0;
    BYTE used[kSeqWindow / 8] = {};
    void note(const BYTE* d, const BYTE* basis);
    // The lowest free number of the window, else one past the highest taken (no entry
    // can hold it); 0 when neither is left.
    DWORD pick() const {
        for(DWORD i = 0; i < kSeqWindow && base + i <= kSeqLimit; i++) {
            if(!(used[i / 8] & (1u << (i % 8)))) return base + i;
        }
        return top < kSeqLimit ? top + 1 : 0;
    }
};

// Notes the "~n" that entry d takes for basis, i.e. where d is numbered_sfn(basis, n).
void SeqScan::note(const BYTE* d, const BYTE* basis) {
    if(d[0] == DDEM || d[0] == 0 || (d[DIR_Attr] & AM_MASK) == AM_LFN) return;
    // A numbered form keeps the extension and the body of the basis before its first '~'.
    if(memcmp(d + 8, basis + 8, 3) != 0) return;
    UINT t = 0;
    for(; t < 8 && d[t] != '~'; t++) {
        if(d[t] != basis[t] || d[t] == ' ') return;
    }
    if(t == 8) return;
    UINT k = t + 1;
    DWORD seq = 0;
    for(; k < 8 && d[k] >= '0' && d[k] <= '9'; k++) seq = seq * 10 + (d[k] - '0');
    if(basis[t] == '~') {
        // The basis has a '~' of its own here: only the full form tells.
        BYTE cand[11];
        numbered_sfn(cand, basis, seq);
        if(memcmp(cand, d, 11) != 0) return;
    } else {
        // d must read "~" + seq without leading zeros, padded with spaces, right where the
        // basis body ends or the suffix pushes it out.
        const UINT slen = k - t;
        if(slen < 2 || slen > 7 || d[t + 1] == '0') return;
        for(UINT i = k; i < 8; i++) {
            if(d[i] != ' ') return;
        }
        if(t != 8 - slen && basis[t] != ' ') return;
    }
    if(seq > top) top = seq;
    if(seq >= base && seq - base < kSeqWindow) used[(seq - base) / 8] |= static_cast<BYTE>(1u << ((seq - base) % 8));
}

// Reserves nent consecutive free entries; dp ends on the last of them. With basis,
// the same pass also picks a free "~n" into *seq (SeqScan::pick).
FRESULT dir_alloc(DIR* dp, UINT nent, const BYTE* basis = nullptr, DWORD* seq = nullptr) {
    SeqScan taken;
    FRESULT res = dir_sdi(dp, 0);
    UINT n = 0;
    DWORD found = 0xFFFFFFFF;
    while(res == FR_OK) {
        if((res = load_entry(dp)) != FR_OK) break;
        const BYTE* d = dp->dir;
        if(basis && !is_exfat(dp->obj.fs)) taken.note(d, basis);
        if(found == 0xFFFFFFFF) {
            if(entry_free(dp->obj.fs, d)) {
                if(++n == nent) found = dp->dptr;
            } else {
                n = 0;
            }
        }
        // Past the end mark no names follow: stop once the run is found.
        if(found != 0xFFFFFFFF && (!basis || d[0] == 0)) break;
        res = dir_next(dp, found == 0xFFFFFFFF);
    }
    if(found == 0xFFFFFFFF) return res == FR_NO_FILE ? FR_DENIED : res;
    if(res != FR_OK && res != FR_NO_FILE) return res;
    if(seq) *seq = taken.pick();
    return dir_sdi(dp, found);
}

DWORD entry_cluster(const FATFS* fs, const BYTE* d) {
    DWORD c = ld16(d + DIR_FstClusLO);
    if(fs->fs_type == FS_FAT32) c |= static_cast<DWORD>(ld16(d + DIR_FstClusHI)) << 16;
    return c;
}

void set_entry_cluster(const FATFS* fs, BYTE* d, DWORD c) {
    st16(d + DIR_FstClusLO, static_cast<WORD>(c));
    if(fs->fs_type == FS_FAT32) st16(d + DIR_FstClusHI, static_cast<WORD>(c >> 16));
}

BYTE sfn_sum(const BYTE* d) {
    BYTE sum = 0;
    for(UINT i = 0; i < 11; i++) sum = static_cast<BYTE>(((sum & 1) << 7) + (sum >> 1) + d[i]);
    return sum;
}

WORD xdir_sum(const BYTE* set) {
    UINT n = (set[XDIR_NumSec] + 1) * kDirEntry;
    WORD sum = 0;
    for(UINT i = 0; i < n; i++) {
        if(i == XDIR_SetSum || i == XDIR_SetSum + 1) continue;
        sum = static_cast<WORD>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    }
    return sum;
}

WORD name_hash(const WCHAR* name, UINT len) {
    WORD sum = 0;
    for(UINT i = 0; i < len; i++) {
        WCHAR c = static_cast<WCHAR>(wtoupper(name[i]));
        sum = static_cast<WORD>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (c & 0xFF));
        sum = static_cast<WORD>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (c >> 8));
    }
    return sum;
}

UINT lfn_length(const WCHAR* s) {
    UINT n = 0;
    while(s[n]) n++;
    return n;
}

// Stores one long-name fragment into g_lfn; false when the fragment is malformed.
bool pick_lfn(const BYTE* d) {
    if(ld16(d + LDIR_FstClusLO) != 0) return false;
    UINT i = ((d[LDIR_Ord] & 0x3F) - 1u) * 13;
    bool ended = false;
    for(BYTE off : kLfnOffsets) {
        WCHAR wc = ld16(d + off);
        if(!ended) {
            if(i > FF_MAX_LFN || (i == FF_MAX_LFN && wc != 0)) return false;
            g_lfn[i++] = wc;
            if(wc == 0) ended = true;
        } else if(wc != 0xFFFF) {
            return false;
        }
    }
    if((d[LDIR_Ord] & 0x40) && !ended) {
        if(i > FF_MAX_LFN) return false;
        g_lfn[i] = 0;
    }
    return true;
}

// Loads the entry set that starts at the current entry into g_xdir and checks it.
FRESULT load_xdir(DIR* dp) {
    FRESULT res = load_entry(dp);
    if(res != FR_OK) return res;
    if(dp->dir[0] != ET_FILEDIR) return FR_INT_ERR;
    UINT nent = dp->dir[XDIR_NumSec] + 1u;
    if(nent < 3 || nent > kMaxSetEntries) return FR_INT_ERR;
    dp->blk_ofs = dp->dptr;
    memcpy(g_xdir, dp->dir, kDirEntry);
    for(UINT i = 1; i < nent; i++) {
        res = dir_next(dp, false);
        if(res == FR_NO_FILE) return FR_INT_ERR;
        if(res != FR_OK || (res = load_entry(dp)) != FR_OK) return res;
        memcpy(g_xdir + i * kDirEntry, dp->dir, kDirEntry);
    }
    if(g_xdir[kDirEntry] != ET_STREAM) return FR_INT_ERR;
    UINT len = g_xdir[XDIR_NumName];
    if((len + 14) / 15 > nent - 2) return FR_INT_ERR;
    for(UINT i = 2; i < nent; i++) {
        if(g_xdir[i * kDirEntry] != ET_FILENAME) return FR_INT_ERR;
    }
    if(xdir_sum(g_xdir) != ld16(g_xdir + XDIR_SetSum)) return FR_INT_ERR;
    return FR_OK;
}

// The name of the set in g_xdir, into g_lfn.
void xdir_name() {
    UINT len = g_xdir[XDIR_NumName];
    for(UINT i = 0; i < len; i++) g_lfn[i] = ld16(g_xdir + 2 * kDirEntry + (i / 15) * kDirEntry + 2 + (i % 15) * 2);
    g_lfn[len] = 0;
}

FRESULT store_xdir(DIR* dp) {
    st16(g_xdir + XDIR_SetSum, xdir_sum(g_xdir));
    UINT nent = g_xdir[XDIR_NumSec] + 1u;
    FRESULT res = dir_sdi(dp, dp->blk_ofs);
    for(UINT i = 0; res == FR_OK; i++) {
        if((res = load_entry(dp)) != FR_OK) break;
        memcpy(dp->dir, g_xdir + i * kDirEntry, kDirEntry);
        dp->obj.fs->wflag = 1;
        if(i + 1 == nent) break;
        res = dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Reads entries from the current one until a file, a folder (or, with vol, the volume
// label) is found. FR_NO_FILE at the end of the directory.
FRESULT dir_read(DIR* dp, bool vol) {
    FATFS* fs = dp->obj.fs;
    BYTE ord = 0xFF, sum = 0xFF;
    FRESULT res = FR_NO_FILE;
    while(dp->sect) {
        if((res = load_entry(dp)) != FR_OK) return res;
        BYTE c = dp->dir[0];
        if(c == 0) return FR_NO_FILE;
        if(is_exfat(fs)) {
            if(vol) {
                if(c == ET_VLABEL) return FR_OK;
            } else if(c == ET_FILEDIR) {
                return load_xdir(dp);
            }
        } else {
            BYTE a = dp->dir[DIR_Attr] & AM_MASK;
            if(c == DDEM || c == '.' || (a != AM_LFN && ((a & ~AM_ARC) == AM_VOL) != vol)) {
                ord = 0xFF;
            } else if(a == AM_LFN) {
                if(c & 0x40) {
                    sum = dp->dir[LDIR_Chksum];
                    c &= static_cast<BYTE>(~0x40);
                    ord = c;
                    dp->blk_ofs = dp->dptr;
                }
                ord = (c == ord && c != 0 && sum == dp->dir[LDIR_Chksum] && pick_lfn(dp->dir))
                          ? static_cast<BYTE>(ord - 1)
                          : 0xFF;
            } else {
                if(ord != 0 || sum != sfn_sum(dp->dir)) dp->blk_ofs = 0xFFFFFFFF;
                return FR_OK;
            }
        }
        res = dir_next(dp, false);
        if(res != FR_OK) return res;
    }
    return FR_NO_FILE;
}

bool match_lfn(const WCHAR* name) {
    UINT i = 0;
    for(; name[i] || g_lfn[i]; i++) {
        if(i > FF_MAX_LFN || !same_letter(name[i], g_lfn[i])) return false;
    }
    return true;
}

// Pads the name in g_lfn as its last long-name fragment is stored: a 0 after the
// name when there is room, then 0xFFFF up to whole fragments. Returns its length.
UINT pad_name() {
    UINT len = lfn_length(g_lfn);
    for(UINT i = len + 1; i < sizeof g_lfn / sizeof g_lfn[0] && i % 13; i++) g_lfn[i] = 0xFFFF;
    return len;
}

// Does long-name fragment d, number k (1: the first 13 characters), hold that part of
// the padded name in g_lfn? The same units on the disk settle most cases in place.
bool fragment_matches(const BYTE* d, UINT k) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "fragments are compared in place");
    const WCHAR* t = g_lfn + (k - 1) * 13;
    if(memcmp(d + 1, t, 10) == 0 && memcmp(d + 14, t + 5, 12) == 0 && memcmp(d + 28, t + 11, 4) == 0) return true;
    for(UINT j = 0; j < 13; j++) {
        if(!same_letter(ld16(d + kLfnOffsets[j]), t[j])) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------
// Folder index
//
// Proving a new name absent takes a pass over the whole folder, so creating many files
// in one folder would read it again for each of them. The folder files are being
// created in therefore gets an index: a Bloom filter of the keys of its names (each
// short name, each long name folded to upper case) and the offset where its entries
// end. A name the filter cannot hold is new without reading the folder; anything else
// still takes the full search. The index stays valid while every change to the
// folder's entries goes through dir_register, which adds to it; removals and labels
// forget it.

constexpr UINT kIndexBits = 16384;

struct FolderIndex {
    const FATFS* fs; // nullptr: no folder
    WORD id;
    DWORD sclust;
    DWORD end;      // where the next entries go; no free entry lies before it
    BYTE basis[11]; // the last "~n" given in the folder, to go on from
    DWORD seq;
    BYTE bits[kIndexBits / 8];
} g_index;

// The folder the last entry was created in: the next search there builds the index,
// unless an earlier try found free entries before its end.
struct {
    const FATFS* fs;
    WORD id;
    DWORD sclust;
    bool holes;
} g_last_create;

bool index_covers(const FATFS* fs, DWORD sclust) {
    return g_index.fs == fs && g_index.id == fs->id && g_index.sclust == sclust;
}

DWORD mix(DWORD h) {
    h ^= h >> 16;
    h *= 0x7FEB352D;
    h ^= h >> 15;
    h *= 0x846CA68B;
    return h ^ (h >> 16);
}

DWORD sfn_key(const BYTE* sfn) {
    DWORD h = 2166136261u;
    for(UINT i = 0; i < 11; i++) h = (h ^ sfn[i]) * 16777619u;
    return h;
}

// Fragment k (1: the first 13 units) of a long name, folded; a name's key is the sum
// over its fragments, so it can be built in the order the fragments are stored.
DWORD fragment_key(UINT k, const WCHAR* units) {
    DWORD h = 2166136261u ^ k;
    for(UINT j = 0; j < 13; j++) h = (h ^ wtoupper(units[j])) * 16777619u;
    return h;
}

// Key of the padded name in g_lfn stored in frags fragments.
DWORD name_key(UINT frags) {
    DWORD key = 0;
    for(UINT k = 1; k <= frags; k++) key += fragment_key(k, g_lfn + (k - 1) * 13);
    return key;
}

void index_add(DWORD key) {
    key = mix(key);
    g_index.bits[(key % kIndexBits) / 8] |= static_cast<BYTE>(1u << (key % 8));
    key >>= 16;
    g_index.bits[(key % kIndexBits) / 8] |= static_cast<BYTE>(1u << (key % 8));
}

bool index_may_hold(DWORD key) {
    key = mix(key);
    if(!(g_index.bits[(key % kIndexBits) / 8] & (1u << (key % 8)))) return false;
    key >>= 16;
    return g_index.bits[(key % kIndexBits) / 8] & (1u << (key % 8));
}

// Could the folder hold the name searched for (padded in g_lfn, basis in fn)? A long
// name of whole fragments may also be stored with an empty fragment after them.
bool index_may_hold_name(const BYTE* fn, UINT len) {
    const UINT frags = (len + 12) / 13;
    const DWORD key = name_key(frags);
    if(index_may_hold(key)) return true;
    if(len % 13 == 0 && index_may_hold(key + fragment_key(frags + 1, g_lfn + len))) return true;
    return !(fn[NSFLAG] & NS_LOSS) && index_may_hold(sfn_key(fn));
}

// A "~n" for basis that no entry of the indexed folder holds: on from the last one
// given for the same basis. 0 when none is left.
DWORD index_free_seq(const BYTE* basis) {
    DWORD seq = memcmp(basis, g_index.basis, 11) == 0 ? g_index.seq + 1 : 1;
    for(BYTE cand[11]; seq <= kSeqLimit; seq++) {
        numbered_sfn(cand, basis, seq);
        if(!index_may_hold(sfn_key(cand))) return seq;
    }
    return 0;
}

// Where entries go in an indexed folder: past its last entry when that ends a sector.
void index_hint(const FATFS* fs, UINT need, DWORD seq) {
    const bool past_end = g_index.end != 0 && g_index.end % kSectorSize == 0;
    g_hint = {fs, fs->id, g_index.sclust, need, g_index.end, past_end, seq};
}

// dir_find on exFAT. A set whose stream entry shows another name hash or length is
// passed over in place; any other set is loaded and checked in full. The pass also
// notes where the new set would go (CreateHint).
FRESULT dir_find_exfat(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    static WCHAR target[FF_MAX_LFN + 1];
    const UINT len = lfn_length(g_lfn);
    memcpy(target, g_lfn, (len + 1) * sizeof(WCHAR));
    const WORD hash = name_hash(target, len);
    const UINT need = 2 + (len + 14) / 15;
    g_hint.fs = nullptr;
    DWORD file_at = 0xFFFFFFFF, run = 0, run_start = 0, free_at = 0xFFFFFFFF;
    UINT file_nent = 0;
    auto remember_end = [&](DWORD end, bool past_end) {
        if(free_at == 0xFFFFFFFF) {
            free_at = run ? run_start : end;
            past_end = past_end && !run;
        } else {
            past_end = false;
        }
        g_hint = {fs, fs->id, dp->obj.sclust, need, free_at, past_end, 0};
    };
    FRESULT res;
    for(;;) {
        if((res = load_entry(dp)) != FR_OK) break;
        const BYTE* d = dp->dir;
        if(file_at != 0xFFFFFFFF) {
            const DWORD at = file_at;
            file_at = 0xFFFFFFFF;
            const bool other = d[0] == ET_STREAM && file_nent >= 3 && file_nent <= kMaxSetEntries &&
                               (d[3] + 14u) / 15 <= file_nent - 2 && (d[3] != len || ld16(d + 4) != hash);
            if(!other) {
                if((res = dir_sdi(dp, at)) != FR_OK || (res = load_xdir(dp)) != FR_OK) break;
                xdir_name();
                if(match_lfn(target)) break;
                run = 0;
                if((res = dir_next(dp, false)) != FR_OK) break;
                continue;
            }
        }
        if(d[0] == 0) {
            remember_end(dp->dptr, false);
            res = FR_NO_FILE;
            break;
        }
        if(!(d[0] & 0x80)) {
            if(run++ == 0) run_start = dp->dptr;
            if(run >= need && free_at == 0xFFFFFFFF) free_at = run_start;
        } else {
            run = 0;
            if(d[0] == ET_FILEDIR) {
                file_at = dp->dptr;
                file_nent = d[XDIR_NumSec] + 1u;
            }
        }
        if((res = dir_next(dp, false)) != FR_OK) {
            if(res == FR_NO_FILE && file_at != 0xFFFFFFFF)
                res = FR_INT_ERR; // a set cut off by the end
            else if(res == FR_NO_FILE)
                remember_end(dp->dptr + kDirEntry, true);
            break;
        }
    }
    memcpy(g_lfn, target, (len + 1) * sizeof(WCHAR));
    return res;
}

// Finds the entry named by g_lfn / dp->fn in the directory.
FRESULT dir_find(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    if(res != FR_OK) return res;
    if(is_exfat(fs)) return dir_find_exfat(dp);
    // FAT: compare each long name fragment with the searched name as it passes, and
    // note where a new entry would go.
    BYTE ord = 0xFF, sum = 0xFF;
    dp->blk_ofs = 0xFFFFFFFF;
    const BYTE ns = dp->fn[NSFLAG];
    const bool loss = ns & NS_LOSS;
    const UINT len = pad_name();
    const UINT need = (ns & NS_LFN) ? (len + 12) / 13 + 1 : 1;
    g_hint.fs = nullptr;
    const bool indexed = !(ns & NS_NONAME) && index_covers(fs, dp->obj.sclust);
    if(indexed && !index_may_hold_name(dp->fn, len)) {
        DWORD seq = loss ? index_free_seq(dp->fn) : 0;
        if(!loss || seq) {
            index_hint(fs, need, seq);
            return FR_NO_FILE;
        }
    }
    // A second create in a folder: index it on this pass.
    bool build = !indexed && !(ns & NS_NONAME) && g_last_create.fs == fs && g_last_create.id == fs->id &&
                 g_last_create.sclust == dp->obj.sclust && !g_last_create.holes;
    bool in_set = false;
    DWORD set_key = 0; // key of the long name being passed
    if(build) {
        g_index.fs = nullptr;
        memset(g_index.bits, 0, sizeof g_index.bits);
    }
    SeqScan taken;
    DWORD run = 0, run_start = 0, free_at = 0xFFFFFFFF;
    // At the end mark, or past the last entry of a full folder: where the new entries go.
    auto remember_end = [&](DWORD end, bool past_end) {
        if(build) {
            g_index.fs = fs;
            g_index.id = fs->id;
            g_index.sclust = dp->obj.sclust;
            g_index.end = end;
            memset(g_index.basis, 0, sizeof g_index.basis); // no "~n" given yet
            g_index.seq = 0;
        }
        if(free_at == 0xFFFFFFFF) {
            free_at = run ? run_start : end;
            past_end = past_end && !run;
        } else {
            past_end = false;
        }
        g_hint = {fs, fs->id, dp->obj.sclust, need, free_at, past_end, loss ? taken.pick() : 0};
    };
    for(;;) {
        if((res = load_entry(dp)) != FR_OK) return res;
        // The rest of the sector in place; dp moves on to the entry that ends the search.
        const BYTE* const first = dp->dir;
        const DWORD first_ofs = dp->dptr;
        const BYTE* const sector_end = fs->win + kSectorSize;
        for(const BYTE* d = first; d < sector_end; d += kDirEntry) {
            const DWORD ofs = first_ofs + static_cast<DWORD>(d - first);
            BYTE c = d[0];
            if(c == 0) {
                remember_end(ofs, false);
                dp->dptr = ofs;
                dp->dir = fs->win + ofs % kSectorSize;
                return FR_NO_FILE;
            }
            if(c == DDEM) {
                // A free entry before the end: new entries may go there, the index cannot tell.
                if(build) g_last_create.holes = true;
                build = false;
                if(run++ == 0) run_start = ofs;
                if(run >= need && free_at == 0xFFFFFFFF) free_at = run_start;
                ord = 0xFF;
                dp->blk_ofs = 0xFFFFFFFF;
                continue;
            }
            run = 0;
            BYTE a = d[DIR_Attr] & AM_MASK;
            if(a == AM_LFN) {
                if(ns & NS_NONAME) continue;
                if(build) {
                    WCHAR units[13];
                    for(UINT j = 0; j < 13; j++) units[j] = ld16(d + kLfnOffsets[j]);
                    if(c & 0x40) set_key = 0;
                    set_key += fragment_key(c & 0x3F, units);
                    in_set = true;
                }
                if(c & 0x40) {
                    // The last fragment comes first; its number tells the length of the name.
                    sum = d[LDIR_Chksum];
                    c &= static_cast<BYTE>(~0x40);
                    ord = (c * 13u >= len && (c - 1u) * 13u <= len) ? c : 0xFF;
                    dp->blk_ofs = ofs;
                }
                bool ok = c == ord && c != 0 && sum == d[LDIR_Chksum] && ld16(d + LDIR_FstClusLO) == 0 &&
                          fragment_matches(d, c);
                ord = ok ? static_cast<BYTE>(ord - 1) : 0xFF;
                continue;
            }
            if(loss) taken.note(d, dp->fn);
            if(build) {
                index_add(sfn_key(d));
                if(in_set) index_add(set_key);
                in_set = false;
                set_key = 0;
            }
            if(!(a & AM_VOL) && ((ord == 0 && sum == sfn_sum(d)) || (!loss && memcmp(d, dp->fn, 11) == 0))) {
                dp->dptr = ofs;
                dp->dir = fs->win + ofs % kSectorSize;
                return FR_OK;
            }
            ord = 0xFF;
            dp->blk_ofs = 0xFFFFFFFF;
        }
        dp->dptr = first_ofs + static_cast<DWORD>(sector_end - kDirEntry - first);
        dp->dir = fs->win + kSectorSize - kDirEntry;
        if((res = dir_next(dp, false)) != FR_OK) {
            if(res == FR_NO_FILE) remember_end(dp->dptr + kDirEntry, true);
            return res;
        }
    }
}

// Short name "BODY~N" + ext from the basis in fn.
void numbered_sfn(BYTE* dst, const BYTE* basis, DWORD seq) {
    char suffix[8];
    UINT n = 7;
    suffix[7] = 0;
    do {
        suffix[--n] = static_cast<char>('0' + seq % 10);
        seq /= 10;
    } while(seq && n > 1);
    suffix[--n] = '~';
    UINT slen = 7 - n;
    memcpy(dst, basis, 11);
    UINT keep = 0;
    while(keep < 8 - slen && basis[keep] != ' ') keep++;
    memcpy(dst + keep, suffix + n, slen);
    for(UINT i = keep + slen; i < 8; i++) dst[i] = ' ';
}

// Picks the lowest "~n" from window base on that no entry of the directory uses.
FRESULT unique_sfn(DIR* dp, DWORD base) {
    BYTE basis[11];
    memcpy(basis, dp->fn, 11);
    for(; base <= kSeqLimit; base += kSeqWindow) {
        SeqScan taken;
        taken.base = base;
        FRESULT res = dir_sdi(dp, 0);
        while(res == FR_OK) {
            if((res = load_entry(dp)) != FR_OK) return res;
            if(dp->dir[0] == 0) break;
            taken.note(dp->dir, basis);
            res = dir_next(dp, false);
        }
        if(res != FR_OK && res != FR_NO_FILE) return res;
        DWORD seq = taken.pick();
        if(seq) {
            numbered_sfn(dp->fn, basis, seq);
            return FR_OK;
        }
    }
    return FR_DENIED;
}

void set_fixed_times_fat(BYTE* d) {
    DWORD tm = get_fattime();
    st32(d + DIR_CrtTime, tm);
    st16(d + DIR_LstAccDate, static_cast<WORD>(tm >> 16));
    st32(d + DIR_ModTime, tm);
}

void set_fixed_times_exfat(BYTE* set) {
    DWORD tm = get_fattime();
    st32(set + XDIR_CrtTime, tm);
    st32(set + XDIR_ModTime, tm);
    st32(set + XDIR_AccTime, tm);
    set[XDIR_CrtTime10] = 0;
    set[XDIR_CrtTime10 + 1] = 0;
    set[XDIR_CrtTZ] = set[XDIR_CrtTZ + 1] = set[XDIR_CrtTZ + 2] = 0;
}

bool hint_fits(const CreateHint& hint, const DIR* dp, UINT nent) {
    const FATFS* fs = dp->obj.fs;
    return hint.fs == fs && hint.id == fs->id && hint.sclust == dp->obj.sclust && hint.nent == nent;
}

// Moves dp to the last of nent entries from the hinted place on, growing the folder
// where they pass its end.
FRESULT place_at(DIR* dp, const CreateHint& hint, UINT nent) {
    FRESULT res = dir_sdi(dp, hint.past_end ? hint.free_at - kDirEntry : hint.free_at);
    for(UINT i = hint.past_end ? 0 : 1; i < nent && res == FR_OK; i++) res = dir_next(dp, true);
    return res == FR_NO_FILE ? FR_DENIED : res;
}

// Creates the entry for the name in g_lfn / dp->fn. FAT: dp ends on the short entry,
// holding name, case bits and time stamps. exFAT: g_xdir holds the new set, written.
FRESULT dir_register(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    UINT len = lfn_length(g_lfn);
    FRESULT res;
    const CreateHint hint = g_hint;
    g_hint.fs = nullptr;
    if(is_exfat(fs)) {
        UINT nent = 2 + (len + 14) / 15;
        if((res = hint_fits(hint, dp, nent) ? place_at(dp, hint, nent) : dir_alloc(dp, nent)) != FR_OK) return res;
        dp->blk_ofs = dp->dptr - (nent - 1) * kDirEntry;
        memset(g_xdir, 0, sizeof g_xdir);
        g_xdir[0] = ET_FILEDIR;
        g_xdir[XDIR_NumSec] = static_cast<BYTE>(nent - 1);
        set_fixed_times_exfat(g_xdir);
        g_xdir[kDirEntry] = ET_STREAM;
        g_xdir[XDIR_GenFlags] = 0x01;
        g_xdir[XDIR_NumName] = static_cast<BYTE>(len);
        st16(g_xdir + XDIR_NameHash, name_hash(g_lfn, len));
        for(UINT i = 0; i < len; i++) {
            BYTE* e = g_xdir + (2 + i / 15) * kDirEntry;
            e[0] = ET_FILENAME;
            st16(e + 2 + (i % 15) * 2, g_lfn[i]);
        }
        for(UINT i = 2; i < nent; i++) g_xdir[i * kDirEntry] = ET_FILENAME;
        return store_xdir(dp);
    }
    UINT nent = (dp->fn[NSFLAG] & NS_LFN) ? (len + 12) / 13 + 1 : 1;
    // The folder's index follows only entries added at its end; it is taken back below.
    const bool use_hint = hint_fits(hint, dp, nent);
    const bool at_end = use_hint && index_covers(fs, dp->obj.sclust) && hint.free_at == g_index.end;
    g_index.fs = nullptr;
    BYTE basis[11];
    memcpy(basis, dp->fn, 11);
    if(use_hint) {
        if(dp->fn[NSFLAG] & NS_LOSS) {
            if(hint.seq) {
                numbered_sfn(dp->fn, basis, hint.seq);
            } else if((res = unique_sfn(dp, 1 + kSeqWindow)) != FR_OK) {
                return res;
            }
        }
        if((res = place_at(dp, hint, nent)) != FR_OK) return res;
    } else if(dp->fn[NSFLAG] & NS_LOSS) {
        // The free run and the lowest free "~n" come from one pass over the folder.
        DWORD seq = 0;
        if((res = dir_alloc(dp, nent, dp->fn, &seq)) != FR_OK) return res;
        DWORD at = dp->dptr;
        if(seq) {
            numbered_sfn(dp->fn, basis, seq);
        } else if((res = unique_sfn(dp, 1 + kSeqWindow)) != FR_OK || (res = dir_sdi(dp, at)) != FR_OK) {
            return res;
        }
    } else if((res = dir_alloc(dp, nent)) != FR_OK) {
        return res;
    }
    if(nent > 1) {
        if((res = dir_sdi(dp, dp->dptr - (nent - 1) * kDirEntry)) != FR_OK) return res;
        BYTE sum = sfn_sum(dp->fn);
        for(UINT ord = nent - 1; ord >= 1; ord--) {
            if((res = load_entry(dp)) != FR_OK) return res;
            BYTE* d = dp->dir;
            memset(d, 0, kDirEntry);
            d[LDIR_Ord] = static_cast<BYTE>(ord | (ord == nent - 1 ? 0x40 : 0));
            d[LDIR_Attr] = AM_LFN;
            d[LDIR_Type] = 0;
            d[LDIR_Chksum] = sum;
            UINT i = (ord - 1) * 13;
            WCHAR wc = 0;
            bool ended = false;
            for(BYTE off : kLfnOffsets) {
                if(ended) {
                    wc = 0xFFFF;
                } else {
                    wc = g_lfn[i++];
                    if(wc == 0) ended = true;
                }
                st16(d + off, wc);
            }
            fs->wflag = 1;
            if((res = dir_next(dp, false)) != FR_OK) return res;
        }
    }
    if((res = load_entry(dp)) != FR_OK) return res;
    memset(dp->dir, 0, kDirEntry);
    memcpy(dp->dir, dp->fn, 11);
    dp->dir[DIR_NTres] = dp->fn[NSFLAG] & (NS_BODY | NS_EXT);
    set_fixed_times_fat(dp->dir);
    fs->wflag = 1;
    if(g_last_create.fs != fs || g_last_create.id != fs->id || g_last_create.sclust != dp->obj.sclust) {
        g_last_create = {fs, fs->id, dp->obj.sclust, false};
    }
    if(at_end) {
        g_index.fs = fs;
        g_index.end = dp->dptr + kDirEntry;
        index_add(sfn_key(dp->fn));
        if(nent > 1) {
            pad_name();
            index_add(name_key(nent - 1));
        }
        if(dp->fn[NSFLAG] & NS_LOSS) {
            memcpy(g_index.basis, basis, 11);
            g_index.seq = hint.seq;
        }
    }
    return FR_OK;
}

// Marks the entry (and its long name or set) as deleted.
FRESULT dir_remove(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    g_index.fs = nullptr;
    DWORD last = dp->dptr;
    DWORD first = dp->blk_ofs == 0xFFFFFFFF ? last : dp->blk_ofs;
    FRESULT res = dir_sdi(dp, first);
    while(res == FR_OK) {
        if((res = load_entry(dp)) != FR_OK) break;
        if(is_exfat(fs))
            dp->dir[0] &= 0x7F;
        else
            dp->dir[0] = DDEM;
        fs->wflag = 1;
        if(dp->dptr >= last) break;
        res = dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// ---------------------------------------------------------------------------------
// Names and paths

bool is_sep(DWORD c) {
    return c == '/' || c == '\\';
}

bool fill_sfn_part(BYTE* dst, UINT limit, const WCHAR* src, UINT n, BYTE* cf, BYTE* case_bits) {
    UINT o = 0;
    for(UINT i = 0; i < n; i++) {
        DWORD wc = src[i];
        if(wc == ' ' || wc == '.') {
            *cf |= NS_LOSS | NS_LFN;
            continue;
        }
        if(o >= limit) {
            *cf |= NS_LOSS | NS_LFN;
            break;
        }
        BYTE b;
        if(wc >= 0x80) {
            *cf |= NS_LFN;
            b = (wc >= 0xD800 && wc <= 0xDFFF) ? 0 : uni_to_oem(wtoupper(wc));
            if(b) b = oem_upper(b);
            if(!b) {
                b = '_';
                *cf |= NS_LOSS;
            }
        } else if(wc == '+' || wc == ',' || wc == ';' || wc == '=' || wc == '[' || wc == ']') {
            b = '_';
            *cf |= NS_LOSS | NS_LFN;
        } else {
            b = static_cast<BYTE>(wc);
            if(b >= 'A' && b <= 'Z') *case_bits |= 2;
            if(b >= 'a' && b <= 'z') {
                *case_bits |= 1;
                b = static_cast<BYTE>(b - 0x20);
            }
        }
        dst[o++] = b;
    }
    return true;
}

// Takes one path segment into g_lfn and the short-name basis dp->fn.
FRESULT create_name(DIR* dp, const TCHAR** path) {
    const TCHAR* p = *path;
    UINT di = 0;
    DWORD uc;
    for(;;) {
        const TCHAR* q = p;
        uc = utf8_decode(&q);
        if(uc == 0xFFFFFFFF) return FR_INVALID_NAME;
        if(uc < ' ') break;
        p = q;
        if(is_sep(uc)) {
            while(is_sep(static_cast<BYTE>(*p))) p++;
            break;
        }
        if(uc == '"' || uc == '*' || uc == ':' || uc == '<' || uc == '>' || uc == '?' || uc == '|' || uc == 0x7F) {
            return FR_INVALID_NAME;
        }
        UINT units = uc >= 0x10000 ? 2 : 1;
        if(di + units > FF_MAX_LFN) return FR_INVALID_NAME;
        if(units == 2) {
            g_lfn[di++] = static_cast<WCHAR>(0xD800 + ((uc - 0x10000) >> 10));
            g_lfn[di++] = static_cast<WCHAR>(0xDC00 + ((uc - 0x10000) & 0x3FF));
        } else {
            g_lfn[di++] = static_cast<WCHAR>(uc);
        }
    }
    *path = p;
    BYTE cf = static_cast<BYTE>(static_cast<BYTE>(*p) < ' ' ? NS_LAST : 0);
    while(di && (g_lfn[di - 1] == ' ' || g_lfn[di - 1] == '.')) di--;
    g_lfn[di] = 0;
    if(di == 0) return FR_INVALID_NAME;

    // Short-name basis.
    BYTE* fn = dp->fn;
    memset(fn, ' ', 11);
    UINT si = 0;
    while(g_lfn[si] == ' ' || g_lfn[si] == '.') si++;
    if(si) cf |= NS_LOSS | NS_LFN;
    int dot = -1;
    for(UINT k = si; k < di; k++) {
        if(g_lfn[k] == '.') dot = static_cast<int>(k);
    }
    UINT body_end = dot >= 0 ? static_cast<UINT>(dot) : di;
    BYTE body_case = 0, ext_case = 0;
    fill_sfn_part(fn, 8, g_lfn + si, body_end - si, &cf, &body_case);
    if(dot >= 0) fill_sfn_part(fn + 8, 3, g_lfn + dot + 1, di - dot - 1, &cf, &ext_case);
    if(fn[0] == ' ') {
        fn[0] = '_';
        cf |= NS_LOSS | NS_LFN;
    }
    if(fn[0] == DDEM) fn[0] = 0x05;
    if(body_case == 3 || ext_case == 3) cf |= NS_LFN;
    if(!(cf & NS_LFN)) {
        if(body_case & 1) cf |= NS_BODY;
        if(ext_case & 1) cf |= NS_EXT;
    }
    fn[NSFLAG] = cf;
    return FR_OK;
}

void set_root(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    dp->obj.sclust = fs->fs_type >= FS_FAT32 ? fs->dirbase : 0;
    dp->obj.stat = 0;
    dp->obj.objsize = 0;
    dp->obj.attr = AM_DIR;
    dp->obj.c_scl = dp->obj.c_size = dp->obj.c_ofs = 0;
}

// Fills obj (a file or folder found by dp) from its entry.
void object_from_entry(const DIR* dp, FFOBJID* obj) {
    FATFS* fs = dp->obj.fs;
    obj->fs = fs;
    if(is_exfat(fs)) {
        obj->c_scl = dp->obj.sclust;
        obj->c_size = (static_cast<DWORD>(dp->obj.objsize) & 0xFFFFFF00) | dp->obj.stat;
        obj->c_ofs = dp->blk_ofs;
        obj->attr = g_xdir[XDIR_Attr] & AM_MASK;
        obj->sclust = ld32(g_xdir + XDIR_FstClus);
        obj->objsize = ld64(g_xdir + XDIR_FileSize);
        obj->stat = g_xdir[XDIR_GenFlags] & 2;
    } else {
        obj->attr = dp->dir[DIR_Attr] & AM_MASK;
        obj->sclust = entry_cluster(fs, dp->dir);
        obj->objsize = ld32(dp->dir + DIR_FileSize);
        obj->stat = 0;
    }
}

// Walks the path; dp ends on the last segment's entry (or the root with NS_NONAME).
FRESULT follow_path(DIR* dp, const TCHAR* path) {
    while(is_sep(static_cast<BYTE>(*path))) path++;
    set_root(dp);
    if(static_cast<BYTE>(*path) < ' ') {
        dp->fn[NSFLAG] = NS_NONAME;
        return dir_sdi(dp, 0);
    }
    for(;;) {
        FRESULT res = create_name(dp, &path);
        if(res != FR_OK) return res;
        res = dir_find(dp);
        BYTE ns = dp->fn[NSFLAG];
        if(res != FR_OK) return (res == FR_NO_FILE && !(ns & NS_LAST)) ? FR_NO_PATH : res;
        if(ns & NS_LAST) return FR_OK;
        FFOBJID sub;
        object_from_entry(dp, &sub);
        if(!(sub.attr & AM_DIR)) return FR_NO_PATH;
        if(!is_exfat(dp->obj.fs) && sub.sclust == 0) {
            set_root(dp); // ".." of a first-level folder
        } else {
            sub.id = dp->obj.id;
            dp->obj = sub;
        }
    }
}

// ---------------------------------------------------------------------------------
// Mounting

DWORD boot_kind(FATFS* fs, LBA_t sect, FRESULT* err) {
    // 0: FAT boot sector, 1: exFAT boot sector, 2: signed but not a volume, 3: unsigned.
    forget_windows(fs);
    if((*err = move_window(fs, sect)) != FR_OK) return 4;
    const BYTE* b = fs->win;
    if(memcmp(b + 3, "EXFAT   ", 8) == 0 && ld16(b + 510) == 0xAA55) return 1;
    if(ld16(b + 510) != 0xAA55) return 3;
    if((b[0] == 0xEB || b[0] == 0xE9 || b[0] == 0xE8) && ld16(b + 11) == kSectorSize) return 0;
    return 2;
}

FRESULT mount_exfat(FATFS* fs, LBA_t base, LBA_t limit) {
    const BYTE* b = fs->win;
    for(UINT i = 11; i < 64; i++) {
        if(b[i]) return FR_NO_FILESYSTEM;
    }
    if(b[105] != 1 || b[108] != 9 || b[109] > 16 || b[110] != 1) return FR_NO_FILESYSTEM;
    QWORD vlen = ld64(b + 72);
    DWORD fat_ofs = ld32(b + 80), fat_len = ld32(b + 84), heap_ofs = ld32(b + 88);
    DWORD nclst = ld32(b + 92), root = ld32(b + 96);
    DWORD csize = 1u << b[109];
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
    if(res != FR_OK && res != FR_NO_FILE) return res;
    if(!fs->bitbase) return FR_NO_FILESYSTEM;
    fs->fs_type = FS_EXFAT;
    return FR_OK;
}

FRESULT mount_fat(FATFS* fs, LBA_t base, LBA_t limit) {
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
        if(ld16(b + 42) != 0 || nroot != 0) return FR_NO_FILESYSTEM;
        fs->dirbase = ld32(b + 44);
        if(!is_cluster(fs, fs->dirbase)) return FR_NO_FILESYSTEM;
        fat_bytes = static_cast<QWORD>(fs->n_fatent) * 4;
        DWORD fsi = ld16(b + 48);
        if(fsi >= 1 && fsi < rsvd) fs->fsisect = base + fsi;
    } else {
        if(nroot == 0) return FR_NO_FILESYSTEM;
        fs->dirbase = fs->fatbase + static_cast<LBA_t>(fasize) * nfats;
        fat_bytes =
            fmt == FS_FAT16 ? static_cast<QWORD>(fs->n_fatent) * 2 : (static_cast<QWORD>(fs->n_fatent) * 3 + 1) / 2;
    }
    if(static_cast<QWORD>(fasize) * kSectorSize < fat_bytes) return FR_NO_FILESYSTEM;
    fs->last_clst = 0xFFFFFFFF;
    if(fs->fsisect) {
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
    if(disk_ioctl(fs->pdrv, GET_SECTOR_COUNT, &disk_sectors) != RES_OK || disk_sectors == 0) disk_sectors = 0xFFFFFFFF;

    // Locate the volume: the partition of the volume table, or (0) the first one found.
    fs->volbase = 0;
    fs->volsize = disk_sectors;
    FRESULT err = FR_OK;
    BYTE part = VolToPart[vol].pt;
    LBA_t base = 0, limit = disk_sectors;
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
        UINT first = part ? part - 1u : 0u, last = part ? part - 1u : 3u;
        kind = 3;
        for(UINT i = first; i <= last && kind > 1; i++) {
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
    fs->free_clst = 0xFFFFFFFF;
    FRESULT res = kind == 1 ? mount_exfat(fs, base, limit) : mount_fat(fs, base, limit);
    if(res != FR_OK) {
        fs->fs_type = 0;
        return res;
    }
    fs->fsi_flag = 0;
    fs->wflag = 0;
    fs->id = ++g_mount_id;
    if(fs->last_clst < 2 || fs->last_clst >= fs->n_fatent) fs->last_clst = 1;
    return FR_OK;
}

FRESULT validate(FFOBJID* obj, FATFS** rfs) {
    if(!obj || !obj->fs || !obj->fs->fs_type || obj->id != obj->fs->id || (disk_status(obj->fs->pdrv) & STA_NOINIT)) {
        if(rfs) *rfs = nullptr;
        return FR_INVALID_OBJECT;
    }
    if(rfs) *rfs = obj->fs;
    return FR_OK;
}

// ---------------------------------------------------------------------------------
// Entry updates

// Opens the directory that holds obj's exFAT entry set and loads the set.
FRESULT load_obj_xdir(DIR* dp, const FFOBJID* obj) {
    dp->obj.fs = obj->fs;
    dp->obj.sclust = obj->c_scl;
    dp->obj.stat = static_cast<BYTE>(obj->c_size & 0xFF);
    dp->obj.objsize = obj->c_size & 0xFFFFFF00;
    dp->obj.c_scl = dp->obj.c_size = dp->obj.c_ofs = 0;
    dp->blk_ofs = obj->c_ofs;
    FRESULT res = dir_sdi(dp, obj->c_ofs);
    if(res == FR_OK) res = load_xdir(dp);
    return res;
}

void xdir_set_object(const FFOBJID* obj) {
    st32(g_xdir + XDIR_FstClus, obj->sclust);
    st64(g_xdir + XDIR_FileSize, obj->objsize);
    st64(g_xdir + XDIR_ValidFileSize, obj->objsize);
    g_xdir[XDIR_GenFlags] = static_cast<BYTE>(0x01 | (obj->sclust ? (obj->stat & 2) : 0));
}

// A grown exFAT folder: its size in the parent's entry set.
FRESULT update_dir_size(DIR* dp) {
    DIR parent{};
    FRESULT res = load_obj_xdir(&parent, &dp->obj);
    if(res != FR_OK) return res;
    xdir_set_object(&dp->obj);
    return store_xdir(&parent);
}

void fill_fileinfo(DIR* dp, FILINFO* fno) {
    FATFS* fs = dp->obj.fs;
    fno->fname[0] = 0;
    fno->altname[0] = 0;
    if(is_exfat(fs)) {
        xdir_name();
        if(!utf16_to_utf8(g_lfn, lfn_length(g_lfn), fno->fname, sizeof fno->fname)) strcpy(fno->fname, "?");
        fno->fattrib = g_xdir[XDIR_Attr] & AM_MASK;
        fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld64(g_xdir + XDIR_FileSize);
        DWORD tm = ld32(g_xdir + XDIR_ModTime);
        fno->ftime = static_cast<WORD>(tm);
        fno->fdate = static_cast<WORD>(tm >> 16);
        return;
    }
    const BYTE* d = dp->dir;
    // Short name text, with the case bits applied when there is no long name.
    bool lower_ok = dp->blk_ofs == 0xFFFFFFFF;
    TCHAR sfn[11 * 3 + 2]; // UTF-8 of 11 code page characters and the dot
    UINT o = 0;
    bool dot = false;
    for(UINT i = 0; i < 11; i++) {
        BYTE c = d[i];
        if(c == ' ') continue;
        if(i == 0 && c == 0x05) c = DDEM;
        if(i >= 8 && !dot) {
            sfn[o++] = '.';
            dot = true;
        }
        if(lower_ok && c >= 'A' && c <= 'Z' && (d[DIR_NTres] & (i < 8 ? NS_BODY : NS_EXT)))
            c = static_cast<BYTE>(c + 0x20);
        o += utf8_encode(oem_to_uni(c), sfn + o, sizeof sfn - 1 - o);
    }
    sfn[o] = 0;
    if(!lower_ok && utf16_to_utf8(g_lfn, lfn_length(g_lfn), fno->fname, sizeof fno->fname)) {
        if(o < sizeof fno->altname) memcpy(fno->altname, sfn, o + 1);
    } else {
        memcpy(fno->fname, sfn, o + 1);
    }
    fno->fattrib = d[DIR_Attr] & AM_MASK;
    fno->fsize = ld32(d + DIR_FileSize);
    fno->ftime = ld16(d + DIR_ModTime);
    fno->fdate = ld16(d + DIR_ModTime + 2);
}

} // namespace

// ---------------------------------------------------------------------------------
// Shared with formatting

namespace ff {

DWORD fixed_timestamp() {
    return (static_cast<DWORD>(FF_NORTC_YEAR - 1980) << 25) | (static_cast<DWORD>(FF_NORTC_MON) << 21) |
           (static_cast<DWORD>(FF_NORTC_MDAY) << 16);
}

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

void invalidate_volume(int vol) {
    if(vol >= 0 && vol < FF_VOLUMES && g_volumes[vol]) g_volumes[vol]->fs_type = 0;
}

} // namespace ff

// ---------------------------------------------------------------------------------
// Application interface

namespace {

// Mounts the volume of path (when needed) and walks to its last segment.
FRESULT locate(const TCHAR* path, bool write, DIR* dj) {
    FATFS* fs;
    *dj = DIR{};
    FRESULT res = mount_volume(&path, &fs, write);
    if(res != FR_OK) return res;
    dj->obj.fs = fs;
    dj->obj.id = fs->id;
    return follow_path(dj, path);
}

} // namespace

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    const TCHAR* rp = path;
    int vol = ldnumber(&rp);
    if(vol < 0) return FR_INVALID_DRIVE;
    if(g_volumes[vol]) g_volumes[vol]->fs_type = 0;
    if(fs) {
        fs->fs_type = 0;
        fs->pdrv = VolToPart[vol].pd;
        fs->ldrv = static_cast<BYTE>(vol);
    }
    g_volumes[vol] = fs;
    if(!fs || opt != 1) return FR_OK;
    FATFS* rfs;
    return mount_volume(&path, &rfs, false);
}

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if(!fp) return FR_INVALID_OBJECT;
    fp->obj.fs = nullptr;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
    DIR dj;
    FRESULT res = locate(path, (mode & ~FA_READ) != 0, &dj);
    if(!dj.obj.fs) return res;
    FATFS* fs = dj.obj.fs;
    if(res == FR_OK && (dj.fn[NSFLAG] & NS_NONAME)) res = FR_INVALID_NAME;
    bool created = false;
    if(mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        if(res == FR_NO_FILE) {
            res = dir_register(&dj);
            if(res == FR_OK) {
                created = true;
                mode |= FA_CREATE_ALWAYS;
            }
        } else if(res == FR_OK) {
            FFOBJID cur;
            object_from_entry(&dj, &cur);
            if(cur.attr & (AM_RDO | AM_DIR))
                res = FR_DENIED;
            else if(mode & FA_CREATE_NEW)
                res = FR_EXIST;
        }
    } else if(res == FR_OK) {
        FFOBJID cur;
        object_from_entry(&dj, &cur);
        if(cur.attr & AM_DIR)
            res = FR_NO_FILE;
        else if((mode & FA_WRITE) && (cur.attr & AM_RDO))
            res = FR_DENIED;
    }
    if(res != FR_OK) return res;

    FFOBJID obj;
    if(created) {
        memset(&obj, 0, sizeof obj);
        obj.fs = fs;
        if(is_exfat(fs)) {
            obj.c_scl = dj.obj.sclust;
            obj.c_size = (static_cast<DWORD>(dj.obj.objsize) & 0xFFFFFF00) | dj.obj.stat;
            obj.c_ofs = dj.blk_ofs;
        }
    } else {
        object_from_entry(&dj, &obj);
    }
    if((mode & FA_CREATE_ALWAYS) && !created && obj.sclust) {
        // Truncate the existing file: entry first, then free its clusters.
        DWORD cl = obj.sclust;
        FFOBJID old = obj;
        obj.sclust = 0;
        obj.objsize = 0;
        obj.stat = 0;
        if(is_exfat(fs)) {
            xdir_set_object(&obj);
            g_xdir[XDIR_Attr] = AM_ARC;
            set_fixed_times_exfat(g_xdir);
            res = store_xdir(&dj);
        } else {
            if((res = load_entry(&dj)) == FR_OK) {
                set_entry_cluster(fs, dj.dir, 0);
                st32(dj.dir + DIR_FileSize, 0);
                dj.dir[DIR_Attr] = AM_ARC;
                set_fixed_times_fat(dj.dir);
                fs->wflag = 1;
            }
        }
        if(res == FR_OK) res = remove_chain(&old, cl, 0);
        if(res == FR_OK) {
            fs->last_clst = cl - 1;
            res = sync_window(fs);
        }
        if(res != FR_OK) return res;
    }
    if(created && !is_exfat(fs)) {
        if((res = load_entry(&dj)) != FR_OK) return res;
        dj.dir[DIR_Attr] = AM_ARC;
        fs->wflag = 1;
    }
    if(created && is_exfat(fs)) {
        // The set was written by dir_register; give it the archive attribute.
        DIR pd{};
        if((res = load_obj_xdir(&pd, &obj)) == FR_OK) {
            g_xdir[XDIR_Attr] = AM_ARC;
            res = store_xdir(&pd);
        }
        if(res != FR_OK) return res;
    }
    if(!is_exfat(fs)) {
        if((res = load_entry(&dj)) != FR_OK) return res;
        fp->dir_sect = fs->winsect;
        fp->dir_ptr = dj.dir;
    }
    if(mode & FA_CREATE_ALWAYS) mode |= FA_MODIFIED;
    obj.id = fs->id;
    fp->obj = obj;
    fp->flag = mode;
    fp->err = 0;
    fp->sect = 0;
    fp->fptr = 0;
    fp->clust = 0;
    if(obj.objsize > 0 && obj.objsize > static_cast<FSIZE_t>(fs->n_fatent - 2) * cluster_bytes(fs)) {
        fp->obj.fs = nullptr;
        return FR_INT_ERR; // larger than the volume
    }
    if((mode & FA_SEEKEND) && fp->obj.objsize > 0) {
        res = f_lseek(fp, fp->obj.objsize);
        if(res != FR_OK) {
            fp->obj.fs = nullptr;
            return res;
        }
    }
    return FR_OK;
}

namespace {

// Advances fp->clust for the sector at fptr when it starts a new cluster.
FRESULT step_cluster(FIL* fp, bool grow) {
    FATFS* fs = fp->obj.fs;
    DWORD clst;
    if(fp->fptr == 0) {
        clst = fp->obj.sclust;
        if(clst == 0 && grow) {
            clst = create_chain(&fp->obj, 0);
            if(is_cluster(fs, clst)) fp->obj.sclust = clst;
        }
    } else {
        clst = grow ? create_chain(&fp->obj, fp->clust) : next_cluster(&fp->obj, fp->clust);
    }
    if(clst == 0) return FR_DENIED; // volume full
    if(!is_cluster(fs, clst)) return clst == kChainEnd ? FR_INT_ERR : chain_error(clst);
    fp->clust = clst;
    return FR_OK;
}

// Whole sectors that can move in one disk transfer from the current sector on: the
// rest of this cluster and the clusters that follow it on the disk (allocated on the
// way when writing). Leaves fp->clust on the last cluster of the run.
UINT contiguous_run(FIL* fp, UINT csect, UINT want, bool grow) {
    FATFS* fs = fp->obj.fs;
    UINT run = fs->csize - csect;
    if(want <= run) return want;
    DWORD c = fp->clust;
    while(run + fs->csize <= want) {
        DWORD nx = grow ? create_chain(&fp->obj, c) : next_cluster(&fp->obj, c);
        if(nx != c + 1) break; // elsewhere, end of chain or an error: the next step sees it
        c = nx;
        run += fs->csize;
    }
    fp->clust = c;
    return run;
}

FRESULT flush_buffer(FIL* fp) {
    if(!(fp->flag & FA_DIRTY)) return FR_OK;
    FRESULT res = write_sectors(fp->obj.fs, fp->buf, fp->sect, 1);
    if(res == FR_OK) fp->flag &= static_cast<BYTE>(~FA_DIRTY);
    return res;
}

FRESULT file_abort(FIL* fp, FRESULT res) {
    fp->err = static_cast<BYTE>(res);
    return res;
}

} // namespace

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    if(br) *br = 0;
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if(res != FR_OK) return res;
    if(fp->err) return static_cast<FRESULT>(fp->err);
    if(!(fp->flag & FA_READ)) return FR_DENIED;
    if(!br) return FR_INVALID_PARAMETER;
    FSIZE_t remain = fp->obj.objsize - fp->fptr;
    if(fp->fptr > fp->obj.objsize) remain = 0;
    if(btr > remain) btr = static_cast<UINT>(remain);
    auto* out = static_cast<BYTE*>(buff);
    while(btr) {
        UINT off = static_cast<UINT>(fp->fptr % kSectorSize);
        if(off == 0) {
            UINT csect = static_cast<UINT>((fp->fptr / kSectorSize) & (fs->csize - 1u));
            if(csect == 0 && (res = step_cluster(fp, false)) != FR_OK)
                return file_abort(fp, res == FR_DENIED ? FR_INT_ERR : res);
            LBA_t sect = clst2sect(fs, fp->clust);
            if(!sect) return file_abort(fp, FR_INT_ERR);
            sect += csect;
            UINT cc = btr / kSectorSize;
            if(cc) {
                cc = contiguous_run(fp, csect, cc, false);
                if((res = read_sectors(fs, out, sect, cc)) != FR_OK) return file_abort(fp, res);
                if((fp->flag & FA_DIRTY) && fp->sect >= sect && fp->sect - sect < cc) {
                    memcpy(out + (fp->sect - sect) * kSectorSize, fp->buf, kSectorSize);
                }
                UINT n = cc * kSectorSize;
                out += n;
                fp->fptr += n;
                *br += n;
                btr -= n;
                continue;
            }
            if(fp->sect != sect) {
                if((res = flush_buffer(fp)) != FR_OK) return file_abort(fp, res);
                if((res = read_sectors(fs, fp->buf, sect, 1)) != FR_OK) return file_abort(fp, res);
            }
            fp->sect = sect;
        }
        UINT n = kSectorSize - off;
        if(n > btr) n = btr;
        memcpy(out, fp->buf + off, n);
        out += n;
        fp->fptr += n;
        *br += n;
        btr -= n;
    }
    return FR_OK;
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    if(bw) *bw = 0;
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if(res != FR_OK) return res;
    if(fp->err) return static_cast<FRESULT>(fp->err);
    if(!(fp->flag & FA_WRITE)) return FR_DENIED;
    if(!bw) return FR_INVALID_PARAMETER;
    // FAT files stop at 4 GiB - 1.
    if(!is_exfat(fs) && fp->fptr + btw > 0xFFFFFFFFull) btw = static_cast<UINT>(0xFFFFFFFFull - fp->fptr);
    const auto* in = static_cast<const BYTE*>(buff);
    while(btw) {
        UINT off = static_cast<UINT>(fp->fptr % kSectorSize);
        if(off == 0) {
            UINT csect = static_cast<UINT>((fp->fptr / kSectorSize) & (fs->csize - 1u));
            if(csect == 0) {
                res = step_cluster(fp, true);
                if(res == FR_DENIED) break; // full: a short write
                if(res != FR_OK) return file_abort(fp, res);
            }
            if((res = flush_buffer(fp)) != FR_OK) return file_abort(fp, res);
            LBA_t sect = clst2sect(fs, fp->clust);
            if(!sect) return file_abort(fp, FR_INT_ERR);
            sect += csect;
            UINT cc = btw / kSectorSize;
            if(cc) {
                cc = contiguous_run(fp, csect, cc, true);
                if((res = write_sectors(fs, in, sect, cc)) != FR_OK) return file_abort(fp, res);
                if(fp->sect >= sect && fp->sect - sect < cc) {
                    memcpy(fp->buf, in + (fp->sect - sect) * kSectorSize, kSectorSize);
                    fp->flag &= static_cast<BYTE>(~FA_DIRTY);
                }
                UINT n = cc * kSectorSize;
                in += n;
                fp->fptr += n;
                *bw += n;
                btw -= n;
                if(fp->fptr > fp->obj.objsize) fp->obj.objsize = fp->fptr;
                fp->flag |= FA_MODIFIED;
                continue;
            }
            if(fp->sect != sect) {
                if(fp->fptr < fp->obj.objsize) {
                    if((res = read_sectors(fs, fp->buf, sect, 1)) != FR_OK) return file_abort(fp, res);
                } else {
                    // Past the end nothing is kept: the buffer's old bytes must not reach the card.
                    memset(fp->buf, 0, kSectorSize);
                }
            }
            fp->sect = sect;
        }
        UINT n = kSectorSize - off;
        if(n > btw) n = btw;
        memcpy(fp->buf + off, in, n);
        fp->flag |= FA_DIRTY | FA_MODIFIED;
        in += n;
        fp->fptr += n;
        *bw += n;
        btw -= n;
        if(fp->fptr > fp->obj.objsize) fp->obj.objsize = fp->fptr;
    }
    return FR_OK;
}

FRESULT f_sync(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if(res != FR_OK) return res;
    if(!(fp->flag & FA_MODIFIED)) return FR_OK;
    if((res = flush_buffer(fp)) != FR_OK) return res;
    if(is_exfat(fs)) {
        DIR dj{};
        if((res = load_obj_xdir(&dj, &fp->obj)) != FR_OK) return res;
        g_xdir[XDIR_Attr] |= AM_ARC;
        xdir_set_object(&fp->obj);
        DWORD tm = get_fattime();
        st32(g_xdir + XDIR_ModTime, tm);
        st32(g_xdir + XDIR_AccTime, tm);
        g_xdir[21] = 0;
        g_xdir[23] = 0;
        if((res = store_xdir(&dj)) != FR_OK) return res;
    } else {
        if((res = move_window(fs, fp->dir_sect)) != FR_OK) return res;
        BYTE* d = fp->dir_ptr;
        d[DIR_Attr] |= AM_ARC;
        set_entry_cluster(fs, d, fp->obj.sclust);
        st32(d + DIR_FileSize, static_cast<DWORD>(fp->obj.objsize));
        DWORD tm = get_fattime();
        st32(d + DIR_ModTime, tm);
        st16(d + DIR_LstAccDate, static_cast<WORD>(tm >> 16));
        fs->wflag = 1;
    }
    res = sync_fs(fs);
    if(res == FR_OK) fp->flag &= static_cast<BYTE>(~FA_MODIFIED);
    return res;
}

FRESULT f_close(FIL* fp) {
    FRESULT res = f_sync(fp);
    if(res == FR_OK) fp->obj.fs = nullptr;
    return res;
}

FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if(res != FR_OK) return res;
    if(fp->err) return static_cast<FRESULT>(fp->err);
    FSIZE_t size = fp->obj.objsize;
    FSIZE_t grow_to = 0;
    if(ofs > size) {
        if(fp->flag & FA_WRITE) grow_to = ofs;
        ofs = size;
    }
    // Position inside the file: walk the chain to the cluster holding byte ofs-1.
    DWORD bcs = cluster_bytes(fs);
    FSIZE_t ifptr = fp->fptr;
    fp->fptr = 0;
    if(ofs > 0) {
        DWORD clst;
        FSIZE_t pos;
        if(ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs && fp->clust) {
            pos = (ifptr - 1) & ~static_cast<FSIZE_t>(bcs - 1);
            clst = fp->clust;
        } else {
            pos = 0;
            clst = fp->obj.sclust;
            if(!is_cluster(fs, clst)) return file_abort(fp, FR_INT_ERR);
        }
        FSIZE_t target = (ofs - 1) & ~static_cast<FSIZE_t>(bcs - 1);
        while(pos < target) {
            clst = next_cluster(&fp->obj, clst);
            if(!is_cluster(fs, clst)) return file_abort(fp, clst == kDiskErr ? FR_DISK_ERR : FR_INT_ERR);
            pos += bcs;
        }
        fp->clust = clst;
        fp->fptr = ofs;
        if(ofs % kSectorSize) {
            LBA_t sect = clst2sect(fs, clst);
            if(!sect) return file_abort(fp, FR_INT_ERR);
            sect += static_cast<LBA_t>((ofs / kSectorSize) & (fs->csize - 1u));
            if(sect != fp->sect) {
                if((res = flush_buffer(fp)) != FR_OK) return file_abort(fp, res);
                if((res = read_sectors(fs, fp->buf, sect, 1)) != FR_OK) return file_abort(fp, res);
                fp->sect = sect;
            }
        }
    } else {
        fp->clust = 0;
    }
    // Growing a writable file: the gap reads back as zeros.
    static const BYTE kZeros[kSectorSize] = {};
    while(grow_to > fp->fptr) {
        FSIZE_t gap = grow_to - fp->fptr;
        UINT n = gap > kSectorSize ? kSectorSize : static_cast<UINT>(gap);
        UINT bw;
        if((res = f_write(fp, kZeros, n, &bw)) != FR_OK) return res;
        if(bw < n) break; // volume full: the position shows how far it got
    }
    return FR_OK;
}

FRESULT f_truncate(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if(res != FR_OK) return res;
    if(fp->err) return static_cast<FRESULT>(fp->err);
    if(!(fp->flag & FA_WRITE)) return FR_DENIED;
    if(fp->fptr >= fp->obj.objsize) return FR_OK;
    if(fp->fptr == 0) {
        res = remove_chain(&fp->obj, fp->obj.sclust, 0);
        fp->obj.sclust = 0;
    } else {
        if(is_exfat(fs) && fp->obj.stat == 2) res = fill_fat_chain(&fp->obj);
        DWORD ncl = res == FR_OK ? next_cluster(&fp->obj, fp->clust) : kBroken;
        if(res == FR_OK) {
            if(ncl == kDiskErr)
                res = FR_DISK_ERR;
            else if(ncl == kBroken)
                res = FR_INT_ERR;
            else if(ncl != kChainEnd)
                res = remove_chain(&fp->obj, ncl, fp->clust);
        }
    }
    fp->obj.objsize = fp->fptr;
    fp->flag |= FA_MODIFIED;
    if(res == FR_OK && (fp->flag & FA_DIRTY)) res = flush_buffer(fp);
    if(res != FR_OK) return file_abort(fp, res);
    return FR_OK;
}

FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if(!dp) return FR_INVALID_OBJECT;
    dp->obj.fs = nullptr;
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, false);
    if(res != FR_OK) return res;
    dp->obj.fs = fs;
    dp->obj.id = fs->id;
    res = follow_path(dp, path);
    if(res == FR_OK && !(dp->fn[NSFLAG] & NS_NONAME)) {
        FFOBJID sub;
        object_from_entry(dp, &sub);
        if(!(sub.attr & AM_DIR)) {
            res = FR_NO_PATH;
        } else if(!is_exfat(fs) && sub.sclust == 0) {
            set_root(dp);
        } else {
            dp->obj = sub;
        }
    }
    if(res == FR_OK) {
        dp->obj.id = fs->id;
        res = dir_sdi(dp, 0);
    }
    if(res == FR_NO_FILE) res = FR_NO_PATH;
    if(res != FR_OK) dp->obj.fs = nullptr;
    return res;
}

FRESULT f_closedir(DIR* dp) {
    FRESULT res = validate(&dp->obj, nullptr);
    if(res == FR_OK) dp->obj.fs = nullptr;
    return res;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    FRESULT res = validate(&dp->obj, nullptr);
    if(res != FR_OK) return res;
    if(!fno) return dir_sdi(dp, 0);
    res = dir_read(dp, false);
    if(res == FR_NO_FILE) {
        fno->fname[0] = 0;
        fno->altname[0] = 0;
        dp->sect = 0;
        return FR_OK;
    }
    if(res != FR_OK) return res;
    fill_fileinfo(dp, fno);
    res = dir_next(dp, false);
    return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    DIR dj;
    FRESULT res = locate(path, false, &dj);
    if(res != FR_OK) return res;
    if(dj.fn[NSFLAG] & NS_NONAME) return FR_INVALID_NAME;
    if(fno) fill_fileinfo(&dj, fno);
    return FR_OK;
}

FRESULT f_unlink(const TCHAR* path) {
    DIR dj;
    FRESULT res = locate(path, true, &dj);
    if(res != FR_OK) return res;
    FATFS* fs = dj.obj.fs;
    if(dj.fn[NSFLAG] & NS_NONAME) return FR_INVALID_NAME;
    FFOBJID obj;
    object_from_entry(&dj, &obj);
    if(obj.attr & AM_RDO) return FR_DENIED;
    if(obj.attr & AM_DIR) {
        if(obj.sclust == 0 && !is_exfat(fs)) return FR_INT_ERR;
        DIR sdj{};
        sdj.obj = obj;
        sdj.obj.id = fs->id;
        DWORD keep_blk = dj.blk_ofs;
        res = dir_sdi(&sdj, 0);
        if(res == FR_OK) {
            res = obj.sclust ? dir_read(&sdj, false) : FR_NO_FILE;
            if(res == FR_OK) return FR_DENIED; // not empty
            if(res != FR_NO_FILE) return res;
        } else if(obj.sclust) {
            return res;
        }
        // The scan may have replaced the shared buffers: find the entry again.
        dj.blk_ofs = keep_blk;
        if(is_exfat(fs)) {
            DIR again{};
            if((res = load_obj_xdir(&again, &obj)) != FR_OK) return res;
            dj = again;
        }
    }
    res = dir_remove(&dj);
    if(res == FR_OK && obj.sclust) res = remove_chain(&obj, obj.sclust, 0);
    if(res == FR_OK) res = sync_fs(fs);
    return res;
}

FRESULT f_mkdir(const TCHAR* path) {
    DIR dj;
    FRESULT res = locate(path, true, &dj);
    if(res == FR_OK) return FR_EXIST;
    if(res != FR_NO_FILE) return res;
    FATFS* fs = dj.obj.fs;
    FFOBJID sobj{};
    sobj.fs = fs;
    DWORD dcl = create_chain(&sobj, 0);
    if(dcl == 0) return FR_DENIED;
    if(!is_cluster(fs, dcl)) return chain_error(dcl);
    sobj.sclust = dcl;
    res = zero_cluster(fs, dcl);
    if(res == FR_OK && !is_exfat(fs)) {
        // "." and ".." in the first sector.
        if((res = move_window(fs, clst2sect(fs, dcl))) == FR_OK) {
            BYTE* d = fs->win;
            memset(d, ' ', 11);
            d[0] = '.';
            d[DIR_Attr] = AM_DIR;
            set_fixed_times_fat(d);
            set_entry_cluster(fs, d, dcl);
            memcpy(d + kDirEntry, d, kDirEntry);
            d[kDirEntry + 1] = '.';
            DWORD pcl = dj.obj.sclust;
            if(fs->fs_type == FS_FAT32 && pcl == fs->dirbase) pcl = 0;
            set_entry_cluster(fs, d + kDirEntry, pcl);
            fs->wflag = 1;
        }
    }
    if(res == FR_OK) res = dir_register(&dj);
    if(res == FR_OK) {
        const FFOBJID& parent = dj.obj;
        if(is_exfat(fs)) {
            sobj.objsize = cluster_bytes(fs);
            sobj.c_scl = parent.sclust;
            sobj.c_size = (static_cast<DWORD>(parent.objsize) & 0xFFFFFF00) | parent.stat;
            sobj.c_ofs = dj.blk_ofs;
            DIR pd{};
            if((res = load_obj_xdir(&pd, &sobj)) == FR_OK) {
                g_xdir[XDIR_Attr] = AM_DIR;
                xdir_set_object(&sobj);
                res = store_xdir(&pd);
            }
        } else if((res = load_entry(&dj)) == FR_OK) {
            dj.dir[DIR_Attr] = AM_DIR;
            set_entry_cluster(fs, dj.dir, dcl);
            fs->wflag = 1;
        }
    }
    if(res != FR_OK) {
        remove_chain(&sobj, dcl, 0);
        sync_fs(fs);
        return res;
    }
    return sync_fs(fs);
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, false);
    if(res != FR_OK) return res;
    if(fatfs) *fatfs = fs;
    if(fs->free_clst > fs->n_fatent - 2 && (res = count_free(fs)) != FR_OK) return res;
    if(nclst) *nclst = fs->free_clst;
    return FR_OK;
}

namespace {

constexpr UINT kLabelMax = 11;

// Looks for the volume label entry of the root; FR_NO_FILE when there is none.
FRESULT find_label(DIR* dj) {
    set_root(dj);
    FRESULT res = dir_sdi(dj, 0);
    if(res == FR_OK) res = dir_read(dj, true);
    return res;
}

} // namespace

FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, false);
    if(res != FR_OK) return res;
    if(label) {
        label[0] = 0;
        DIR dj{};
        dj.obj.fs = fs;
        res = find_label(&dj);
        if(res == FR_OK) {
            UINT o = 0;
            if(is_exfat(fs)) {
                UINT n = dj.dir[1] > kLabelMax ? kLabelMax : dj.dir[1];
                WCHAR w[kLabelMax];
                for(UINT i = 0; i < n; i++) w[i] = ld16(dj.dir + 2 + i * 2);
                utf16_to_utf8(w, n, label, kLabelMax * 3 + 1);
            } else {
                for(UINT i = 0; i < kLabelMax; i++) {
                    BYTE c = dj.dir[i];
                    if(i == 0 && c == 0x05) c = DDEM;
                    o += utf8_encode(oem_to_uni(c), label + o, kLabelMax * 3 - o);
                }
                while(o && label[o - 1] == ' ') o--;
                label[o] = 0;
            }
        } else if(res == FR_NO_FILE) {
            res = FR_OK;
        }
        if(res != FR_OK) return res;
    }
    if(vsn) {
        if((res = move_window(fs, fs->volbase)) != FR_OK) return res;
        UINT ofs = is_exfat(fs) ? 100 : fs->fs_type == FS_FAT32 ? 67 : 39;
        *vsn = ld32(fs->win + ofs);
    }
    return FR_OK;
}

FRESULT f_setlabel(const TCHAR* label) {
    FATFS* fs;
    FRESULT res = mount_volume(&label, &fs, true);
    if(res != FR_OK) return res;
    g_index.fs = nullptr; // the root's entries change outside dir_register
    // The new label: up to 11 characters, OEM upper case for FAT, UTF-16 for exFAT.
    BYTE oem[kLabelMax];
    WCHAR wide[kLabelMax];
    memset(oem, ' ', sizeof oem);
    UINT n = 0;
    bool fat = !is_exfat(fs);
    const char* bad = fat ? "\"*+,.:;<=>?[]|\x7F" : "\"*:<>?|\x7F";
    for(const TCHAR* p = label; static_cast<BYTE>(*p) >= ' ';) {
        DWORD c = utf8_decode(&p);
        if(c == 0xFFFFFFFF || c == '/' || c == '\\' || (c < 0x80 && strchr(bad, static_cast<int>(c))))
            return FR_INVALID_NAME;
        if(n >= kLabelMax || c >= 0x10000) return FR_INVALID_NAME;
        if(fat) {
            BYTE b = uni_to_oem(wtoupper(c));
            if(!b) return FR_INVALID_NAME;
            oem[n++] = oem_upper(b);
        } else {
            wide[n++] = static_cast<WCHAR>(c);
        }
    }
    if(fat) {
        while(n && oem[n - 1] == ' ') n--;
        if(n && oem[0] == DDEM) oem[0] = 0x05;
    } else {
        while(n && wide[n - 1] == ' ') n--;
    }

    DIR dj{};
    dj.obj.fs = fs;
    res = find_label(&dj);
    if(res == FR_NO_FILE && n) {
        res = dir_alloc(&dj, 1);
        if(res == FR_OK && (res = load_entry(&dj)) == FR_OK) memset(dj.dir, 0, kDirEntry);
    } else if(res == FR_NO_FILE) {
        res = FR_OK; // no label to remove
        dj.sect = 0;
    }
    if(res != FR_OK) return res;
    if(dj.sect) {
        if((res = load_entry(&dj)) != FR_OK) return res;
        BYTE* d = dj.dir;
        if(fat) {
            if(n) {
                memcpy(d, oem, kLabelMax);
                d[DIR_Attr] = AM_VOL;
                set_fixed_times_fat(d);
            } else {
                d[0] = DDEM;
            }
        } else {
            memset(d, 0, kDirEntry);
            d[0] = ET_VLABEL;
            d[1] = static_cast<BYTE>(n);
            for(UINT i = 0; i < n; i++) st16(d + 2 + i * 2, wide[i]);
        }
        fs->wflag = 1;
    }
    if(fat) {
        // The boot sector (and the FAT32 backup) carry the label too.
        BYTE text[kLabelMax];
        if(n)
            memcpy(text, oem, kLabelMax);
        else
            memcpy(text, "NO NAME    ", kLabelMax);
        UINT ofs = fs->fs_type == FS_FAT32 ? 71 : 43;
        if((res = move_window(fs, fs->volbase)) != FR_OK) return res;
        DWORD backup = fs->fs_type == FS_FAT32 ? ld16(fs->win + 50) : 0;
        if(fs->win[ofs - 5] == 0x29) {
            memcpy(fs->win + ofs, text, kLabelMax);
            fs->wflag = 1;
            if(backup && backup < fs->fatbase - fs->volbase) {
                if((res = move_window(fs, fs->volbase + backup)) != FR_OK) return res;
                if(fs->win[ofs - 5] == 0x29) {
                    memcpy(fs->win + ofs, text, kLabelMax);
                    fs->wflag = 1;
                }
            }
        }
    }
    return sync_fs(fs);
}
