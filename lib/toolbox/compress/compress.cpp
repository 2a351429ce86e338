// The decoder is fed from an input buffer that is topped up from the read callback whenever
// the decoder has no more output for the bytes it holds.

#include "compress.h"

#include <heatshrink_decoder.h>
#include <string.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_memmgr.h>

// decode_buffer holds compressed bytes read from read_cb but not yet sunk into the decoder;
// stream_position counts the decoded bytes returned so far.
struct CompressStreamDecoder {
    heatshrink_decoder* decoder;
    size_t stream_position;
    size_t decode_buffer_size;
    size_t decode_buffer_position; // compressed bytes held in `decode_buffer`
    uint8_t* decode_buffer;
    CompressIoCallback read_cb;
    void* read_context;
};

extern "C" {

CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config, CompressIoCallback read_cb,
                                                     void* read_context) {
    vesk_check(type == CompressTypeHeatshrink);
    vesk_check(config);
    const auto* hs_config = static_cast<const CompressConfigHeatshrink*>(config);
    // The config fields are 16 bits but the decoder takes 8-bit sizes, so values over 255 return
    // null rather than being truncated.
    if(hs_config->window_sz2 > UINT8_MAX || hs_config->lookahead_sz2 > UINT8_MAX) return nullptr;
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(hs_config->input_buffer_sz, uint8_t(hs_config->window_sz2),
                                                       uint8_t(hs_config->lookahead_sz2));
    if(!hsd) return nullptr;
    auto* decoder = static_cast<CompressStreamDecoder*>(malloc(sizeof(CompressStreamDecoder)));
    decoder->decoder = hsd;
    decoder->stream_position = 0;
    decoder->decode_buffer_size = hs_config->input_buffer_sz;
    decoder->decode_buffer_position = 0;
    decoder->decode_buffer = static_cast<uint8_t*>(malloc(hs_config->input_buffer_sz));
    decoder->read_cb = read_cb;
    decoder->read_context = read_context;
    return decoder;
}

void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    vesk_check(decoder);
    heatshrink_decoder_free(decoder->decoder);
    free(decoder->decode_buffer);
    free(decoder);
}

bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* data_out, size_t size) {
    vesk_check(decoder);
    size_t produced = 0;
    bool input_ended = false;
    while(produced < size) {
        size_t polled = 0;
        const HSD_poll_res polled_res =
            heatshrink_decoder_poll(decoder->decoder, data_out + produced, size - produced, &polled);
        if(polled_res < 0) return false;
        produced += polled;
        // HSDR_POLL_MORE means the decoder has more output ready, so polling continues before any
        // new input is sunk.
        if(produced == size || polled_res == HSDR_POLL_MORE) continue;

        // Tops up only the free space behind the bytes already held; after read_cb returns 0 it is
        // not called again during this read.
        if(!input_ended && decoder->decode_buffer_position < decoder->decode_buffer_size) {
            const int32_t got =
                decoder->read_cb(decoder->read_context, decoder->decode_buffer + decoder->decode_buffer_position,
                                 decoder->decode_buffer_size - decoder->decode_buffer_position);
            if(got < 0) return false;
            if(got == 0) input_ended = true;
            decoder->decode_buffer_position += size_t(got);
        }
        // Input has ended, nothing is held and nothing was produced: the decoder can yield no
        // more, so this fails instead of looping forever.
        if(input_ended && decoder->decode_buffer_position == 0 && polled == 0) return false;

        size_t sunk = 0;
        if(heatshrink_decoder_sink(decoder->decoder, decoder->decode_buffer, decoder->decode_buffer_position, &sunk) <
           0) {
            return false;
        }
        // sink may take fewer bytes than offered, and the rest move to the front. Example: with
        // 100 bytes held and 60 sunk, 40 remain at index 0 and the position becomes 40.
        memmove(decoder->decode_buffer, decoder->decode_buffer + sunk, decoder->decode_buffer_position - sunk);
        decoder->decode_buffer_position -= sunk;
    }
    // Advanced only when all size bytes arrived; a failed read leaves the position where it was.
    decoder->stream_position += size;
    return true;
}

// Example with a 512-byte input buffer, seeking from 0 to 600: pieces of 256, 256 and 88 bytes are
// decoded into scratch and dropped.
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position) {
    vesk_check(decoder);
    vesk_check(position >= decoder->stream_position);
    uint8_t scratch[256];
    while(decoder->stream_position < position) {
        size_t piece = position - decoder->stream_position;
        if(piece > sizeof(scratch)) piece = sizeof(scratch);
        if(piece > decoder->decode_buffer_size) piece = decoder->decode_buffer_size;
        if(!compress_stream_decoder_read(decoder, scratch, piece)) return false;
    }
    return true;
}

// Held compressed bytes are discarded along with the decoder state, so the next read starts from
// whatever read_cb delivers.
bool compress_stream_decoder_rewind(CompressStreamDecoder* decoder) {
    vesk_check(decoder);
    heatshrink_decoder_reset(decoder->decoder);
    decoder->stream_position = 0;
    decoder->decode_buffer_position = 0;
    return true;
}

size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder) {
    vesk_check(decoder);
    return decoder->stream_position;
}

} // extern "C"
