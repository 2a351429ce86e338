#pragma once
// Streaming encoder of the LZSS bit stream described in heatshrink_decoder.h. It takes the
// longest match within the window (nearest first among equals) whenever a back reference
// costs fewer bits than the literals it replaces.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "heatshrink_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    HSER_SINK_OK = 0,
    HSER_SINK_ERROR_NULL = -1,
    HSER_SINK_ERROR_MISUSE = -2, // input after finish
} HSE_sink_res;

typedef enum {
    HSER_POLL_EMPTY = 0, // needs more input (or, after finish, everything was given)
    HSER_POLL_MORE = 1,  // the output buffer is full: poll again
    HSER_POLL_ERROR_NULL = -1,
    HSER_POLL_ERROR_MISUSE = -2,
} HSE_poll_res;

typedef enum {
    HSER_FINISH_DONE = 0,
    HSER_FINISH_MORE = 1, // poll until empty
    HSER_FINISH_ERROR_NULL = -1,
} HSE_finish_res;

typedef struct heatshrink_encoder heatshrink_encoder;

// Null when a size is out of range (as for the decoder).
heatshrink_encoder* heatshrink_encoder_alloc(uint8_t window_sz2, uint8_t lookahead_sz2);
void heatshrink_encoder_free(heatshrink_encoder* hse);
void heatshrink_encoder_reset(heatshrink_encoder* hse);

// Takes as much of `in_buf` as there is room for (`input_size` gets the count; 0 means poll).
HSE_sink_res heatshrink_encoder_sink(heatshrink_encoder* hse, const uint8_t* in_buf, size_t size, size_t* input_size);
HSE_poll_res heatshrink_encoder_poll(heatshrink_encoder* hse, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size);
// Marks the end of the input; the rest then comes out of poll.
HSE_finish_res heatshrink_encoder_finish(heatshrink_encoder* hse);

#ifdef __cplusplus
}
#endif
