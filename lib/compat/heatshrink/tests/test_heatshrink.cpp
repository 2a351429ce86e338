// The LZSS decoder and encoder: streams of python3's codec (lzss.py, written from the format
// description alone) decode here and ours decode there, byte for byte, for several window
// and lookahead sizes, with input and output cut into pieces of every small size.

#include <gtest/gtest.h>

#include <heatshrink_decoder.h>
#include <heatshrink_encoder.h>

#include "host_run.hpp"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Window and lookahead sizes in bits, as given to both alloc calls.
struct Sizes {
    uint8_t window;
    uint8_t lookahead;
};

// These cover the smallest window (4, 3) and a lookahead close to its limit (12, 10).
constexpr Sizes kSizes[] = {{4, 3}, {8, 4}, {11, 5}, {12, 10}};

// The data depends only on kind, size and seed. "zeros" keeps the `size` zero bytes it was built
// with.
std::string sample(const std::string& kind, size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    if(kind == "random") {
        for(char& c : bytes) c = static_cast<char>(random());
    } else if(kind == "text") {
        static const char* words[] = {"storage ", "update ", "resources ", "folder ", "the ", "a ", "\n"};
        bytes.clear();
        while(bytes.size() < size) bytes += words[random() % std::size(words)];
        bytes.resize(size);
    } // "zeros" stays as it is
    return bytes;
}

// Encodes through the streaming calls, sinking `in_piece` and polling `out_piece` bytes at a time.
std::string encode(const std::string& data, Sizes sizes, size_t in_piece = 4096, size_t out_piece = 4096) {
    heatshrink_encoder* hse = heatshrink_encoder_alloc(sizes.window, sizes.lookahead);
    EXPECT_NE(hse, nullptr);
    std::string out;
    std::string piece(out_piece, '\0');
    // Polls until the result is not MORE. Any negative result is an error and fails the test.
    auto drain = [&] {
        HSE_poll_res res;
        do {
            size_t n = 0;
            res = heatshrink_encoder_poll(hse, reinterpret_cast<uint8_t*>(piece.data()), piece.size(), &n);
            EXPECT_GE(res, 0);
            out.append(piece.data(), n);
        } while(res == HSER_POLL_MORE);
    };
    size_t done = 0;
    // Only `taken` bytes count as done. Draining after each sink lets scan move so that later
    // sinks find room.
    while(done < data.size()) {
        size_t taken = 0;
        const size_t n = std::min(in_piece, data.size() - done);
        EXPECT_EQ(heatshrink_encoder_sink(hse, reinterpret_cast<const uint8_t*>(data.data()) + done, n, &taken),
                  HSER_SINK_OK);
        done += taken;
        drain();
    }
    while(heatshrink_encoder_finish(hse) == HSER_FINISH_MORE) drain();
    heatshrink_encoder_free(hse);
    return out;
}

// A sink may return FULL (1), which EXPECT_GE accepts; then `taken` is 0 and the drain frees input
// for the next try.
std::string decode(const std::string& data, Sizes sizes, uint16_t buffer = 256, size_t in_piece = 4096,
                   size_t out_piece = 4096) {
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(buffer, sizes.window, sizes.lookahead);
    EXPECT_NE(hsd, nullptr);
    std::string out;
    std::string piece(out_piece, '\0');
    auto drain = [&] {
        HSD_poll_res res;
        do {
            size_t n = 0;
            res = heatshrink_decoder_poll(hsd, reinterpret_cast<uint8_t*>(piece.data()), piece.size(), &n);
            EXPECT_GE(res, 0);
            out.append(piece.data(), n);
        } while(res == HSDR_POLL_MORE);
    };
    size_t done = 0;
    while(done < data.size()) {
        size_t taken = 0;
        const size_t n = std::min(in_piece, data.size() - done);
        EXPECT_GE(heatshrink_decoder_sink(hsd, reinterpret_cast<const uint8_t*>(data.data()) + done, n, &taken), 0);
        done += taken;
        drain();
    }
    // After all input, only padding may be left, so finish must report DONE.
    EXPECT_EQ(heatshrink_decoder_finish(hsd), HSDR_FINISH_DONE);
    heatshrink_decoder_free(hsd);
    return out;
}

// Each test gets its own temporary directory for the job files, and TearDown removes it.
class Lzss : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX of the array in place, so `pattern` then names the created
        // directory.
        char pattern[] = "/tmp/heatshrink_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Runs python3's codec once over every job queued with `job`; then `result` reads the outputs.
    size_t job(const char* mode, const std::string& data, Sizes sizes) {
        // Writes the input to in<id> and appends a line "mode window lookahead in out" to the jobs
        // file; the output is expected in out<id>.
        const size_t id = jobs_++;
        const std::string in = dir_ + "/in" + std::to_string(id), out = dir_ + "/out" + std::to_string(id);
        std::ofstream(in, std::ios::binary) << data;
        std::ofstream(dir_ + "/jobs", std::ios::app)
            << mode << " " << int(sizes.window) << " " << int(sizes.lookahead) << " " << in << " " << out << "\n";
        return id;
    }
    void run_jobs() {
        // One python3 run with the script HEATSHRINK_PY handles the whole jobs file. A nonzero
        // status fails the test and shows the script's output.
        const host_run::Result result = host_run::run({"python3", HEATSHRINK_PY, dir_ + "/jobs"});
        ASSERT_EQ(result.status, 0) << result.output;
    }
    std::string result(size_t id) {
        std::ifstream in(dir_ + "/out" + std::to_string(id), std::ios::binary);
        std::stringstream s;
        // A missing output file gives an empty string.
        s << in.rdbuf();
        return s.str();
    }

    size_t jobs_ = 0;
    std::string dir_;
};

TEST_F(Lzss, StreamsOfBothCodecsAreTheSameAndDecodeOnBothSides) {
    const struct {
        const char* kind;
        size_t size;
    } kData[] = {{"random", 0}, {"random", 1}, {"random", 2000}, {"text", 6000}, {"zeros", 5000}};
    struct Case {
        std::string name;
        Sizes sizes;
        std::string input;
        std::string ours;
        size_t theirs_job;
        size_t back_job;
    };
    std::vector<Case> cases;
    for(const Sizes sizes : kSizes) {
        for(const auto& data : kData) {
            Case c{std::string(data.kind) + " " + std::to_string(data.size) + " bytes, window " +
                       std::to_string(sizes.window) + " lookahead " + std::to_string(sizes.lookahead),
                   sizes, sample(data.kind, data.size, sizes.window)};
            c.ours = encode(c.input, sizes);
            c.theirs_job = job("encode", c.input, sizes);
            // Queues a decode of our own stream by the python codec; the result should be the
            // input again.
            c.back_job = job("decode", c.ours, sizes);
            cases.push_back(c);
        }
    }
    // All jobs were queued first, so this single run serves every case.
    run_jobs();
    for(const Case& c : cases) {
        {
            SCOPED_TRACE(c.name);
            const Sizes sizes = c.sizes;
            const std::string& input = c.input;
            const std::string& ours = c.ours;
            const std::string theirs = result(c.theirs_job);
            // Same rule (longest match, nearest among equals, only when fewer bits): same bytes.
            EXPECT_EQ(ours, theirs);
            EXPECT_EQ(decode(theirs, sizes), input);
            EXPECT_EQ(result(c.back_job), input);
            // rfind at 0 is a prefix test: the check skips random data and small windows and asks
            // for better than 2:1 compression.
            if(c.name.rfind("random", 0) != 0 && sizes.window >= 8) {
                EXPECT_LT(ours.size(), input.size() / 2);
            }
        }
    }
}

TEST_F(Lzss, PiecesOfAnySizeGiveTheSameOutput) {
    // Text, random bytes and zeros in one input give literals, short references and long runs.
    const std::string input = sample("text", 6000, 1) + sample("random", 500, 2) + sample("zeros", 700, 3);
    const Sizes sizes{8, 4};
    const size_t id = job("encode", input, sizes);
    run_jobs();
    const std::string stream = result(id);
    // Fields and back references cut at every place: tiny input buffers, pieces and outputs.
    for(uint16_t buffer : {1, 2, 3, 64}) {
        for(size_t in_piece : {size_t(1), size_t(5), size_t(4096)}) {
            for(size_t out_piece : {size_t(1), size_t(3), size_t(17)}) {
                SCOPED_TRACE(std::to_string(buffer) + "/" + std::to_string(in_piece) + "/" + std::to_string(out_piece));
                EXPECT_EQ(decode(stream, sizes, buffer, in_piece, out_piece), input);
            }
        }
    }
    for(size_t in_piece : {size_t(1), size_t(7)}) {
        for(size_t out_piece : {size_t(1), size_t(2)}) {
            // Small sinks and polls must give the python stream byte for byte, since the encoder
            // waits for a full lookahead before matching.
            EXPECT_EQ(encode(input, sizes, in_piece, out_piece), stream);
        }
    }
}

TEST_F(Lzss, ReferencesBeforeTheStartReadZerosAndResetStartsOver) {
    // 0 | distance 16 (index 15) | count 8 (7), then 1 | 'A': eight zeros and "A".
    const Sizes sizes{4, 3};
    // The first byte holds the tag 0, index 1111 and count 111. The second byte's top bit is the
    // tag 1, and its other seven bits plus the third byte's top bit form 'A'. Seven 0 bits are
    // padding.
    const uint8_t stream[] = {0b01111111, 0b10100000, 0b10000000};
    // A 16-byte input buffer holds the three bytes at once.
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(16, sizes.window, sizes.lookahead);
    ASSERT_NE(hsd, nullptr);
    uint8_t out[32];
    for(int pass = 0; pass < 2; pass++) {
        size_t n = 0;
        ASSERT_EQ(heatshrink_decoder_sink(hsd, stream, sizeof(stream), &n), HSDR_SINK_OK);
        ASSERT_EQ(n, sizeof(stream));
        // 32 bytes of output are more than the 9 produced, so the poll ends with EMPTY rather than
        // MORE.
        ASSERT_EQ(heatshrink_decoder_poll(hsd, out, sizeof(out), &n), HSDR_POLL_EMPTY);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), std::string(8, '\0') + "A");
        EXPECT_EQ(heatshrink_decoder_finish(hsd), HSDR_FINISH_DONE);
        // The second pass must give the same bytes, which shows that reset zeroed the window and
        // the input position.
        heatshrink_decoder_reset(hsd);
    }
    // A full input buffer refuses more until polled.
    const uint8_t filler[20] = {};
    size_t n = 0;
    // Twenty bytes are offered and only 16 fit. Nothing is polled, so the next sink finds no room,
    // and finish sees 128 unread bits.
    EXPECT_EQ(heatshrink_decoder_sink(hsd, filler, sizeof(filler), &n), HSDR_SINK_OK);
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(heatshrink_decoder_sink(hsd, filler, sizeof(filler), &n), HSDR_SINK_FULL);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(heatshrink_decoder_finish(hsd), HSDR_FINISH_MORE);
    heatshrink_decoder_free(hsd);
}

TEST_F(Lzss, SizesOutOfRangeAreRefused) {
    const struct {
        uint16_t buffer;
        uint8_t window;
        uint8_t lookahead;
    } kBad[] = {{0, 8, 4}, {16, 3, 3}, {16, 16, 4}, {16, 8, 2}, {16, 8, 8}, {16, 255, 4}};
    for(const auto& bad : kBad) {
        EXPECT_EQ(heatshrink_decoder_alloc(bad.buffer, bad.window, bad.lookahead), nullptr);
        // The encoder takes no buffer size, so the buffer-0 case is skipped for it.
        if(bad.buffer) {
            EXPECT_EQ(heatshrink_encoder_alloc(bad.window, bad.lookahead), nullptr);
        }
    }
    uint8_t byte = 0;
    size_t n = 0;
    EXPECT_EQ(heatshrink_decoder_sink(nullptr, &byte, 1, &n), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_poll(nullptr, &byte, 1, &n), HSDR_POLL_ERROR_NULL);
    heatshrink_encoder* hse = heatshrink_encoder_alloc(8, 4);
    // A fresh encoder has nothing to give, so finish is DONE at once; after finish, sink is
    // refused.
    EXPECT_EQ(heatshrink_encoder_finish(hse), HSER_FINISH_DONE);
    EXPECT_EQ(heatshrink_encoder_sink(hse, &byte, 1, &n), HSER_SINK_ERROR_MISUSE);
    heatshrink_encoder_free(hse);
}

} // namespace
