// Character conversion: code page 850 for short names and labels, UTF-8 at the
// interface, UTF-16 on the disk, and the up-case rule used for matching names.
#include "ff_internal.h"

namespace ff {
namespace {

// Unicode value for each OEM byte from 0x80 to 0xFF, indexed by byte minus 0x80. Bytes below 0x80
// map to themselves and are not in the table.
constexpr WCHAR kCp850ToUni[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
    0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0};

// Upper-case OEM byte for each byte from 0x80 to 0xFF, indexed by byte minus 0x80. oem_upper
// handles ASCII letters itself.
constexpr BYTE kCp850Upper[128] = {
    0x80, 0x9A, 0x90, 0xB6, 0x8E, 0xB7, 0x8F, 0x80, 0xD2, 0xD3, 0xD4, 0xD8, 0xD7, 0xDE, 0x8E, 0x8F, 0x90, 0x92, 0x92,
    0xE2, 0x99, 0xE3, 0xEA, 0xEB, 0x98, 0x99, 0x9A, 0x9D, 0x9C, 0x9D, 0x9E, 0x9F, 0xB5, 0xD6, 0xE0, 0xE9, 0xA5, 0xA5,
    0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8,
    0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC7, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB,
    0xCC, 0xCD, 0xCE, 0xCF, 0xD1, 0xD1, 0xD2, 0xD3, 0xD4, 0x49, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE,
    0xDF, 0xE0, 0xE1, 0xE2, 0xE3, 0xE5, 0xE5, 0xE6, 0xE8, 0xE8, 0xE9, 0xEA, 0xEB, 0xED, 0xED, 0xEE, 0xEF, 0xF0, 0xF1,
    0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};

// Case pairs beyond ASCII: [first, last] maps by a fixed offset, or by pairs
// (upper even, lower odd or the other way round) when step is 2.
struct CaseRange {
    // Inclusive bounds of the lower-case characters covered by the range.
    DWORD first;
    DWORD last;
    int delta; // added to a lower-case character
    BYTE step; // 1: every character; 2: every second one, starting at first
};
// wtoupper scans these in order, and the first matching range wins. With step 2, only characters
// an even distance from first count as lower case: 0x0103 becomes 0x0102, while 0x0102 is left
// unchanged.
constexpr CaseRange kCaseRanges[] = {
    {0x0061, 0x007A, -0x20, 1}, {0x00E0, 0x00F6, -0x20, 1}, {0x00F8, 0x00FE, -0x20, 1}, {0x00FF, 0x00FF, 0x79, 1},
    {0x0101, 0x012F, -1, 2},    {0x0133, 0x0137, -1, 2},    {0x013A, 0x0148, -1, 2},    {0x014B, 0x0177, -1, 2},
    {0x017A, 0x017E, -1, 2},    {0x03B1, 0x03C1, -0x20, 1}, {0x03C2, 0x03C2, -0x1F, 1}, {0x03C3, 0x03CB, -0x20, 1},
    {0x0430, 0x044F, -0x20, 1}, {0x0450, 0x045F, -0x50, 1}, {0xFF41, 0xFF5A, -0x20, 1},
};

} // namespace

// Bytes below 0x80 pass through unchanged; the rest are looked up in the table.
WCHAR oem_to_uni(BYTE c) {
    return c < 0x80 ? c : kCp850ToUni[c - 0x80];
}

// Linear search of the table. A return of 0 means no OEM byte maps to uni, and fill_sfn_part turns
// that 0 into '_'.
BYTE uni_to_oem(DWORD uni) {
    if(uni < 0x80) return static_cast<BYTE>(uni);
    for(UINT i = 0; i < 128; i++) {
        if(kCp850ToUni[i] == uni) return static_cast<BYTE>(0x80 + i);
    }
    return 0;
}

// ASCII letters are shifted directly, and the other high bytes are looked up in kCp850Upper.
BYTE oem_upper(BYTE c) {
    if(c >= 'a' && c <= 'z') return static_cast<BYTE>(c - 0x20);
    return c < 0x80 ? c : kCp850Upper[c - 0x80];
}

// Characters outside every range come back unchanged. For example, 0x00FF maps to 0x00FF + 0x79 =
// 0x0178, and 'ü' (0xFC) maps to 'Ü' (0xDC), which is why the mixed-case stat in the tests
// matches.
DWORD wtoupper(DWORD c) {
    if(c < 0x80) return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
    for(const CaseRange& r : kCaseRanges) {
        if(c >= r.first && c <= r.last && (c - r.first) % r.step == 0)
            return static_cast<DWORD>(static_cast<int>(c) + r.delta);
    }
    return c;
}

// On success, *str moves past the sequence. On any error it stays put and 0xFFFFFFFF is returned.
// A 0 byte stops a sequence early, because it fails the continuation check. For example,
// "\xC3\xBC" gives (3 << 6) | 0x3C = 0xFC. The overlong "\xC0\x80" gives 0, which is below min and
// is rejected.
DWORD utf8_decode(const TCHAR** str) {
    const auto* p = reinterpret_cast<const BYTE*>(*str);
    DWORD c = *p++;
    int extra = 0;
    DWORD min = 0;
    if(c >= 0x80) {
        if((c & 0xE0) == 0xC0) {
            c &= 0x1F;
            extra = 1;
            min = 0x80;
        } else if((c & 0xF0) == 0xE0) {
            c &= 0x0F;
            extra = 2;
            min = 0x800;
        } else if((c & 0xF8) == 0xF0) {
            c &= 0x07;
            extra = 3;
            min = 0x10000;
        } else
            return 0xFFFFFFFF;
        for(int i = 0; i < extra; i++) {
            BYTE b = *p;
            if((b & 0xC0) != 0x80) return 0xFFFFFFFF;
            p++;
            c = (c << 6) | (b & 0x3F);
        }
        if(c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFFFFFF;
    }
    *str = reinterpret_cast<const TCHAR*>(p);
    return c;
}

// Returns the byte count, or 0 if room is too small, in which case nothing is written. No
// terminator is added. For example, 0xE9 becomes 0xC3 0xA9.
UINT utf8_encode(DWORD uni, TCHAR* out, UINT room) {
    BYTE tmp[4];
    UINT n;
    if(uni < 0x80) {
        tmp[0] = static_cast<BYTE>(uni);
        n = 1;
    } else if(uni < 0x800) {
        tmp[0] = static_cast<BYTE>(0xC0 | (uni >> 6));
        tmp[1] = static_cast<BYTE>(0x80 | (uni & 0x3F));
        n = 2;
    } else if(uni < 0x10000) {
        tmp[0] = static_cast<BYTE>(0xE0 | (uni >> 12));
        tmp[1] = static_cast<BYTE>(0x80 | ((uni >> 6) & 0x3F));
        tmp[2] = static_cast<BYTE>(0x80 | (uni & 0x3F));
        n = 3;
    } else {
        tmp[0] = static_cast<BYTE>(0xF0 | (uni >> 18));
        tmp[1] = static_cast<BYTE>(0x80 | ((uni >> 12) & 0x3F));
        tmp[2] = static_cast<BYTE>(0x80 | ((uni >> 6) & 0x3F));
        tmp[3] = static_cast<BYTE>(0x80 | (uni & 0x3F));
        n = 4;
    }
    if(n > room) return 0;
    memcpy(out, tmp, n);
    return n;
}

// Only a high surrogate followed by a low one is combined. A lone half is encoded as its own
// 3-byte value.
bool utf16_to_utf8(const WCHAR* src, UINT len, TCHAR* out, UINT size) {
    UINT o = 0;
    for(UINT i = 0; i < len; i++) {
        DWORD c = src[i];
        if(c >= 0xD800 && c <= 0xDBFF && i + 1 < len && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            i++;
        }
        // One byte of size is always held back for the terminator. That is why the room passed is
        // size - o - 1, and why encoding stops once o + 1 reaches size.
        UINT n = (size > o + 1) ? utf8_encode(c, out + o, size - o - 1) : 0;
        if(n == 0) {
            // When the output is too small, it is left as an empty string rather than a cut-off
            // name.
            if(size) out[0] = 0;
            return false;
        }
        o += n;
    }
    if(size) out[o] = 0;
    return size != 0;
}

// Yields the up-case table one WORD per call, walking code_ from its starting value up to 0xFFFF,
// and returns false once past the end. A character that changes is written as its upper-case form.
// A run of unchanged characters is written as 0xFFFF, and the run length is held in pending_word_
// for the next call. For example, the run 0x00–0x60 gives 0xFFFF and then 0x61, and 'a' then gives
// 0x41.
bool UpcaseTableWriter::next(WORD* word) {
    if(pending_) {
        pending_ = false;
        *word = pending_word_;
        return true;
    }
    if(code_ > 0xFFFF) return false;
    DWORD up = wtoupper(code_);
    if(up != code_) {
        *word = static_cast<WORD>(up);
        code_++;
        return true;
    }
    // A run of characters that map to themselves is stored as 0xFFFF and its length.
    DWORD end = code_;
    while(end <= 0xFFFF && wtoupper(end) == end) end++;
    DWORD len = end - code_;
    // A single unchanged character is normally written as itself. The exception is 0xFFFF, which
    // would read as the run marker, so it is written as a run of length 1.
    if(len == 1 && code_ != 0xFFFF) {
        *word = static_cast<WORD>(code_);
    } else {
        *word = 0xFFFF;
        pending_ = true;
        // The length must fit in a WORD. code_ then advances by the clamped length, so any
        // remainder is handled by later calls.
        pending_word_ = static_cast<WORD>(len > 0xFFFF ? 0xFFFF : len);
        len = pending_word_;
    }
    code_ += len;
    return true;
}

// Rotates the sum right by one bit and adds each byte of one sector. Pass the previous result to
// chain several sectors. In the sector with index 0, bytes 106, 107 and 112 are left out of the
// sum.
DWORD exfat_boot_sum(DWORD sum, const BYTE* sector, UINT index) {
    for(UINT i = 0; i < kSectorSize; i++) {
        if(index == 0 && (i == 106 || i == 107 || i == 112)) continue;
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + sector[i];
    }
    return sum;
}

// The same rotate-and-add step for one byte, for summing a table byte by byte.
DWORD exfat_table_sum(DWORD sum, BYTE byte) {
    return ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + byte;
}

} // namespace ff
