/*
 * Computes the reflected CRC-32 over a buffer four bits at a time, using a 16-entry table built at
 * compile time, so a call can continue from an earlier result.
 */
#include "crc32_calc.h"

#include <vesk/core/vesk_check.h>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// CRC of every 4-bit value: the table of the nibble-wise computation.
constexpr auto kNibbleTable = [] {
    struct {
        uint32_t entry[16];
    } table{};
    for(uint32_t nibble = 0; nibble < 16; nibble++) {
        uint32_t crc = nibble;
        for(int bit = 0; bit < 4; bit++) crc = (crc & 1u) ? (crc >> 1) ^ kPolynomial : crc >> 1;
        table.entry[nibble] = crc;
    }
    return table;
}();

} // namespace

extern "C" uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    vesk_check(buffer);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Inverting on entry and exit lets a returned CRC be passed straight back in as `crc` to
    // continue over the next piece.
    crc = ~crc;
    for(size_t i = 0; i < size; i++) {
        crc ^= bytes[i];
        // Each byte takes two table steps: the low four bits of the register pick an entry, and
        // the register shifts right by four.
        crc = (crc >> 4) ^ kNibbleTable.entry[crc & 0x0Fu];
        crc = (crc >> 4) ^ kNibbleTable.entry[crc & 0x0Fu];
    }
    return ~crc;
}
