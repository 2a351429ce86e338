#pragma once
// Helpers shared by the sender's files.

#include "kermit.h"

#define KERMIT_SEQ_MODULO 64u

// Character encoding of small numbers: 0..94 become the printable characters.
static inline uint8_t kermit_tochar(uint8_t value) {
    return (uint8_t)(value + 32u);
}

static inline uint8_t kermit_unchar(uint8_t value) {
    return (uint8_t)(value - 32u);
}

// Whether `value` is a character that tochar can produce.
static inline bool kermit_is_char(uint8_t value) {
    return value >= 32u && value <= 126u;
}

#ifdef __cplusplus
extern "C" {
#endif

// Sum of the bytes, and the type-1 block check character of such a sum.
uint32_t kermit_sum(const uint8_t* data, size_t length);
uint8_t kermit_check_of_sum(uint32_t sum);

// A zero-filled packet of `size` bytes (no data block for 0).
kermit_packet_t* kermit_packet_alloc(size_t size);

#ifdef __cplusplus
}
#endif
