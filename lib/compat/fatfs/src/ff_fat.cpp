// The FAT and the exFAT allocation bitmap: following, growing and freeing cluster
// chains, and the free-space count. Every chain walk is bounded, so a damaged
// image ends in an error code.
#include "ff_core.h"

namespace ff {

// Raw FAT entry of a cluster inside the volume.
static FRESULT read_fat(FATFS* fs, DWORD clst, DWORD* val) {
    // Clusters 0 and 1 have no data and n_fatent is one past the last cluster, so any number
    // outside 2..n_fatent-1 is refused before any sector is read.
    if(clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    switch(fs->fs_type) {
    case FS_FAT12: {
        // A FAT12 entry takes a byte and a half, so its byte offset is clst * 1.5. For example,
        // cluster 5 starts at byte 7; being odd, its value is the top 12 bits of bytes 7 and 8.
        // Cluster 4 starts at byte 6 and takes the low 12 bits.
        UINT bc = clst + clst / 2;
        // The two bytes can fall in different sectors (byte offset kSectorSize-1 and the next
        // one), so the window is moved once for each byte.
        if((res = move_fat_window(fs, fs->fatbase + bc / kSectorSize)) != FR_OK) return res;
        UINT lo = fs->fatwin[bc % kSectorSize];
        bc++;
        if((res = move_fat_window(fs, fs->fatbase + bc / kSectorSize)) != FR_OK) return res;
        UINT v = lo | (fs->fatwin[bc % kSectorSize] << 8);
        *val = (clst & 1) ? (v >> 4) : (v & 0xFFF);
        return FR_OK;
    }
    case FS_FAT16:
        // A FAT16 entry is two bytes, so one sector holds kSectorSize/2 entries. The window sector
        // and the offset within it both come from clst.
        if((res = move_fat_window(fs, fs->fatbase + clst / (kSectorSize / 2))) != FR_OK) return res;
        *val = ld16(fs->fatwin + clst * 2 % kSectorSize);
        return FR_OK;
    default:
        if((res = move_fat_window(fs, fs->fatbase + clst / (kSectorSize / 4))) != FR_OK) return res;
        *val = ld32(fs->fatwin + clst * 4 % kSectorSize);
        // FAT32 entries use only their low 28 bits. exFAT, the default case, keeps all 32.
        if(fs->fs_type == FS_FAT32) *val &= 0x0FFFFFFF;
        return FR_OK;
    }
}

// Mirrors read_fat's layout per FAT type. Each case marks the FAT window changed through fatflag.
static FRESULT write_fat(FATFS* fs, DWORD clst, DWORD val) {
    if(clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    switch(fs->fs_type) {
    case FS_FAT12: {
        UINT bc = clst + clst / 2;
        if((res = move_fat_window(fs, fs->fatbase + bc / kSectorSize)) != FR_OK) return res;
        BYTE* p = fs->fatwin + bc % kSectorSize;
        *p = (clst & 1) ? static_cast<BYTE>((*p & 0x0F) | ((val << 4) & 0xF0)) : static_cast<BYTE>(val);
        // Set before the window moves, so the first byte's change is marked even when the second
        // byte lies in the next sector.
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
        // The top 4 bits of a FAT32 entry are carried over from the stored value, and only the
        // 28-bit link is replaced.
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

static DWORD end_of_chain_mark(const FATFS* fs) {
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

// Values from the eighth-highest up to the mask all count as an end of chain, not just the value
// end_of_chain_mark writes.
static bool is_end_mark(const FATFS* fs, DWORD v) {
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

// The clusters the object's size covers, rounded up. For example, 5000 bytes with 4096-byte
// clusters gives 2, and size 0 gives 0.
static DWORD contiguous_count(const FFOBJID* obj) {
    DWORD bcs = cluster_bytes(obj->fs);
    return static_cast<DWORD>((obj->objsize + bcs - 1) / bcs);
}

// Next cluster of an object's chain: a cluster number, kChainEnd, kBroken or kDiskErr.
DWORD next_cluster(FFOBJID* obj, DWORD clst) {
    FATFS* fs = obj->fs;
    if(clst < 2 || clst >= fs->n_fatent) return kBroken;
    // stat 2 is an exFAT run with no FAT links, so the next cluster is clst+1 until the count runs
    // out. For example, with sclust 100 and 3 clusters, 100 gives 101, 101 gives 102, and 102
    // gives kChainEnd.
    if(is_exfat(fs) && obj->stat == 2) {
        DWORD n = contiguous_count(obj);
        return (clst - obj->sclust + 1 < n) ? clst + 1 : kChainEnd;
    }
    DWORD v;
    FRESULT res = read_fat(fs, clst, &v);
    // Only a disk failure stays distinct. Any other read_fat error is reported as a broken chain.
    if(res != FR_OK) return res == FR_DISK_ERR ? kDiskErr : kBroken;
    if(is_end_mark(fs, v)) return kChainEnd;
    // A link pointing outside the cluster range cannot be followed, so it is reported as broken
    // instead of being returned.
    if(v < 2 || v >= fs->n_fatent) return kBroken;
    return v;
}

// Turns the sentinel of next_cluster or create_chain into an FRESULT. Every sentinel except
// kDiskErr becomes FR_INT_ERR.
FRESULT chain_error(DWORD v) {
    return v == kDiskErr ? FR_DISK_ERR : FR_INT_ERR;
}
bool is_cluster(const FATFS* fs, DWORD v) {
    return v >= 2 && v < fs->n_fatent;
}

// Sets or clears ncl bits of the exFAT allocation bitmap from clst.
static FRESULT change_bitmap(FATFS* fs, DWORD clst, DWORD ncl, bool set) {
    // Bit 0 of the bitmap stands for cluster 2.
    clst -= 2;
    while(ncl--) {
        // One sector holds kSectorSize*8 bits. The window is asked for on every bit but only
        // changes sector when the run crosses one.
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
static DWORD cluster_is_free(FATFS* fs, DWORD clst) {
    if(is_exfat(fs)) {
        DWORD i = clst - 2;
        if(move_fat_window(fs, fs->bitbase + i / (kSectorSize * 8)) != FR_OK) return kDiskErr;
        // A set bit means the cluster is allocated, so it yields 0 (not free).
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
        // The last cluster gets the exFAT end mark. With a size of 0 nothing is written, and the
        // object still leaves contiguous mode.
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
        // A new chain starts its search after the last cluster given out. An invalid hint becomes
        // 1, so the first cluster tried is 2.
        scl = fs->last_clst;
        if(scl < 2 || scl >= fs->n_fatent) scl = 1;
    } else {
        DWORD cs = next_cluster(obj, clst);
        // An existing link, kBroken or kDiskErr is passed straight back. Only at the end of the
        // chain is a new cluster allocated.
        if(cs != kChainEnd) return cs; // a cluster, kBroken or kDiskErr
        scl = clst;
    }
    // 0 means the count is known to be zero. An unknown count (0xFFFFFFFF) still lets the search
    // run.
    if(fs->free_clst == 0) return 0;
    DWORD ncl = scl;
    for(DWORD n = 0;; n++) {
        // At most n_fatent-2 candidates are tried, one per data cluster, wrapping from the top to
        // 2. For example, with n_fatent 10 and scl 9, the first candidate 10 wraps to 2.
        if(n >= fs->n_fatent - 2) return 0;
        ncl++;
        if(ncl >= fs->n_fatent) ncl = 2;
        DWORD f = cluster_is_free(fs, ncl);
        if(f == kDiskErr) return kDiskErr;
        if(f) break;
    }
    FRESULT res = FR_OK;
    if(is_exfat(fs)) {
        // The new cluster need not follow the run, so a contiguous object gets its FAT links
        // written before it is extended through the FAT.
        if(clst && obj->stat == 2) res = fill_fat_chain(obj);
        if(res == FR_OK) res = change_bitmap(fs, ncl, 1, true);
    }
    // The new cluster is marked as an end before clst is linked to it, so the chain never points
    // at an entry still holding free or stale data.
    if(res == FR_OK) res = write_fat(fs, ncl, end_of_chain_mark(fs));
    if(res == FR_OK && clst) res = write_fat(fs, clst, ncl);
    if(res != FR_OK) return res == FR_DISK_ERR ? kDiskErr : kBroken;
    if(is_exfat(fs)) obj->stat = 0;
    fs->last_clst = ncl;
    // An unknown count stays unknown.
    if(fs->free_clst != 0xFFFFFFFF && fs->free_clst > 0) fs->free_clst--;
    fs->fsi_flag = 1;
    return ncl;
}

static void released(FATFS* fs, DWORD n) {
    if(fs->free_clst != 0xFFFFFFFF) fs->free_clst += n;
    // A count above the number of data clusters cannot be right, so it becomes unknown and will be
    // recounted.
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
        // Frees clst through end-1. For example, with sclust 100, 3 clusters and clst 101,
        // clusters 101 and 102 are freed.
        if((res = change_bitmap(fs, clst, end - clst, false)) != FR_OK) return res;
        released(fs, end - clst);
        // With pclst given, the shorter run stays contiguous. Freeing from the start returns the
        // object to FAT mode.
        if(pclst == 0) obj->stat = 0;
        return FR_OK;
    }
    // The chain is cut at pclst before anything is freed.
    if(pclst && (res = write_fat(fs, pclst, end_of_chain_mark(fs))) != FR_OK) return res;
    // At most n_fatent steps, so a chain that loops ends in FR_INT_ERR instead of running forever.
    for(DWORD n = 0; n < fs->n_fatent; n++) {
        // The link is read before the entry is cleared, since clearing it erases the link.
        DWORD nxt = next_cluster(obj, clst);
        if(nxt == kDiskErr) return FR_DISK_ERR;
        if((res = write_fat(fs, clst, 0)) != FR_OK) return res;
        if(is_exfat(fs) && (res = change_bitmap(fs, clst, 1, false)) != FR_OK) return res;
        released(fs, 1);
        if(nxt == kChainEnd) return FR_OK;
        // The cluster holding the broken link has already been freed. Only what follows it is
        // left.
        if(nxt == kBroken) return FR_INT_ERR;
        clst = nxt;
    }
    return FR_INT_ERR;
}

FRESULT zero_cluster(FATFS* fs, DWORD clst) {
    // win is reused as the zero buffer, so its pending contents are written first.
    FRESULT res = sync_window(fs);
    if(res != FR_OK) return res;
    LBA_t sect = clst2sect(fs, clst);
    if(!sect) return FR_INT_ERR;
    memset(fs->win, 0, sizeof fs->win);
    for(UINT i = 0; i < fs->csize; i++) {
        if((res = write_sectors(fs, fs->win, sect + i, 1)) != FR_OK) return res;
    }
    // The window now holds zeros matching the last sector written, so it is recorded as that
    // sector.
    fs->winsect = sect + fs->csize - 1;
    // If the FAT window holds one of the sectors just zeroed, it is dropped so that sector is read
    // again.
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
            // Whole bytes are counted with popcount. Near the end, bits are counted one by one so
            // bits past total are skipped. For example, with total 10, byte 0 is counted whole,
            // then bits 8 and 9 singly.
            if(i % 8 == 0 && total - i >= 8) {
                n += 8 - static_cast<DWORD>(__builtin_popcount(*p));
                i += 8;
            } else {
                n += ((*p >> (i % 8)) & 1) ? 0 : 1;
                i++;
            }
        }
    } else if(fs->fs_type == FS_FAT12) {
        // FAT12 entries can straddle sectors, so each one is read through read_fat.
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
            // Reads entries from the loaded sector until c reaches the next sector boundary or the
            // end of the FAT.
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
        // An unknown free count is counted before it is stored.
        if(fs->free_clst == 0xFFFFFFFF && (res = count_free(fs)) != FR_OK) return res;
        // Every byte is rewritten: the old sector need not be read.
        if(fs->fatsect == fs->fsisect) fs->fatsect = kNoSector;
        fs->winsect = fs->fsisect;
        memset(fs->win, 0, sizeof fs->win);
        // Fixed signatures of the FAT32 FSInfo layout. The free count goes at 488 and the
        // next-free hint at 492.
        st32(fs->win + 0, 0x41615252);
        st32(fs->win + 484, 0x61417272);
        st32(fs->win + 488, fs->free_clst);
        st32(fs->win + 492, fs->last_clst);
        st32(fs->win + 508, 0xAA550000);
        fs->wflag = 1;
        if((res = sync_window(fs)) != FR_OK) return res;
    }
    // Cleared on every successful path. On FAT12, FAT16 and exFAT there is nothing to write.
    fs->fsi_flag = 0;
    return disk_ioctl(fs->pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

} // namespace ff
