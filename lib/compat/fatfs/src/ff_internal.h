// Shared helpers of the FAT library's translation units: little-endian fields,
// character conversion and the volume table.
#pragma once

#include <stddef.h>
#include <string.h>

#include "diskio.h"
#include "ff.h"

namespace ff {

inline WORD ld16(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}
inline DWORD ld32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}
inline QWORD ld64(const BYTE* p) {
    return ld32(p) | (static_cast<QWORD>(ld32(p + 4)) << 32);
}
inline void st16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
inline void st32(BYTE* p, DWORD v) {
    st16(p, static_cast<WORD>(v));
    st16(p + 2, static_cast<WORD>(v >> 16));
}
inline void st64(BYTE* p, QWORD v) {
    st32(p, static_cast<DWORD>(v));
    st32(p + 4, static_cast<DWORD>(v >> 32));
}

constexpr UINT kSectorSize = 512;

// Code page 850 and Unicode.
WCHAR oem_to_uni(BYTE c);
BYTE uni_to_oem(DWORD uni); // 0 when the character has no code
BYTE oem_upper(BYTE c);
DWORD wtoupper(DWORD c);
// Case-insensitive equality of two UTF-16 units, ASCII without a call.
inline bool same_letter(DWORD a, DWORD b) {
    if(a == b) return true;
    if(a < 0x80 && b < 0x80) return (a | 0x20) == (b | 0x20) && (a | 0x20) >= 'a' && (a | 0x20) <= 'z';
    return wtoupper(a) == wtoupper(b);
}
// Decodes one UTF-8 character; returns 0xFFFFFFFF for a malformed sequence.
DWORD utf8_decode(const TCHAR** str);
// Appends the UTF-8 form of one UTF-16 unit (or surrogate pair); returns bytes written, 0 when out of room.
UINT utf8_encode(DWORD uni, TCHAR* out, UINT room);
// UTF-16 text (with surrogates) to UTF-8; false when it does not fit (out is then empty).
bool utf16_to_utf8(const WCHAR* src, UINT len, TCHAR* out, UINT size);

// The exFAT up-case table of this library, compressed; produced one 16-bit word at a time.
class UpcaseTableWriter {
public:
    bool next(WORD* word); // false at the end
private:
    DWORD code_ = 0;
    bool pending_ = false;
    WORD pending_word_ = 0;
};

// Volume table shared with formatting and partitioning.
int ldnumber(const TCHAR** path);
void invalidate_volume(int vol);
DWORD fixed_timestamp();
DWORD exfat_boot_sum(DWORD sum, const BYTE* sector, UINT index);
DWORD exfat_table_sum(DWORD sum, BYTE byte);

} // namespace ff
