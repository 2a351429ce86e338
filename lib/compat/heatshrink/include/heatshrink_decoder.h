#pragma once
// Streaming decoder of the LZSS bit stream: input is sunk in pieces into a buffer of fixed
// size, output is polled in pieces of the caller's size.
//
// The stream is a sequence of items, bits taken from the most significant bit of each byte
// first. A 1 bit is followed by a literal byte (8 bits). A 0 bit is followed by a back
// reference: window_sz2 bits of (distance - 1) and lookahead_sz2 bits of (count - 1); the
// count bytes are copied one by one from that distance back in the output, so a reference
// may overlap its own output. Bytes before the start of the output read as 0. The last byte
// is padded with 0 bits, too few to form an item.

#include <stddef.h>
#include <stdint.h>

#include "heatshrink_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    HSDR_SINK_OK = 0,
    HSDR_SINK_FULL = 1, // the input buffer is full: poll first
    HSDR_SINK_ERROR_NULL = -1,
} HSD_sink_res;

typedef enum {
    HSDR_POLL_EMPTY = 0, // all output available from the input so far was given
    HSDR_POLL_MORE = 1,  // the output buffer is full: poll again
    HSDR_POLL_ERROR_NULL = -1,
    HSDR_POLL_ERROR_UNKNOWN = -2,
} HSD_poll_res;

typedef enum {
    HSDR_FINISH_DONE = 0, // nothing but padding is left
    HSDR_FINISH_MORE = 1, // output or input bits of an unfinished item remain
    HSDR_FINISH_ERROR_NULL = -1,
} HSD_finish_res;

typedef struct heatshrink_decoder heatshrink_decoder;

// Null when a size is out of range (window 4..15 bits, lookahead 3 bits up to window - 1,
// input buffer at least 1 byte).
heatshrink_decoder* heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2);
void heatshrink_decoder_free(heatshrink_decoder* hsd);
// Back to an empty window and no input.
void heatshrink_decoder_reset(heatshrink_decoder* hsd);

// Copies as much of `in_buf` as fits into the input buffer; `input_size` gets the count.
HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size, size_t* input_size);
HSD_poll_res heatshrink_decoder_poll(heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size);
HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd);

#ifdef __cplusplus
}
#endif
