// Directory entries: walking a folder, long names and exFAT entry sets, allocating,
// creating and removing entries, and the short-name "~n" numbers.
#include "ff_core.h"

namespace ff {

WCHAR g_lfn[(FF_MAX_LFN / 13 + 1) * 13];
BYTE g_xdir[kMaxSetEntries * kDirEntry];
CreateHint g_hint;

static DWORD dir_limit(const FATFS* fs) {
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

FRESULT load_entry(DIR* dp) {
    return move_window(dp->obj.fs, dp->sect);
}

static bool entry_free(const FATFS* fs, const BYTE* d) {
    return is_exfat(fs) ? !(d[0] & 0x80) : (d[0] == DDEM || d[0] == 0);
}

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
FRESULT dir_alloc(DIR* dp, UINT nent, const BYTE* basis, DWORD* seq) {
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

static WORD xdir_sum(const BYTE* set) {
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
static bool pick_lfn(const BYTE* d) {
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

static bool hint_fits(const CreateHint& hint, const DIR* dp, UINT nent) {
    const FATFS* fs = dp->obj.fs;
    return hint.fs == fs && hint.id == fs->id && hint.sclust == dp->obj.sclust && hint.nent == nent;
}

// Moves dp to the last of nent entries from the hinted place on, growing the folder
// where they pass its end.
static FRESULT place_at(DIR* dp, const CreateHint& hint, UINT nent) {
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

} // namespace ff
