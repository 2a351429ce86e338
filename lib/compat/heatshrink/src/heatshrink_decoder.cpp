// The decoder keeps its place inside an item between calls, bit by bit, so input may be cut
// anywhere, even inside a field, and an input buffer of one byte is enough.

#include "heatshrink_decoder.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Selects the field that poll reads next. A tag bit of 1 leads to StateLiteral and a 0 leads to
// StateIndex, then StateCount. StateYieldBackref then copies the bytes, and the copy may span
// several polls when the caller's buffer fills.
enum DecoderState : uint8_t {
    StateTagBit,
    StateLiteral,
    StateIndex,
    StateCount,
    StateYieldBackref,
};

} // namespace

// One allocation holds both buffers: `input` is its first input_buffer_size bytes and `window` is
// the 2^window_sz2 bytes after them, so freeing `input` frees both.
struct heatshrink_decoder {
    uint16_t input_buffer_size;
    uint16_t input_size;  // bytes held in the input buffer
    uint16_t input_index; // the byte being read
    uint8_t bit_index;    // bits of that byte already taken, 0..7
    // Together with field_value, this holds a field that is only partly read, so take_bits can
    // resume it in a later call.
    uint8_t field_bits;   // bits of the current field taken so far
    uint16_t field_value;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    DecoderState state;
    // The distance is 1..2^window_sz2 and the remaining count starts at 1..2^lookahead_sz2.
    uint16_t backref_distance;
    uint16_t backref_remaining;
    uint16_t head; // window position of the next output byte
    uint8_t* input;
    uint8_t* window;
};

namespace {

// Unread bits in the buffer. Bits already moved into field_value are not counted. Example:
// input_size 3, input_index 1, bit_index 5 gives (3 - 1) * 8 - 5 = 11.
uint32_t bits_available(const heatshrink_decoder* hsd) {
    return uint32_t(hsd->input_size - hsd->input_index) * 8 - hsd->bit_index;
}

// The field of `count` bits (at most 15), or -1 when the input ran out first: the bits
// taken so far wait for the next call.
int32_t take_bits(heatshrink_decoder* hsd, uint8_t count) {
    // Takes one bit at a time, bit (7 - bit_index) of the current byte, so the most significant
    // bit comes first; field_value shifts left to make room for it.
    while(hsd->field_bits < count) {
        // Returns with field_bits and field_value untouched and the state unchanged, so the next
        // poll calls again with the same count and carries on from this bit.
        if(hsd->input_index == hsd->input_size) return -1;
        const uint8_t byte = hsd->input[hsd->input_index];
        hsd->field_value = static_cast<uint16_t>((hsd->field_value << 1) | ((byte >> (7 - hsd->bit_index)) & 1));
        hsd->field_bits++;
        if(++hsd->bit_index == 8) {
            hsd->bit_index = 0;
            hsd->input_index++;
        }
    }
    // A field of at most 15 bits is never negative as an int32, so it cannot be mistaken for the
    // -1 that means "ran out".
    const int32_t value = hsd->field_value;
    hsd->field_value = 0;
    hsd->field_bits = 0;
    return value;
}

// Each output byte also goes into the window, so later back references read decoded bytes. The
// caller must check that out_buf has room first.
void emit(heatshrink_decoder* hsd, uint8_t byte, uint8_t* out_buf, size_t* output_size) {
    out_buf[(*output_size)++] = byte;
    hsd->window[hsd->head] = byte;
    // The window size is a power of two, so the mask wraps head. Example: with window_sz2 4, head
    // 15 becomes 0.
    hsd->head = (hsd->head + 1) & ((1u << hsd->window_sz2) - 1);
}

} // namespace

extern "C" {

heatshrink_decoder* heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2) {
    // The lookahead must be smaller than the window. For example, (8, 4) is accepted and (8, 8) is
    // refused.
    if(input_buffer_size == 0 || window_sz2 < HEATSHRINK_MIN_WINDOW_BITS || window_sz2 > HEATSHRINK_MAX_WINDOW_BITS ||
       lookahead_sz2 < HEATSHRINK_MIN_LOOKAHEAD_BITS || lookahead_sz2 >= window_sz2) {
        return nullptr;
    }
    auto* hsd = static_cast<heatshrink_decoder*>(calloc(1, sizeof(heatshrink_decoder)));
    if(!hsd) return nullptr;
    hsd->input = static_cast<uint8_t*>(calloc(1, input_buffer_size + (size_t(1) << window_sz2)));
    if(!hsd->input) {
        free(hsd);
        return nullptr;
    }
    hsd->window = hsd->input + input_buffer_size;
    hsd->input_buffer_size = input_buffer_size;
    hsd->window_sz2 = window_sz2;
    hsd->lookahead_sz2 = lookahead_sz2;
    heatshrink_decoder_reset(hsd);
    return hsd;
}

void heatshrink_decoder_free(heatshrink_decoder* hsd) {
    if(!hsd) return;
    free(hsd->input);
    free(hsd);
}

void heatshrink_decoder_reset(heatshrink_decoder* hsd) {
    if(!hsd) return;
    // Zeroing the window makes references before the start read 0 again after a reset, as they do
    // after alloc.
    memset(hsd->window, 0, size_t(1) << hsd->window_sz2);
    hsd->input_size = 0;
    hsd->input_index = 0;
    hsd->bit_index = 0;
    hsd->field_bits = 0;
    hsd->field_value = 0;
    hsd->state = StateTagBit;
    hsd->backref_distance = 0;
    hsd->backref_remaining = 0;
    hsd->head = 0;
}

HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size, size_t* input_size) {
    if(!hsd || !in_buf || !input_size) return HSDR_SINK_ERROR_NULL;
    // bit_index refers to the byte at input_index. That byte moves to position 0, so its bit
    // position stays valid.
    if(hsd->input_index > 0) {
        // The byte being read stays (with its bit position); the ones before it go.
        memmove(hsd->input, hsd->input + hsd->input_index, hsd->input_size - hsd->input_index);
        hsd->input_size -= hsd->input_index;
        hsd->input_index = 0;
    }
    const size_t room = hsd->input_buffer_size - hsd->input_size;
    // FULL is reported only when every byte held is unread; a poll consumes bytes so the next sink
    // can compact them away.
    if(room == 0) {
        *input_size = 0;
        return HSDR_SINK_FULL;
    }
    const size_t n = size < room ? size : room;
    memcpy(hsd->input + hsd->input_size, in_buf, n);
    // n is at most room, and room is at most input_buffer_size, so the count fits in uint16_t.
    hsd->input_size += static_cast<uint16_t>(n);
    *input_size = n;
    return HSDR_SINK_OK;
}

HSD_poll_res heatshrink_decoder_poll(heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size) {
    if(!hsd || !out_buf || !output_size) return HSDR_POLL_ERROR_NULL;
    *output_size = 0;
    // Each pass handles one state. The loop ends only on EMPTY (no input left for the field) or
    // MORE (no room for output).
    for(;;) {
        const bool out_full = *output_size == out_buf_size;
        int32_t bits = 0;
        switch(hsd->state) {
        case StateTagBit:
            bits = take_bits(hsd, 1);
            if(bits < 0) return HSDR_POLL_EMPTY;
            hsd->state = bits ? StateLiteral : StateIndex;
            break;
        case StateLiteral:
            // Room is checked before the 8 bits are taken, so a full output buffer never drops a
            // literal that was already read.
            if(out_full) return HSDR_POLL_MORE;
            bits = take_bits(hsd, 8);
            if(bits < 0) return HSDR_POLL_EMPTY;
            emit(hsd, static_cast<uint8_t>(bits), out_buf, output_size);
            hsd->state = StateTagBit;
            break;
        case StateIndex:
            bits = take_bits(hsd, hsd->window_sz2);
            if(bits < 0) return HSDR_POLL_EMPTY;
            // The field holds distance - 1. Example: with window_sz2 4, the field 15 gives
            // distance 16, which is the whole window back.
            hsd->backref_distance = static_cast<uint16_t>(bits + 1);
            hsd->state = StateCount;
            break;
        case StateCount:
            bits = take_bits(hsd, hsd->lookahead_sz2);
            if(bits < 0) return HSDR_POLL_EMPTY;
            hsd->backref_remaining = static_cast<uint16_t>(bits + 1);
            hsd->state = StateYieldBackref;
            break;
        case StateYieldBackref: {
            const uint16_t mask = static_cast<uint16_t>((1u << hsd->window_sz2) - 1);
            while(hsd->backref_remaining > 0) {
                if(*output_size == out_buf_size) return HSDR_POLL_MORE;
                // When the count exceeds the distance, the source catches up with bytes emitted in
                // this same reference. Example: distance 1 with count 5 repeats the last byte five
                // times.
                emit(hsd, hsd->window[(hsd->head - hsd->backref_distance) & mask], out_buf, output_size);
                hsd->backref_remaining--;
            }
            hsd->state = StateTagBit;
            break;
        }
        default:
            return HSDR_POLL_ERROR_UNKNOWN;
        }
    }
}

HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd) {
    if(!hsd) return HSDR_FINISH_ERROR_NULL;
    // Padding is under 8 bits, so 8 or more unread bits still hold an item. A reference with bytes
    // left to give also counts as unfinished.
    if(hsd->state == StateYieldBackref || bits_available(hsd) >= 8) return HSDR_FINISH_MORE;
    return HSDR_FINISH_DONE;
}

} // extern "C"
