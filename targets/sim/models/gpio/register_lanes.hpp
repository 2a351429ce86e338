// Byte and half-word accesses to 32-bit registers: they read and write their lanes of the
// aligned word.
#pragma once

#include <cstdint>

namespace vesk::sim {

inline uint32_t lane_read(uint32_t word, uint32_t offset, unsigned size) {
    if(size == 4) return word;
    return (word >> ((offset & 3u) * 8)) & ((1u << (size * 8)) - 1u);
}

inline uint32_t lane_merge(uint32_t word, uint32_t offset, uint32_t value, unsigned size) {
    if(size == 4) return value;
    const uint32_t shift = (offset & 3u) * 8;
    const uint32_t mask = ((1u << (size * 8)) - 1u) << shift;
    return (word & ~mask) | ((value << shift) & mask);
}

} // namespace vesk::sim
