#pragma once
// CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320, initial value and final XOR
// 0xFFFFFFFF) over memory and over whole files.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// `crc` is the result over the preceding data (0 to start), so input can come in pieces.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

typedef void (*FileCrcProgressCb)(uint8_t percent, void* context);

typedef struct File File;

// CRC of an open file from its start, read in 512-byte blocks; `progress_cb` (may be null)
// gets the percentage read after every block that ends on a multiple of 512 bytes. A
// failed rewind or read ends early with the CRC of the data read so far (0 for none):
// the file's position then falls short of its size and the handle holds the error.
uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context);

#ifdef __cplusplus
}
#endif
