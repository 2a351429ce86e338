// The folder index and the name search.
//
// Proving a new name absent takes a pass over the whole folder, so creating many files
// in one folder would read it again for each of them. The folder files are being
// created in therefore gets an index: a Bloom filter of the keys of its names (each
// short name, each long name folded to upper case) and the offset where its entries
// end. A name the filter cannot hold is new without reading the folder; anything else
// still takes the full search. The index stays valid while every change to the
// folder's entries goes through dir_register, which adds to it; removals and labels
// forget it.

#include "ff_core.h"

namespace ff {

FolderIndex g_index;
LastCreate g_last_create;

bool index_covers(const FATFS* fs, DWORD sclust) {
    return g_index.fs == fs && g_index.id == fs->id && g_index.sclust == sclust;
}

static DWORD mix(DWORD h) {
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
static DWORD fragment_key(UINT k, const WCHAR* units) {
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

static bool index_may_hold(DWORD key) {
    key = mix(key);
    if(!(g_index.bits[(key % kIndexBits) / 8] & (1u << (key % 8)))) return false;
    key >>= 16;
    return g_index.bits[(key % kIndexBits) / 8] & (1u << (key % 8));
}

// Could the folder hold the name searched for (padded in g_lfn, basis in fn)? A long
// name of whole fragments may also be stored with an empty fragment after them.
static bool index_may_hold_name(const BYTE* fn, UINT len) {
    const UINT frags = (len + 12) / 13;
    const DWORD key = name_key(frags);
    if(index_may_hold(key)) return true;
    if(len % 13 == 0 && index_may_hold(key + fragment_key(frags + 1, g_lfn + len))) return true;
    return !(fn[NSFLAG] & NS_LOSS) && index_may_hold(sfn_key(fn));
}

// A "~n" for basis that no entry of the indexed folder holds: on from the last one
// given for the same basis. 0 when none is left.
static DWORD index_free_seq(const BYTE* basis) {
    DWORD seq = memcmp(basis, g_index.basis, 11) == 0 ? g_index.seq + 1 : 1;
    for(BYTE cand[11]; seq <= kSeqLimit; seq++) {
        numbered_sfn(cand, basis, seq);
        if(!index_may_hold(sfn_key(cand))) return seq;
    }
    return 0;
}

// Where entries go in an indexed folder: past its last entry when that ends a sector.
static void index_hint(const FATFS* fs, UINT need, DWORD seq) {
    const bool past_end = g_index.end != 0 && g_index.end % kSectorSize == 0;
    g_hint = {fs, fs->id, g_index.sclust, need, g_index.end, past_end, seq};
}

// dir_find on exFAT. A set whose stream entry shows another name hash or length is
// passed over in place; any other set is loaded and checked in full. The pass also
// notes where the new set would go (CreateHint).
static FRESULT dir_find_exfat(DIR* dp) {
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

} // namespace ff
