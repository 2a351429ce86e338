/*
 * Checks crc32_calc_buffer against well-known CRC-32 check values and against python's zlib. It
 * also checks that feeding data in pieces, passing each result as the next starting value, gives
 * the same checksum as a single call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crc32_calc.h"
#include "host_run.hpp"

namespace {

uint32_t crc_of(const std::string& text, uint32_t crc = 0) {
    return crc32_calc_buffer(crc, text.data(), text.size());
}

// An independent CRC-32 (python's zlib) of the same bytes.
uint32_t python_crc(const std::vector<uint8_t>& data) {
    // The bytes go through a pipe: a file of a fixed name would be shared with other runs.
    const host_run::Result result =
        host_run::run({"python3", "-c", "import zlib,sys; print(zlib.crc32(sys.stdin.buffer.read()))"},
                      std::string(data.begin(), data.end()));
    EXPECT_EQ(result.status, 0) << result.err;
    return static_cast<uint32_t>(std::stoul(result.out));
}

} // namespace

TEST(Crc32, CheckValues) {
    EXPECT_EQ(crc_of("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc_of("abc"), 0x352441C2u);
    EXPECT_EQ(crc_of(""), 0u);
    EXPECT_EQ(crc_of("bc", crc_of("a")), 0x352441C2u);
}

TEST(Crc32, PiecesGiveTheWholeAndMatchAnotherImplementation) {
    std::vector<uint8_t> data(70000);
    uint32_t state = 12345;
    for(auto& byte : data) {
        // A linear congruential generator with a fixed seed gives the same 70000 bytes on every
        // run; each byte is bits 16 to 23 of the state.
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    const uint32_t whole = crc32_calc_buffer(0, data.data(), data.size());
    uint32_t pieces = 0;
    // Piece sizes grow 1, 4, 13, 40 and so on, so the pieces vary widely; the last one is cut to
    // whatever remains.
    for(size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 + 1) {
        pieces = crc32_calc_buffer(pieces, data.data() + at, std::min(step, data.size() - at));
    }
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(whole, python_crc(data));
}
