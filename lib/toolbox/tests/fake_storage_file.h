// A stand-in for the storage API's file calls that the file checksum makes: a file of any
// size whose bytes are a function of their offset, with faults to inject.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <storage.h>

#ifdef __cplusplus
extern "C" {
#endif

// The byte at `offset` of every fake file.
uint8_t fake_file_byte(uint64_t offset);

// A fresh open file of `size` bytes, positioned at `position`; one file at a time.
File* fake_file_open(uint64_t size, uint64_t position);
// Faults: the rewind fails; reads fail (0 bytes, an error) from `offset` on.
void fake_file_fail_seek(void);
void fake_file_fail_reads_from(uint64_t offset);
void fake_file_close(void);

#ifdef __cplusplus
}
#endif
