// DfuSe files: a prefix, targets with their image elements, and the DFU suffix whose CRC
// makes the CRC-32 of the whole file 0xFFFFFFFF.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace package_builder {

struct DfuElement {
    uint32_t address = 0;
    std::vector<uint8_t> data;
};

struct DfuTarget {
    uint8_t alternate_setting = 0;
    std::string name;  // empty: unnamed
    std::vector<DfuElement> elements;
};

struct DfuIds {
    uint16_t vendor = 0x0483;
    uint16_t product = 0xDF11;
    uint16_t device = 0xFFFF;
};

// The standard CRC-32 (as zlib computes it), continued from `crc` (0 to start).
uint32_t crc32(uint32_t crc, std::span<const uint8_t> data);

// The whole file.
std::vector<uint8_t> dfuse_build(const std::vector<DfuTarget>& targets, const DfuIds& ids);

} // namespace package_builder
