// Checks an update package on the host the way the device does before it writes anything:
// the pointer file, the manifest (format version, hardware target, stage file and its
// CRC-32) and the DfuSe file (whole-file CRC, prefix, suffix, identifiers, and where its
// elements would land in the flash).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dfuse.hpp"
#include "volume.hpp"

namespace package_builder {

struct FlashLayout {
    uint32_t base = 0x08000000u;
    uint32_t free_end = 0x08400000u;
    uint32_t page_size = 8192;
    uint32_t addressable_pages = 256; // the flash driver's page numbers are 8 bits wide
};

struct CheckOptions {
    uint8_t target = 7;
    DfuIds dfu_ids;
    FlashLayout flash;
};

// Problems found, one sentence each; empty when the device would accept the package.
// The package is the one the pointer file on the volume leads to.
std::vector<std::string> check_package(Volume& volume, const CheckOptions& options);

// The DfuSe file's problems alone.
std::vector<std::string> check_dfuse(const std::vector<uint8_t>& file, const CheckOptions& options);

} // namespace package_builder
