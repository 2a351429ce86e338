// Host-side disks for the FAT library: an image file, or a
// caller's buffer, served through the generic driver list as physical drive 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ff_gen_drv.h"

namespace fat_host {

struct DiskStats {
    uint64_t writes_outside = 0; // sectors written outside the fence
    uint64_t sectors_written = 0;
    uint64_t sectors_lost = 0; // dropped after a power cut
};

// Opens an existing image file (its size a multiple of 512); false on failure.
bool attach_file(const std::string& path);
// Serves size bytes at data; sectors beyond it read as zeros and drop writes.
// reported_sectors (0: size / 512) is what the disk says its size is.
void attach_memory(uint8_t* data, size_t size, uint32_t reported_sectors = 0);
// Unlinks the drive and unmaps the file.
void detach();

void set_write_protect(bool on);
void set_fence(uint32_t first, uint32_t count); // writes outside are counted
// After this many more sectors written (counted in stats) the power goes: later writes are
// dropped without an error, and the image keeps what the cut left.
void set_power_cut(uint64_t sectors);
const DiskStats& stats();

// Creates (or truncates) a zero-filled image file of the given size.
bool create_image(const std::string& path, uint64_t bytes);

} // namespace fat_host
