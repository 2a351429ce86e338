#pragma once
// Byte stream between one writer and one reader; send and receive also from interrupts.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VeskStreamBuffer VeskStreamBuffer;

// Holds exactly `size` bytes; a blocked reader wakes once `trigger_level` bytes are present.
VeskStreamBuffer* vesk_stream_buffer_alloc(size_t size, size_t trigger_level);
void vesk_stream_buffer_free(VeskStreamBuffer* buffer);
// The number of bytes written, possibly fewer than `length`.
size_t vesk_stream_buffer_send(VeskStreamBuffer* buffer, const void* data, size_t length, uint32_t timeout);
// The number of bytes read.
size_t vesk_stream_buffer_receive(VeskStreamBuffer* buffer, void* data, size_t length, uint32_t timeout);
size_t vesk_stream_buffer_bytes_available(VeskStreamBuffer* buffer);

#ifdef __cplusplus
}
#endif
