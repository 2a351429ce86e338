// Names and paths: splitting a path into segments, long and short forms of a name,
// and walking a path from the root to its last segment.
#include "ff_core.h"

namespace ff {

// Both '/' and '\' count as separators, so "0:\Folder\x" and "0:/Folder/x" walk the same way.
static bool is_sep(DWORD c) {
    return c == '/' || c == '\\';
}

// Copies at most limit converted characters of src into dst: 8 for the body, 3 for the extension.
// dst must already be filled with spaces, because unused places are left as they are. Anything
// that makes the short form differ from the long name is reported in cf. case_bits collects 1 for
// each lower-case ASCII letter and 2 for each upper-case one, so 3 means mixed case.
static bool fill_sfn_part(BYTE* dst, UINT limit, const WCHAR* src, UINT n, BYTE* cf, BYTE* case_bits) {
    UINT o = 0;
    for(UINT i = 0; i < n; i++) {
        DWORD wc = src[i];
        if(wc == ' ' || wc == '.') {
            *cf |= NS_LOSS | NS_LFN;
            continue;
        }
        // A character past the limit cuts the part short and marks it lossy. For example, the body
        // "abcdefghi" keeps only "ABCDEFGH".
        if(o >= limit) {
            *cf |= NS_LOSS | NS_LFN;
            break;
        }
        BYTE b;
        if(wc >= 0x80) {
            *cf |= NS_LFN;
            // A lone surrogate half has no code page form, so it takes the '_' path below. Other
            // characters are upper-cased in Unicode, converted, and upper-cased again in the code
            // page.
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
            // ASCII case is only recorded here, while lower-case letters are stored upper-case.
            // That lets an all-lower body or extension be kept as flags in the short entry alone.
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
static FRESULT create_name(DIR* dp, const TCHAR** path) {
    const TCHAR* p = *path;
    UINT di = 0;
    DWORD uc;
    for(;;) {
        const TCHAR* q = p;
        uc = utf8_decode(&q);
        // One invalid UTF-8 sequence rejects the whole path.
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
        // A code point above U+FFFF takes two UTF-16 units, and both must fit under FF_MAX_LFN.
        // For example, U+1F600 becomes 0xD83D then 0xDE00.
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
    // After a trailing "a/", p sits on the 0 past the skipped separators, so "a" counts as the
    // last segment too.
    BYTE cf = static_cast<BYTE>(static_cast<BYTE>(*p) < ' ' ? NS_LAST : 0);
    while(di && (g_lfn[di - 1] == ' ' || g_lfn[di - 1] == '.')) di--;
    g_lfn[di] = 0;
    // Trailing dots and spaces are dropped first. So "." and ".." become empty here and give
    // FR_INVALID_NAME.
    if(di == 0) return FR_INVALID_NAME;

    // Short-name basis.
    BYTE* fn = dp->fn;
    // 11 blank bytes: the 8-character body followed by the 3-character extension.
    memset(fn, ' ', 11);
    UINT si = 0;
    while(g_lfn[si] == ' ' || g_lfn[si] == '.') si++;
    // Leading spaces and dots can't appear in a short name, so skipping them means a long name is
    // needed. For example, "...dots" gets the body "DOTS".
    if(si) cf |= NS_LOSS | NS_LFN;
    // The last dot separates body from extension. For "a.b.c", the body "a.b" loses its dot and
    // becomes "AB", and the extension is "C".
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
    // A short name whose first byte equals DDEM is stored with 0x05 there instead, so the entry is
    // not read as one carrying DDEM.
    if(fn[0] == DDEM) fn[0] = 0x05;
    // Mixed case in either part cannot be expressed by the two case flags. For example,
    // "lower.txt" becomes "LOWER   TXT" with NS_BODY and NS_EXT and no long name, while
    // "MiXeD.Txt" sets NS_LFN.
    if(body_case == 3 || ext_case == 3) cf |= NS_LFN;
    if(!(cf & NS_LFN)) {
        if(body_case & 1) cf |= NS_BODY;
        if(ext_case & 1) cf |= NS_EXT;
    }
    // The flags live in the byte after the 11-byte name, where dir_find and the callers read them.
    fn[NSFLAG] = cf;
    return FR_OK;
}

// Points dp at the root folder. When fs_type is FS_FAT32 or above, the root starts at cluster
// dirbase; otherwise sclust is 0, which follow_path also treats as the root.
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
        // The containing folder's size keeps only its upper bits, and its stat sits in the low
        // byte. For example, an objsize of 0x1234 with stat 2 gives 0x1202.
        obj->c_size = (static_cast<DWORD>(dp->obj.objsize) & 0xFFFFFF00) | dp->obj.stat;
        obj->c_ofs = dp->blk_ofs;
        obj->attr = g_xdir[XDIR_Attr] & AM_MASK;
        obj->sclust = ld32(g_xdir + XDIR_FstClus);
        obj->objsize = ld64(g_xdir + XDIR_FileSize);
        // Only bit 1 of the general flags is kept in stat.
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
    // A path that is empty after its separators names the root itself. There is no entry to find,
    // so dp is only rewound to the root's first entry.
    if(static_cast<BYTE>(*path) < ' ') {
        dp->fn[NSFLAG] = NS_NONAME;
        return dir_sdi(dp, 0);
    }
    for(;;) {
        FRESULT res = create_name(dp, &path);
        if(res != FR_OK) return res;
        res = dir_find(dp);
        BYTE ns = dp->fn[NSFLAG];
        // A missing segment that is not the last means the folder path is wrong. "0:/Missing/x"
        // gives FR_NO_PATH, while "0:/Folder/Missing" gives FR_NO_FILE.
        if(res != FR_OK) return (res == FR_NO_FILE && !(ns & NS_LAST)) ? FR_NO_PATH : res;
        if(ns & NS_LAST) return FR_OK;
        FFOBJID sub;
        object_from_entry(dp, &sub);
        // Every segment before the last must be a folder, so "file.txt/x" gives FR_NO_PATH.
        if(!(sub.attr & AM_DIR)) return FR_NO_PATH;
        // On non-exFAT volumes, a folder entry with start cluster 0 is treated as the root, so
        // set_root rebuilds it.
        if(!is_exfat(dp->obj.fs) && sub.sclust == 0) {
            set_root(dp); // ".." of a first-level folder
        } else {
            // object_from_entry does not fill id, so dp's id is carried over before dp moves into
            // the subfolder.
            sub.id = dp->obj.id;
            dp->obj = sub;
        }
    }
}

} // namespace ff
