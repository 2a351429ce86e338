// Formatting (FAT12/16/32, exFAT) and MBR partitioning.
#include "ff_internal.h"

using namespace ff;

namespace {

constexpr BYTE kTypeFat12 = 0x01, kTypeFat16Small = 0x04, kTypeFat16 = 0x06, kTypeFat32 = 0x0C, kTypeExfat = 0x07;
constexpr UINT kMbrTable = 446;

// Rounds v up to the next multiple of align, and leaves v unchanged for align 0 or 1. Example: v
// 2049 with align 2048 gives (2049 + 2047) / 2048 * 2048 = 4096.
QWORD align_up(QWORD v, DWORD align) {
    return align > 1 ? (v + align - 1) / align * align : v;
}

// A run of sectors written through the caller's work buffer.
class Writer {
public:
    // The caller's buffer holds len / 512 whole sectors, which is the batch size of zero(). f_mkfs
    // rejects a len below one sector before it builds a Writer, and f_fdisk passes exactly one
    // sector.
    Writer(BYTE pdrv, BYTE* buf, UINT len) : pdrv_(pdrv), buf_(buf), sectors_(len / kSectorSize) {}
    // Every operation uses the start of the one shared buffer, so a sector staged here is lost on
    // the next zero() or read().
    BYTE* sector() { return buf_; }
    FRESULT put(LBA_t sect) { return disk_write(pdrv_, buf_, sect, 1) == RES_OK ? FR_OK : FR_DISK_ERR; }
    // Clears the whole buffer once, then writes it in batches of up to sectors_ sectors. Example:
    // count 10 with a 4-sector buffer writes 4, 4 and then 2 sectors. Callers therefore build a
    // sector only after any zero() they need.
    FRESULT zero(LBA_t sect, LBA_t count) {
        memset(buf_, 0, sectors_ * kSectorSize);
        while(count) {
            UINT n = count > sectors_ ? sectors_ : static_cast<UINT>(count);
            if(disk_write(pdrv_, buf_, sect, n) != RES_OK) return FR_DISK_ERR;
            sect += n;
            count -= n;
        }
        return FR_OK;
    }
    FRESULT read(LBA_t sect) { return disk_read(pdrv_, buf_, sect, 1) == RES_OK ? FR_OK : FR_DISK_ERR; }

private:
    BYTE pdrv_;
    BYTE* buf_;
    UINT sectors_;
};

// An entry of size 0 is skipped by write_mbr, so its table slot stays all zero.
struct PartEntry {
    LBA_t start;
    LBA_t size;
    BYTE type;
};

// Encodes a cylinder/head/sector address for 255 heads and 63 sectors per track. Example: lba
// 16065 gives cyl 1, head 0, sec 1, stored as 0x00, 0x01, 0x01. Bits 8 and 9 of the cylinder land
// in the top two bits of p[1]. Past cylinder 1023 a fixed maximum triple is written instead.
void chs(BYTE* p, LBA_t lba) {
    constexpr DWORD kHeads = 255, kSectors = 63;
    DWORD cyl = lba / (kHeads * kSectors);
    if(cyl > 1023) {
        p[0] = 0xFE;
        p[1] = 0xFF;
        p[2] = 0xFF;
        return;
    }
    DWORD head = (lba / kSectors) % kHeads, sec = lba % kSectors + 1;
    p[0] = static_cast<BYTE>(head);
    p[1] = static_cast<BYTE>(((cyl >> 2) & 0xC0) | sec);
    p[2] = static_cast<BYTE>(cyl);
}

// Rebuilds sector 0 from scratch, including zeroed boot code. Entry i always goes to slot i at
// offset 446 + 16 * i, so a skipped entry keeps its slot. Callers pass at most 4 entries.
FRESULT write_mbr(Writer& w, const PartEntry* parts, UINT n) {
    BYTE* b = w.sector();
    memset(b, 0, kSectorSize);
    for(UINT i = 0; i < n; i++) {
        if(!parts[i].size) continue;
        BYTE* e = b + kMbrTable + i * 16;
        chs(e + 1, parts[i].start);
        e[4] = parts[i].type;
        chs(e + 5, parts[i].start + parts[i].size - 1);
        st32(e + 8, parts[i].start);
        st32(e + 12, parts[i].size);
    }
    st16(b + 510, 0xAA55);
    return w.put(0);
}

// Drives of at least 0x20000 sectors start partitions on 2048-sector boundaries. Smaller drives
// start them on 64-sector boundaries.
DWORD partition_alignment(LBA_t sz_drv) {
    return sz_drv >= 0x20000 ? 2048 : 64;
}

// FAT16 volumes below 0x10000 sectors get the small FAT16 code. Any format other than FAT12/16/32
// is given the exFAT code.
BYTE partition_type(BYTE fmt, LBA_t sz_vol) {
    switch(fmt) {
    case FS_FAT12:
        return kTypeFat12;
    case FS_FAT16:
        return sz_vol < 0x10000 ? kTypeFat16Small : kTypeFat16;
    case FS_FAT32:
        return kTypeFat32;
    default:
        return kTypeExfat;
    }
}

// ---------------------------------------------------------------------------------
// FAT12/16/32

struct FatLayout {
    BYTE fmt;
    // Sectors per cluster.
    DWORD au;
    // Reserved sectors, padded so that the data region starts on the alignment boundary.
    DWORD rsvd;
    // Sectors per FAT copy.
    DWORD fsize;
    // Sectors of the fixed root directory; 0 for FAT32.
    DWORD root_secs;
    DWORD n_clst;
    // Sectors the volume spans, counted from its first sector. This is sz_vol unless choose_fat
    // shortens a FAT12 volume.
    LBA_t tsect;
};

// FAT12 entries take 1.5 bytes each, rounded up. Example: 5 entries need (15 + 1) / 2 = 8 bytes.
QWORD fat_bytes(BYTE fmt, QWORD entries) {
    return fmt == FS_FAT32 ? entries * 4 : fmt == FS_FAT16 ? entries * 2 : (entries * 3 + 1) / 2;
}

// The FAT size depends on the cluster count, which in turn depends on the FAT size, so this
// iterates from a 1-sector FAT until the needed size fits. Example: FAT16 with sz_vol 100000, au
// 4, one FAT, 32 root sectors and no alignment. First pass: system area 34, giving 24991 clusters
// and a 98-sector FAT. Second pass: system area 131, giving 24967 clusters, which still need 98
// sectors, so it is done.
bool fat_layout(BYTE fmt, LBA_t b_vol, LBA_t sz_vol, DWORD au, DWORD n_fat, DWORD n_root, DWORD align, FatLayout* l) {
    l->fmt = fmt;
    l->au = au;
    // Each entry is 32 bytes, so 512 entries take 32 sectors. f_mkfs keeps n_root a multiple of
    // 16, so the division is exact.
    l->root_secs = fmt == FS_FAT32 ? 0 : n_root * 32 / kSectorSize;
    l->fsize = 1;
    l->tsect = sz_vol;
    for(int iter = 0; iter < 16; iter++) {
        DWORD base_rsvd = fmt == FS_FAT32 ? 32 : 1;
        LBA_t data = b_vol + base_rsvd + n_fat * l->fsize + l->root_secs;
        l->rsvd = base_rsvd + static_cast<DWORD>(align_up(data, align) - data);
        QWORD sysect = static_cast<QWORD>(l->rsvd) + static_cast<QWORD>(n_fat) * l->fsize + l->root_secs;
        // Fails when the system area leaves no room for even one cluster.
        if(sysect + au > sz_vol) return false;
        l->n_clst = static_cast<DWORD>((sz_vol - sysect) / au);
        QWORD need = (fat_bytes(fmt, static_cast<QWORD>(l->n_clst) + 2) + kSectorSize - 1) / kSectorSize;
        if(need <= l->fsize) return true;
        l->fsize = static_cast<DWORD>(need);
    }
    return false;
}

DWORD fat32_auto_au(LBA_t sz_vol) {
    if(sz_vol <= 0x1000000) return 8;  // up to 8 GiB: 4 KiB
    if(sz_vol <= 0x2000000) return 16; // up to 16 GiB: 8 KiB
    if(sz_vol <= 0x4000000) return 32; // up to 32 GiB: 16 KiB
    return 64;
}

// Chooses the FAT type and cluster size; false when the volume cannot hold the request.
bool choose_fat(BYTE fsopt, bool want32, LBA_t b_vol, LBA_t sz_vol, DWORD au_req, DWORD n_fat, DWORD n_root,
                DWORD align, FatLayout* l) {
    // Two attempts allow one switch between FAT32 and FAT12/16, and only when fsopt permits the
    // other family. Without an explicit size, FAT32 halves the cluster size from the automatic one
    // until the count is in the FAT32 range. FAT12/16 instead doubles from 1 sector until the
    // count fits.
    for(int attempt = 0; attempt < 2; attempt++) {
        if(want32) {
            DWORD au = au_req ? au_req : fat32_auto_au(sz_vol);
            for(;;) {
                if(fat_layout(FS_FAT32, b_vol, sz_vol, au, n_fat, n_root, align, l) && l->n_clst >= 65525 &&
                   l->n_clst <= 0x0FFFFFF5) {
                    return true;
                }
                // An explicit cluster size is the only one tried, and 1 sector is the smallest
                // possible.
                if(au_req || au == 1) break;
                au /= 2;
            }
            if(!(fsopt & FM_FAT)) return false;
            want32 = false;
            continue;
        }
        DWORD au = au_req ? au_req : 1;
        for(;;) {
            // A failed layout here ends the whole choice, even when FAT32 is allowed.
            if(!fat_layout(FS_FAT16, b_vol, sz_vol, au, n_fat, n_root, align, l)) return false;
            if(l->n_clst <= 65524) break;
            // The count stays above 65524 at the largest cluster size allowed; a zero count marks
            // that FAT16 cannot hold the volume.
            if(au_req || au >= 128) {
                l->n_clst = 0;
                break;
            }
            au *= 2;
        }
        if(l->n_clst == 0) {
            if(!(fsopt & FM_FAT32)) return false;
            want32 = true;
            continue;
        }
        // Small enough for FAT12: the layout is redone with 12-bit entries. The smaller FAT can
        // free room for a few more clusters.
        if(l->n_clst <= 4084) {
            if(!fat_layout(FS_FAT12, b_vol, sz_vol, au, n_fat, n_root, align, l)) return false;
            if(l->n_clst > 4084) {
                // The smaller FAT frees room for more clusters than FAT12 allows: leave the tail unused.
                l->n_clst = 4084;
                // Example: 1 reserved sector, one 12-sector FAT, 32 root sectors and au 1 give
                // 4129 sectors. That is written as the volume size and used as the partition size.
                l->tsect = l->rsvd + n_fat * l->fsize + l->root_secs + static_cast<LBA_t>(4084) * au;
            }
        }
        return l->n_clst >= 1;
    }
    return false;
}

// Zeroes the reserved area, then writes the boot sector. For FAT32 it also writes the backup at +6
// and the information sector at +1 and +7. It then writes each FAT and finally zeroes the root:
// the fixed area for FAT12/16, or cluster 2 for FAT32.
FRESULT format_fat(Writer& w, const FatLayout& l, LBA_t b_vol, DWORD n_fat, DWORD n_root, DWORD vsn) {
    const bool f32 = l.fmt == FS_FAT32;
    FRESULT res = w.zero(b_vol, l.rsvd);
    if(res != FR_OK) return res;
    // Boot sector.
    BYTE* b = w.sector();
    memset(b, 0, kSectorSize);
    b[0] = 0xEB;
    // The short jump lands at b[1] + 2: 0x58 + 2 = 90 for FAT32 and 0x3C + 2 = 62 otherwise. Those
    // are the offsets where `code` places the spin loop.
    b[1] = f32 ? 0x58 : 0x3C;
    b[2] = 0x90;
    memcpy(b + 3, "MSDOS5.0", 8);
    st16(b + 11, kSectorSize);
    b[13] = static_cast<BYTE>(l.au);
    st16(b + 14, static_cast<WORD>(l.rsvd));
    b[16] = static_cast<BYTE>(n_fat);
    st16(b + 17, static_cast<WORD>(f32 ? 0 : n_root));
    // The 16-bit count is used only for FAT12/16 volumes below 0x10000 sectors. Otherwise it stays
    // 0, which mount_fat reads as a pointer to the 32-bit field at offset 32.
    if(l.tsect < 0x10000 && !f32)
        st16(b + 19, static_cast<WORD>(l.tsect));
    else
        st32(b + 32, l.tsect);
    b[21] = 0xF8;
    st16(b + 24, 63);
    st16(b + 26, 255);
    // Number of sectors before the volume.
    st32(b + 28, b_vol);
    UINT code;
    if(f32) {
        st32(b + 36, l.fsize);
        // Root directory cluster 2, the cluster zeroed at the end.
        st32(b + 44, 2);
        // Sector of the information block, which is read back at mount.
        st16(b + 48, 1);
        // Sector of the boot sector backup.
        st16(b + 50, 6);
        b[64] = 0x80;
        b[66] = 0x29;
        st32(b + 67, vsn);
        memcpy(b + 71, "NO NAME    ", 11);
        memcpy(b + 82, "FAT32   ", 8);
        code = 90;
    } else {
        st16(b + 22, static_cast<WORD>(l.fsize));
        b[36] = 0x80;
        b[38] = 0x29;
        st32(b + 39, vsn);
        memcpy(b + 43, "NO NAME    ", 11);
        memcpy(b + 54, l.fmt == FS_FAT12 ? "FAT12   " : "FAT16   ", 8);
        code = 62;
    }
    b[code] = 0xEB; // no boot code: spin
    b[code + 1] = 0xFE;
    st16(b + 510, 0xAA55);
    if((res = w.put(b_vol)) != FR_OK) return res;
    if(f32) {
        if((res = w.put(b_vol + 6)) != FR_OK) return res;
        memset(b, 0, kSectorSize);
        st32(b + 0, 0x41615252);
        st32(b + 484, 0x61417272);
        // Free count n_clst - 1 because the root takes cluster 2, with 2 as the last-allocated
        // hint. mount_fat reads both fields.
        st32(b + 488, l.n_clst - 1);
        st32(b + 492, 2);
        st32(b + 508, 0xAA550000);
        if((res = w.put(b_vol + 1)) != FR_OK) return res;
        if((res = w.put(b_vol + 7)) != FR_OK) return res;
    }
    // FATs and the root directory.
    LBA_t sect = b_vol + l.rsvd;
    // Each copy is zeroed whole, then its first sector is rewritten with the reserved entries,
    // plus an end mark for root cluster 2 on FAT32. zero() left the buffer all zero, so only the
    // leading bytes are set.
    for(DWORD i = 0; i < n_fat; i++) {
        if((res = w.zero(sect, l.fsize)) != FR_OK) return res;
        b = w.sector();
        if(f32) {
            st32(b + 0, 0x0FFFFFF8);
            st32(b + 4, 0x0FFFFFFF);
            st32(b + 8, 0x0FFFFFFF);
        } else if(l.fmt == FS_FAT16) {
            st32(b + 0, 0xFFFFFFF8);
        } else {
            st32(b + 0, 0x00FFFFF8);
        }
        if((res = w.put(sect)) != FR_OK) return res;
        sect += l.fsize;
    }
    // With no fixed root on FAT32, the first au sectors after the FATs are cluster 2.
    return w.zero(sect, f32 ? l.au : l.root_secs);
}

// ---------------------------------------------------------------------------------
// exFAT

DWORD exfat_auto_au(LBA_t sz_vol) {
    if(sz_vol <= 0x80000) return 8;    // up to 256 MiB: 4 KiB
    if(sz_vol <= 0x4000000) return 64; // up to 32 GiB: 32 KiB
    return 256;                        // 128 KiB
}

// Lays out two 12-sector boot regions from b_vol, then an aligned FAT, then an aligned cluster
// heap. Clusters 2 onward hold the bitmap, the up-case table and a one-cluster root. It writes the
// FAT, bitmap, up-case table and root first, and the boot regions last.
FRESULT format_exfat(Writer& w, LBA_t b_vol, LBA_t sz_vol, DWORD au, DWORD align, DWORD vsn) {
    // At least 0x800 sectors, and at most 0x10000 sectors per cluster. That cap matches the shift
    // of at most 16 that mount_exfat accepts.
    if(sz_vol < 0x800 || au > 0x10000) return FR_MKFS_ABORTED;
    // Offset from b_vol of the first aligned sector past the 32-sector start. Example: b_vol 2048
    // with align 2048 rounds 2080 up to 4096, so fat_off is 2048.
    DWORD fat_off = static_cast<DWORD>(align_up(b_vol + 32, align) - b_vol);
    DWORD n_clst = static_cast<DWORD>((sz_vol - fat_off) / au);
    DWORD fat_len = 0, heap_off = 0;
    // Four bytes per entry, plus two reserved entries. The heap start moves with the FAT length,
    // so the cluster count is recomputed until it stops changing.
    for(int iter = 0; iter < 16; iter++) {
        fat_len = static_cast<DWORD>((static_cast<QWORD>(n_clst) + 2) * 4 + kSectorSize - 1) / kSectorSize;
        heap_off = static_cast<DWORD>(align_up(b_vol + fat_off + fat_len, align) - b_vol);
        if(heap_off >= sz_vol) return FR_MKFS_ABORTED;
        DWORD n = static_cast<DWORD>((sz_vol - heap_off) / au);
        if(n == n_clst) break;
        n_clst = n;
    }
    // The converged FAT must still hold an entry for every cluster.
    if(static_cast<QWORD>(fat_len) * (kSectorSize / 4) < static_cast<QWORD>(n_clst) + 2) return FR_MKFS_ABORTED;
    if(n_clst > 0x7FFFFFFD) return FR_MKFS_ABORTED;
    const DWORD bcs = au * kSectorSize;
    const QWORD bitmap_bytes = (n_clst + 7) / 8;
    // One bit per cluster, rounded up to whole clusters.
    const DWORD nb = static_cast<DWORD>((bitmap_bytes + bcs - 1) / bcs);
    // The up-case table: one pass for its size and checksum, one to write it.
    DWORD up_bytes = 0, up_sum = 0;
    {
        UpcaseTableWriter t;
        WORD word;
        while(t.next(&word)) {
            up_sum = exfat_table_sum(up_sum, static_cast<BYTE>(word));
            up_sum = exfat_table_sum(up_sum, static_cast<BYTE>(word >> 8));
            up_bytes += 2;
        }
    }
    const DWORD nu = (up_bytes + bcs - 1) / bcs;
    // The bitmap starts at cluster 2, the up-case table follows it, and the root follows that.
    // Example: nb 1 and nu 1 give up_clst 3 and root_clst 4.
    const DWORD up_clst = 2 + nb, root_clst = 2 + nb + nu;
    const DWORD used = nb + nu + 1;
    // At least one cluster must stay free.
    if(used >= n_clst) return FR_MKFS_ABORTED;
    auto cluster_sect = [&](DWORD c) { return b_vol + heap_off + static_cast<LBA_t>(c - 2) * au; };
    BYTE* b = w.sector();
    FRESULT res;

    // FAT: media entries, then the chains of bitmap, up-case table and root.
    const DWORD chain_end = root_clst + 1;
    // Only the FAT sectors covering entries 0 to root_clst are built. Example: root_clst 4 gives 5
    // entries of 20 bytes in one sector. The rest of the FAT is zeroed after.
    const DWORD head_secs = (chain_end * 4 + kSectorSize - 1) / kSectorSize;
    for(DWORD s = 0; s < head_secs; s++) {
        memset(b, 0, kSectorSize);
        for(DWORD i = 0; i < kSectorSize / 4; i++) {
            DWORD c = s * (kSectorSize / 4) + i;
            DWORD v = 0;
            if(c == 0)
                v = 0xFFFFFFF8;
            else if(c == 1)
                v = 0xFFFFFFFF;
            else if(c < up_clst)
                v = c + 1 == up_clst ? 0xFFFFFFFF : c + 1;
            else if(c < root_clst)
                v = c + 1 == root_clst ? 0xFFFFFFFF : c + 1;
            else if(c == root_clst)
                v = 0xFFFFFFFF;
            st32(b + i * 4, v);
        }
        if((res = w.put(b_vol + fat_off + s)) != FR_OK) return res;
    }
    if((res = w.zero(b_vol + fat_off + head_secs, fat_len - head_secs)) != FR_OK) return res;

    // Allocation bitmap.
    if((res = w.zero(cluster_sect(2), static_cast<LBA_t>(nb) * au)) != FR_OK) return res;
    // Only sectors holding set bits are rewritten over the zeroed bitmap. Example: used 3 writes
    // one sector starting with 0x07, marking clusters 2 to 4.
    for(DWORD s = 0; s * kSectorSize * 8 < used; s++) {
        memset(b, 0, kSectorSize);
        for(DWORD i = 0; i < kSectorSize * 8; i++) {
            if(s * kSectorSize * 8 + i < used) b[i / 8] |= static_cast<BYTE>(1u << (i % 8));
        }
        if((res = w.put(cluster_sect(2) + s)) != FR_OK) return res;
    }

    // Up-case table.
    {
        UpcaseTableWriter t;
        WORD word;
        LBA_t sect = cluster_sect(up_clst);
        UINT o = 0;
        memset(b, 0, kSectorSize);
        // Words are packed into sectors and full sectors flushed. A partial last sector is written
        // zero-padded, and the rest of the final cluster is zeroed.
        while(t.next(&word)) {
            st16(b + o, word);
            o += 2;
            if(o == kSectorSize) {
                if((res = w.put(sect++)) != FR_OK) return res;
                memset(b, 0, kSectorSize);
                o = 0;
            }
        }
        if(o && (res = w.put(sect++)) != FR_OK) return res;
        LBA_t end = cluster_sect(up_clst) + static_cast<LBA_t>(nu) * au;
        if(end > sect && (res = w.zero(sect, end - sect)) != FR_OK) return res;
    }

    // Root directory: label (empty), bitmap and up-case entries.
    if((res = w.zero(cluster_sect(root_clst), au)) != FR_OK) return res;
    memset(b, 0, kSectorSize);
    // Three 32-byte entries: a volume label of length 0, the bitmap (first cluster 2, length in
    // bytes), and the up-case table (checksum, first cluster, length). mount_exfat reads the
    // cluster at +20 and the length at +24.
    b[0] = 0x83;
    b[32] = 0x81;
    st32(b + 32 + 20, 2);
    st64(b + 32 + 24, bitmap_bytes);
    b[64] = 0x82;
    st32(b + 64 + 4, up_sum);
    st32(b + 64 + 20, up_clst);
    st64(b + 64 + 24, up_bytes);
    if((res = w.put(cluster_sect(root_clst))) != FR_OK) return res;

    // Boot region and its backup.
    for(UINT copy = 0; copy < 2; copy++) {
        // The main region is at b_vol and the backup at b_vol + 12. Sectors 0 to 10 feed the
        // checksum, and sector 11 repeats it in every 4-byte slot.
        LBA_t base = b_vol + copy * 12;
        DWORD sum = 0;
        for(UINT i = 0; i < 11; i++) {
            memset(b, 0, kSectorSize);
            if(i == 0) {
                b[0] = 0xEB;
                b[1] = 0x76;
                b[2] = 0x90;
                memcpy(b + 3, "EXFAT   ", 8);
                st64(b + 64, b_vol);
                st64(b + 72, sz_vol);
                st32(b + 80, fat_off);
                st32(b + 84, fat_len);
                st32(b + 88, heap_off);
                st32(b + 92, n_clst);
                st32(b + 96, root_clst);
                st32(b + 100, vsn);
                st16(b + 104, 0x0100);
                // log2 of 512-byte sectors; mount_exfat requires 9.
                b[108] = 9;
                BYTE shift = 0;
                while((1u << shift) < au) shift++;
                b[109] = shift;
                b[110] = 1;
                b[111] = 0x80;
                b[112] = 0xFF;
                memset(b + 120, 0xF4, 390); // no boot code: halt
                st16(b + 510, 0xAA55);
            } else if(i <= 8) {
                st16(b + 510, 0xAA55);
            }
            sum = exfat_boot_sum(sum, b, i);
            if((res = w.put(base + i)) != FR_OK) return res;
        }
        for(UINT i = 0; i < kSectorSize; i += 4) st32(b + i, sum);
        if((res = w.put(base + 11)) != FR_OK) return res;
    }
    return FR_OK;
}

} // namespace

// Checks the drive, normalises the options, finds the volume's extent, formats it as exFAT or FAT,
// and then writes or updates the partition table.
FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len) {
    int vol = ldnumber(&path);
    if(vol < 0) return FR_INVALID_DRIVE;
    const BYTE pdrv = VolToPart[vol].pd;
    const BYTE part = VolToPart[vol].pt;
    // Volumes on this drive are marked unmounted, so their objects fail validate and remount
    // afterwards.
    invalidate_volume(vol);
    if(part == 0) {
        // The whole drive is rewritten: every volume on it goes.
        for(int v = 0; v < FF_VOLUMES; v++) {
            if(VolToPart[v].pd == pdrv) invalidate_volume(v);
        }
    }
    DSTATUS st = disk_initialize(pdrv);
    if(st & STA_NOINIT) return FR_NOT_READY;
    if(st & STA_PROTECT) return FR_WRITE_PROTECTED;
    WORD ss = 0;
    // Only 512-byte sectors are supported; a failing size query is ignored.
    if(disk_ioctl(pdrv, GET_SECTOR_SIZE, &ss) == RES_OK && ss != kSectorSize) return FR_DISK_ERR;
    if(!work || len < kSectorSize) return FR_NOT_ENOUGH_CORE;

    static const MKFS_PARM kDefault = {FM_ANY, 0, 0, 0, 0};
    if(!opt) opt = &kDefault;
    BYTE fsopt = opt->fmt & (FM_ANY | FM_SFD);
    // With no type bit given, every type is allowed.
    if(!(fsopt & FM_ANY)) fsopt |= FM_ANY;
    DWORD n_fat = opt->n_fat == 2 ? 2 : 1;
    // Root entries must be a multiple of 16 from 1 to 32768; otherwise 512 is used.
    DWORD n_root = (opt->n_root >= 1 && opt->n_root <= 32768 && opt->n_root % 16 == 0) ? opt->n_root : 512;
    DWORD align = opt->align;
    if(!align) {
        DWORD blk = 0;
        if(disk_ioctl(pdrv, GET_BLOCK_SIZE, &blk) == RES_OK) align = blk;
    }
    // The alignment must be a power of two up to 32768, else it falls back to 1. Example: 3
    // becomes 1.
    if(align == 0 || align > 32768 || (align & (align - 1))) align = 1;
    DWORD au = opt->au_size / kSectorSize;
    // Bytes to sectors. Example: 4096 gives 8. A size of 3072 gives 6, which is not a power of
    // two, so it is rejected. A size below 512 gives 0, which means automatic.
    if(au && ((au & (au - 1)) || opt->au_size % kSectorSize)) return FR_INVALID_PARAMETER;

    Writer w(pdrv, static_cast<BYTE*>(work), len);
    LBA_t b_vol, sz_vol;
    if(part) {
        if(w.read(0) != FR_OK) return FR_DISK_ERR;
        const BYTE* e = w.sector() + kMbrTable + (part - 1) * 16;
        // Partitions 1 to 4 of a signed table with a non-zero start and size.
        if(part > 4 || ld16(w.sector() + 510) != 0xAA55 || !ld32(e + 8) || !ld32(e + 12)) return FR_MKFS_ABORTED;
        b_vol = ld32(e + 8);
        sz_vol = ld32(e + 12);
    } else {
        LBA_t sz_drv = 0;
        if(disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_drv) != RES_OK || !sz_drv) return FR_DISK_ERR;
        // FM_SFD places the volume at sector 0 with no partition table. Otherwise it starts one
        // alignment unit in.
        b_vol = (fsopt & FM_SFD) ? 0 : partition_alignment(sz_drv);
        if(sz_drv <= b_vol) return FR_MKFS_ABORTED;
        sz_vol = sz_drv - b_vol;
    }

    const DWORD vsn = get_fattime() + sz_vol;
    BYTE fmt;
    FRESULT res;
    // exFAT is used when it is allowed and either the only type allowed or the volume has at least
    // 0x4000000 sectors.
    if((fsopt & FM_EXFAT) && (!(fsopt & (FM_FAT | FM_FAT32)) || sz_vol >= 0x4000000)) {
        fmt = FS_EXFAT;
        res = format_exfat(w, b_vol, sz_vol, au ? au : exfat_auto_au(sz_vol), align, vsn);
    } else {
        // FAT32 is preferred when FAT12/16 is not allowed, or from 0x40000 sectors up.
        bool want32 = (fsopt & FM_FAT32) && (!(fsopt & FM_FAT) || sz_vol >= 0x40000);
        if(!(fsopt & (FM_FAT | FM_FAT32))) return FR_INVALID_PARAMETER;
        FatLayout l{};
        // The FAT boot sector stores the cluster size in one byte, and at most 128 sectors are
        // accepted.
        if(au > 128) return FR_INVALID_PARAMETER;
        if(!choose_fat(fsopt, want32, b_vol, sz_vol, au, n_fat, n_root, align, &l)) return FR_MKFS_ABORTED;
        fmt = l.fmt;
        // Uses the size actually formatted, which can be smaller for FAT12, for the partition
        // entry.
        sz_vol = l.tsect;
        res = format_fat(w, l, b_vol, n_fat, n_root, vsn);
    }
    if(res != FR_OK) return res;

    // Partition table: a new one for a whole-drive format, else the type of our entry.
    if(part) {
        // Formatting overwrote the buffer, so sector 0 is read again and only our entry's type
        // byte is changed.
        if((res = w.read(0)) != FR_OK) return res;
        w.sector()[kMbrTable + (part - 1) * 16 + 4] = partition_type(fmt, sz_vol);
        if((res = w.put(0)) != FR_OK) return res;
    } else if(!(fsopt & FM_SFD)) {
        PartEntry p{b_vol, sz_vol, partition_type(fmt, sz_vol)};
        if((res = write_mbr(w, &p, 1)) != FR_OK) return res;
    }
    return disk_ioctl(pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Each ptbl value of 100 or less is a percentage of the drive, and any larger value is a sector
// count. A 0 ends the list. Example: a 1000000-sector drive with {50, 0} gives one partition at
// 2048 of 500000 sectors. The next start would be aligned up to 503808.
FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work) {
    if(!ptbl) return FR_INVALID_PARAMETER;
    for(int v = 0; v < FF_VOLUMES; v++) {
        if(VolToPart[v].pd == pdrv) invalidate_volume(v);
    }
    DSTATUS st = disk_initialize(pdrv);
    if(st & STA_NOINIT) return FR_NOT_READY;
    if(st & STA_PROTECT) return FR_WRITE_PROTECTED;
    if(!work) return FR_NOT_ENOUGH_CORE;
    LBA_t sz_drv = 0;
    if(disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_drv) != RES_OK || !sz_drv) return FR_DISK_ERR;
    const DWORD align = partition_alignment(sz_drv);
    PartEntry parts[4] = {};
    LBA_t next = align;
    for(UINT i = 0; i < 4 && ptbl[i] && next < sz_drv; i++) {
        QWORD n = ptbl[i] <= 100 ? static_cast<QWORD>(sz_drv) * ptbl[i] / 100 : ptbl[i];
        // The last partition that does not fit ends with the drive.
        if(n > sz_drv - next) n = sz_drv - next;
        // Stops once no sectors remain.
        if(!n) break;
        parts[i] = {next, static_cast<LBA_t>(n), kTypeExfat};
        QWORD after = align_up(static_cast<QWORD>(next) + n, align);
        next = static_cast<LBA_t>(after > sz_drv ? sz_drv : after);
    }
    Writer w(pdrv, static_cast<BYTE*>(work), kSectorSize);
    // All four slots are written, so unused ones are cleared.
    FRESULT res = write_mbr(w, parts, 4);
    if(res != FR_OK) return res;
    return disk_ioctl(pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}
