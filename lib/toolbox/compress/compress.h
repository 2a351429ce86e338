#pragma once
// Decompression as a forward stream: compressed bytes come from a read callback, decoded bytes
// go out in exactly the counts asked for.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CompressTypeHeatshrink = 0,
} CompressType;

typedef struct {
    uint16_t window_sz2;
    uint16_t lookahead_sz2;
    uint16_t input_buffer_sz;
} CompressConfigHeatshrink;

// The header in front of a compressed stream file: "HSDS", a version and the two sizes.
#define HEATSHRINK_MAGIC 0x53445348u // "HSDS" read as a little-endian number

typedef struct __attribute__((packed)) {
    uint32_t magic;
    uint8_t version; // not looked at
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
} HeatshrinkStreamHeader;

// Up to `size` compressed bytes into `buffer`: the count, 0 at the end, negative on failure.
typedef int32_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

typedef struct CompressStreamDecoder CompressStreamDecoder;

// `config` is the type's configuration (CompressConfigHeatshrink). Null when the sizes it names
// are out of the decoder's range, as a damaged stream header may have them.
CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config, CompressIoCallback read_cb,
                                                     void* read_context);
void compress_stream_decoder_free(CompressStreamDecoder* decoder);

// Exactly `size` decoded bytes, or false (read failure, damaged or ended input).
bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* data_out, size_t size);
// Forward only: decodes and drops bytes up to `position`.
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position);
// Back to the start of the decoded stream; the caller moves the compressed source back too.
bool compress_stream_decoder_rewind(CompressStreamDecoder* decoder);
size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder);

#ifdef __cplusplus
}
#endif
