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
    std::string name; // empty: unnamed
    std::vector<DfuElement> elements;
};

struct DfuIds {
    uint16_t vendor = 0x0483;
    uint16_t product = 0xDF11;
    uint16_t device = 0xFFFF;
};

// Sizes of the fixed parts of the format.
inline constexpr size_t kDfuPrefixSize = 11;
inline constexpr size_t kDfuTargetPrefixSize = 274;
inline constexpr size_t kDfuElementHeaderSize = 8;
inline constexpr size_t kDfuSuffixSize = 16;

// Little-endian fields of a file.
uint16_t read_le16(const std::vector<uint8_t>& data, size_t at);
uint32_t read_le32(const std::vector<uint8_t>& data, size_t at);

// The standard CRC-32 (as zlib computes it), continued from `crc` (0 to start).
uint32_t crc32(uint32_t crc, std::span<const uint8_t> data);

// The whole file.
std::vector<uint8_t> dfuse_build(const std::vector<DfuTarget>& targets, const DfuIds& ids);

} // namespace package_builder
