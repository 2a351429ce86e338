// The encoder holds up to two windows of input: the window of history behind the scan
// position and the bytes still to encode. Bits of finished items wait in an accumulator
// until the caller's buffer has room for them.

#include "heatshrink_encoder.h"

#include <stdlib.h>
#include <string.h>

// The buffer holds 2 windows: [0, scan) is history that matches may reach into, and [scan, size)
// is input not yet encoded.
struct heatshrink_encoder {
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    bool finishing;
    uint8_t pending_bits; // bits waiting in `accumulator` (its low bits)
    // After a flush fewer than 8 bits are pending when encoding goes on. One item adds at most 1 +
    // 15 + 14 = 30 bits, so 64 bits never overflow.
    uint64_t accumulator;
    size_t size; // bytes held in `buffer`
    size_t scan; // the next byte to encode
    uint8_t* buffer;
};

namespace {

size_t window_size(const heatshrink_encoder* hse) {
    return size_t(1) << hse->window_sz2;
}

size_t capacity(const heatshrink_encoder* hse) {
    return 2 * window_size(hse);
}

// Appends the low `count` bits of `value` below the pending ones, so earlier bits sit higher and
// flush_bytes sends them first. Bits above pending_bits are ignored.
void push_bits(heatshrink_encoder* hse, uint32_t value, uint8_t count) {
    hse->accumulator = (hse->accumulator << count) | (value & ((1u << count) - 1));
    hse->pending_bits = static_cast<uint8_t>(hse->pending_bits + count);
}

// Each step sends the highest 8 pending bits, which keeps the most-significant-first bit order the
// decoder reads.
void flush_bytes(heatshrink_encoder* hse, uint8_t* out_buf, size_t out_buf_size, size_t* output_size) {
    while(hse->pending_bits >= 8 && *output_size < out_buf_size) {
        hse->pending_bits = static_cast<uint8_t>(hse->pending_bits - 8);
        out_buf[(*output_size)++] = static_cast<uint8_t>(hse->accumulator >> hse->pending_bits);
    }
}

// The longest match for the bytes at `scan` within the window behind it.
void find_match(const heatshrink_encoder* hse, size_t* best_distance, size_t* best_length) {
    // The count field stores count - 1, so 2^lookahead_sz2 is the longest reference; the input
    // left may also limit the length.
    const size_t max_length = hse->size - hse->scan < (size_t(1) << hse->lookahead_sz2)
                                  ? hse->size - hse->scan
                                  : (size_t(1) << hse->lookahead_sz2);
    // Distances never go past the start of the buffer, so the encoder never emits a reference to
    // the zeros before the start.
    const size_t max_distance = hse->scan < window_size(hse) ? hse->scan : window_size(hse);
    *best_length = 0;
    *best_distance = 0;
    const uint8_t* here = hse->buffer + hse->scan;
    // Distances are tried from 1 upward and only a strictly longer match replaces the best one, so
    // the nearest of equal length wins.
    for(size_t distance = 1; distance <= max_distance; distance++) {
        const uint8_t* there = here - distance;
        size_t length = 0;
        while(length < max_length && there[length] == here[length]) length++;
        if(length > *best_length) {
            *best_length = length;
            *best_distance = distance;
            if(length == max_length) break;
        }
    }
}

void encode_item(heatshrink_encoder* hse) {
    size_t distance = 0;
    size_t length = 0;
    find_match(hse, &distance, &length);
    const unsigned backref_bits = 1u + hse->window_sz2 + hse->lookahead_sz2;
    // A literal costs 9 bits. Example: window 8 and lookahead 4 give 13 bits, so length 2 (18 >
    // 13) is a reference and length 1 (9) is not. With window 4 and lookahead 3 (8 bits), even
    // length 1 becomes a reference.
    if(length > 0 && length * 9 > backref_bits) {
        push_bits(hse, 0, 1);
        push_bits(hse, static_cast<uint32_t>(distance - 1), hse->window_sz2);
        push_bits(hse, static_cast<uint32_t>(length - 1), hse->lookahead_sz2);
        hse->scan += length;
    } else {
        push_bits(hse, 1, 1);
        push_bits(hse, hse->buffer[hse->scan], 8);
        hse->scan++;
    }
}

} // namespace

extern "C" {

heatshrink_encoder* heatshrink_encoder_alloc(uint8_t window_sz2, uint8_t lookahead_sz2) {
    if(window_sz2 < HEATSHRINK_MIN_WINDOW_BITS || window_sz2 > HEATSHRINK_MAX_WINDOW_BITS ||
       lookahead_sz2 < HEATSHRINK_MIN_LOOKAHEAD_BITS || lookahead_sz2 >= window_sz2) {
        return nullptr;
    }
    auto* hse = static_cast<heatshrink_encoder*>(calloc(1, sizeof(heatshrink_encoder)));
    if(!hse) return nullptr;
    hse->window_sz2 = window_sz2;
    hse->lookahead_sz2 = lookahead_sz2;
    // calloc zeroes every field, so finishing, the accumulator and the counts start as reset
    // leaves them.
    hse->buffer = static_cast<uint8_t*>(calloc(1, capacity(hse)));
    if(!hse->buffer) {
        free(hse);
        return nullptr;
    }
    return hse;
}

void heatshrink_encoder_free(heatshrink_encoder* hse) {
    if(!hse) return;
    free(hse->buffer);
    free(hse);
}

void heatshrink_encoder_reset(heatshrink_encoder* hse) {
    if(!hse) return;
    hse->finishing = false;
    hse->pending_bits = 0;
    hse->accumulator = 0;
    hse->size = 0;
    hse->scan = 0;
}

HSE_sink_res heatshrink_encoder_sink(heatshrink_encoder* hse, const uint8_t* in_buf, size_t size, size_t* input_size) {
    if(!hse || !in_buf || !input_size) return HSER_SINK_ERROR_NULL;
    if(hse->finishing) return HSER_SINK_ERROR_MISUSE;
    // Example: window 256, scan 300, size 400. Then drop is 44, leaving scan 256 and size 356.
    if(hse->scan > window_size(hse)) {
        // Only one window of history is ever needed.
        const size_t drop = hse->scan - window_size(hse);
        memmove(hse->buffer, hse->buffer + drop, hse->size - drop);
        hse->size -= drop;
        hse->scan -= drop;
    }
    // The room can be 0, which gives n = 0 and OK; the caller then has to poll so that scan moves.
    const size_t room = capacity(hse) - hse->size;
    const size_t n = size < room ? size : room;
    memcpy(hse->buffer + hse->size, in_buf, n);
    hse->size += n;
    *input_size = n;
    return HSER_SINK_OK;
}

HSE_poll_res heatshrink_encoder_poll(heatshrink_encoder* hse, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size) {
    if(!hse || !out_buf || !output_size) return HSER_POLL_ERROR_NULL;
    *output_size = 0;
    for(;;) {
        // Bits left over from earlier items go out before anything new is encoded.
        flush_bytes(hse, out_buf, out_buf_size, output_size);
        if(hse->pending_bits >= 8) return HSER_POLL_MORE;
        const size_t ahead = hse->size - hse->scan;
        // Without the end of input, a whole lookahead must be there to find the longest match.
        const bool can_encode = ahead > 0 && (hse->finishing || ahead >= (size_t(1) << hse->lookahead_sz2));
        if(can_encode) {
            encode_item(hse);
            continue;
        }
        // After the last item, the last byte is filled with 0 bits to 8; the next pass flushes it.
        if(hse->finishing && ahead == 0 && hse->pending_bits > 0) {
            if(*output_size == out_buf_size) return HSER_POLL_MORE;
            push_bits(hse, 0, static_cast<uint8_t>(8 - hse->pending_bits));
            continue;
        }
        return HSER_POLL_EMPTY;
    }
}

HSE_finish_res heatshrink_encoder_finish(heatshrink_encoder* hse) {
    if(!hse) return HSER_FINISH_ERROR_NULL;
    hse->finishing = true;
    // Finish can be called again after draining; it returns DONE once all input is encoded and no
    // bits wait.
    return hse->scan == hse->size && hse->pending_bits == 0 ? HSER_FINISH_DONE : HSER_FINISH_MORE;
}

} // extern "C"
