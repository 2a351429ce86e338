// The library's inner workings shared by its translation units: on-disk field
// offsets, the single-thread working buffers, and the steps each part offers the
// others (sector windows, FAT chains, directory entries, the folder index, names,
// mounting). Everything runs on one thread (the storage service), so the long-name
// buffer and the exFAT entry-set buffer are shared statics.
#pragma once

#include "ff_internal.h"

namespace ff {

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

extern FATFS* g_volumes[FF_VOLUMES];
extern WORD g_mount_id;
extern WCHAR g_lfn[(FF_MAX_LFN / 13 + 1) * 13]; // room to pad a name to whole fragments
extern BYTE g_xdir[kMaxSetEntries * kDirEntry];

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
};
extern CreateHint g_hint;

inline bool is_exfat(const FATFS* fs) {
    return fs->fs_type == FS_EXFAT;
}
inline DWORD cluster_bytes(const FATFS* fs) {
    return static_cast<DWORD>(fs->csize) * kSectorSize;
}

// ---------------------------------------------------------------------------------
// Sector windows (ff_window.cpp)

constexpr LBA_t kNoSector = 0xFFFFFFFF;

FRESULT read_sectors(FATFS* fs, BYTE* buf, LBA_t sect, UINT count);
FRESULT write_sectors(FATFS* fs, const BYTE* buf, LBA_t sect, UINT count);
FRESULT load_dir_window(FATFS* fs, LBA_t sect);
FRESULT load_fat_window(FATFS* fs, LBA_t sect);
inline FRESULT move_window(FATFS* fs, LBA_t sect) {
    return sect == fs->winsect ? FR_OK : load_dir_window(fs, sect);
}
inline FRESULT move_fat_window(FATFS* fs, LBA_t sect) {
    return sect == fs->fatsect ? FR_OK : load_fat_window(fs, sect);
}
FRESULT sync_window(FATFS* fs);
void forget_windows(FATFS* fs);
LBA_t clst2sect(const FATFS* fs, DWORD clst);

// ---------------------------------------------------------------------------------
// FAT chains and the exFAT allocation bitmap (ff_fat.cpp)

DWORD next_cluster(FFOBJID* obj, DWORD clst);
FRESULT chain_error(DWORD v);
bool is_cluster(const FATFS* fs, DWORD v);
FRESULT fill_fat_chain(FFOBJID* obj);
DWORD create_chain(FFOBJID* obj, DWORD clst);
FRESULT remove_chain(FFOBJID* obj, DWORD clst, DWORD pclst);
FRESULT zero_cluster(FATFS* fs, DWORD clst);
FRESULT count_free(FATFS* fs);
FRESULT sync_fs(FATFS* fs);

// ---------------------------------------------------------------------------------
// Directory entries (ff_dir.cpp)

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

FRESULT dir_sdi(DIR* dp, DWORD ofs);
FRESULT dir_next_sector(DIR* dp, bool stretch);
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
FRESULT load_entry(DIR* dp);
FRESULT dir_alloc(DIR* dp, UINT nent, const BYTE* basis = nullptr, DWORD* seq = nullptr);
DWORD entry_cluster(const FATFS* fs, const BYTE* d);
void set_entry_cluster(const FATFS* fs, BYTE* d, DWORD c);
BYTE sfn_sum(const BYTE* d);
WORD name_hash(const WCHAR* name, UINT len);
UINT lfn_length(const WCHAR* s);
FRESULT load_xdir(DIR* dp);
void xdir_name();
FRESULT store_xdir(DIR* dp);
FRESULT dir_read(DIR* dp, bool vol);
bool match_lfn(const WCHAR* name);
UINT pad_name();
bool fragment_matches(const BYTE* d, UINT k);
void numbered_sfn(BYTE* dst, const BYTE* basis, DWORD seq);
FRESULT unique_sfn(DIR* dp, DWORD base);
void set_fixed_times_fat(BYTE* d);
void set_fixed_times_exfat(BYTE* set);
FRESULT dir_register(DIR* dp);
FRESULT dir_remove(DIR* dp);
FRESULT load_obj_xdir(DIR* dp, const FFOBJID* obj);
void xdir_set_object(const FFOBJID* obj);
FRESULT update_dir_size(DIR* dp);
void fill_fileinfo(DIR* dp, FILINFO* fno);

// ---------------------------------------------------------------------------------
// Folder index and name search (ff_index.cpp)

constexpr UINT kIndexBits = 16384;

struct FolderIndex {
    const FATFS* fs; // nullptr: no folder
    WORD id;
    DWORD sclust;
    DWORD end;      // where the next entries go; no free entry lies before it
    BYTE basis[11]; // the last "~n" given in the folder, to go on from
    DWORD seq;
    BYTE bits[kIndexBits / 8];
};
extern FolderIndex g_index;

// The folder the last entry was created in: the next search there builds the index,
// unless an earlier try found free entries before its end.
struct LastCreate {
    const FATFS* fs;
    WORD id;
    DWORD sclust;
    bool holes;
};
extern LastCreate g_last_create;

bool index_covers(const FATFS* fs, DWORD sclust);
DWORD sfn_key(const BYTE* sfn);
DWORD name_key(UINT frags);
void index_add(DWORD key);
FRESULT dir_find(DIR* dp);

// ---------------------------------------------------------------------------------
// Names and paths (ff_name.cpp)

void set_root(DIR* dp);
void object_from_entry(const DIR* dp, FFOBJID* obj);
FRESULT follow_path(DIR* dp, const TCHAR* path);

// ---------------------------------------------------------------------------------
// Mounting (ff_mount.cpp)

FRESULT mount_volume(const TCHAR** path, FATFS** rfs, bool write);
FRESULT validate(FFOBJID* obj, FATFS** rfs);

} // namespace ff
