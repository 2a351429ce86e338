// libFuzzer target: the LZSS decoder, alone and behind the stream decoder of compressed
// archives, against a reference decoder written from the documented bit format.
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include <compress/compress.h>
#include <heatshrink_decoder.h>

namespace {

void require(bool condition) {
    if(!condition) std::abort();
}

// Bits from the most significant bit of each byte first; items: 1 + literal byte, or
// 0 + (distance - 1) + (count - 1); bytes before the output's start read as 0.
std::vector<uint8_t> reference_decode(const uint8_t* in, size_t size, unsigned window, unsigned lookahead) {
    std::vector<uint8_t> out;
    size_t bit = 0;
    const size_t bits = size * 8;
    const auto take = [&](unsigned count) {
        uint32_t value = 0;
        for(unsigned i = 0; i < count; i++, bit++) value = (value << 1) | ((in[bit / 8] >> (7 - bit % 8)) & 1);
        return value;
    };
    for(;;) {
        if(bit + 1 > bits) break;
        const size_t at = bit;
        if(take(1)) {
            if(bit + 8 > bits) break;
            out.push_back(static_cast<uint8_t>(take(8)));
            continue;
        }
        // A back-reference needs window + lookahead bits after its flag; with window 8, lookahead
        // 4 and 10 bits left, it does not fit, so the trailing bits count as padding and decoding
        // stops.
        if(bit + window + lookahead > bits) {
            bit = at;
            break;
        }
        const size_t distance = take(window) + 1;
        const size_t count = take(lookahead) + 1;
        // Distances reaching before the start of the output copy zeros, and copying byte by byte
        // lets the count exceed the distance: distance 1 with count 4 turns "a" into "aaaaa".
        for(size_t i = 0; i < count; i++) out.push_back(out.size() >= distance ? out[out.size() - distance] : 0);
    }
    return out;
}

// Input for the archive decoder, handed out from offset `at` in reads of at most `piece` bytes.
struct Source {
    const uint8_t* data;
    size_t size;
    size_t at;
    size_t piece;
};

int32_t read_source(void* context, uint8_t* buffer, size_t size) {
    auto* source = static_cast<Source*>(context);
    // Gives at most `piece` bytes per call, and 0 once all `size` bytes are consumed.
    const size_t n = std::min(std::min(size, source->size - source->at), source->piece);
    std::memcpy(buffer, source->data + source->at, n);
    source->at += n;
    return static_cast<int32_t>(n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 3) return 0;
    // window is 4 to 15 bits and lookahead is 3 to window − 1, so lookahead always stays below
    // window; piece, from 1 to 64, sizes the decoder's input buffer.
    const uint8_t window = static_cast<uint8_t>(4 + data[0] % 12);
    const uint8_t lookahead = static_cast<uint8_t>(3 + data[1] % (window - 3));
    const size_t piece = 1 + data[2] % 64;
    const uint8_t* stream = data + 3;
    const size_t stream_size = size - 3;
    const std::vector<uint8_t> expected = reference_decode(stream, stream_size, window, lookahead);

    // The decoder alone: sunk and polled in pieces.
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(static_cast<uint16_t>(piece), window, lookahead);
    require(hsd != nullptr);
    std::vector<uint8_t> out;
    uint8_t buffer[97];
    // A sink may take only part of the remaining input, as much as the piece-sized buffer holds;
    // polling until the decoder stops returning HSDR_POLL_MORE drains it so the next sink has
    // room, and after every round the output must still be a prefix of the reference.
    for(size_t at = 0; at < stream_size;) {
        size_t sunk = 0;
        require(heatshrink_decoder_sink(hsd, stream + at, stream_size - at, &sunk) >= 0);
        at += sunk;
        HSD_poll_res res;
        do {
            size_t n = 0;
            res = heatshrink_decoder_poll(hsd, buffer, sizeof(buffer), &n);
            require(res >= 0 && n <= sizeof(buffer));
            out.insert(out.end(), buffer, buffer + n);
        } while(res == HSDR_POLL_MORE);
        require(out.size() <= expected.size() && std::equal(out.begin(), out.end(), expected.begin()));
    }
    // Once all input has been sunk, the output must equal the reference exactly.
    require(out == expected);
    heatshrink_decoder_free(hsd);

    // The stream decoder of compressed archives: reads of exact sizes give a prefix of the same.
    Source source{stream, stream_size, 0, piece};
    const CompressConfigHeatshrink config = {window, lookahead, static_cast<uint16_t>(piece * 3)};
    CompressStreamDecoder* decoder =
        compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, read_source, &source);
    require(decoder != nullptr);
    std::vector<uint8_t> read;
    // Read sizes start at 1 to 300 and follow want × 3 mod 301 + 1, which stays within 1 to 301;
    // e.g. 1, 4, 13, 40, 121, 64.
    for(size_t want = 1 + data[2] % 300;; want = want * 3 % 301 + 1) {
        std::vector<uint8_t> chunk(want);
        // Reading stops at the first failed read, so only whole successful reads are appended, and
        // they are checked as a prefix of the reference rather than against all of it.
        if(!compress_stream_decoder_read(decoder, chunk.data(), want)) break;
        read.insert(read.end(), chunk.begin(), chunk.end());
        require(compress_stream_decoder_tell(decoder) == read.size());
        require(read.size() <= expected.size());
    }
    require(std::equal(read.begin(), read.end(), expected.begin()));
    compress_stream_decoder_free(decoder);
    return 0;
}
