// The sender runs in a task of a simulated board; the tests play the line and the file
// through its two callbacks and read what it sent with their own packet decoder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <kermit/kermit.h>
#include <vesk/core/vesk_log.h>

#include "runtime_boot.hpp"
#include "vesk_sim_harness.hpp"

namespace kermit_test {

constexpr UBaseType_t kWorkerPriority = 16;

// --- The test's own view of the protocol ---------------------------------------------

inline uint8_t tochar(unsigned value) {
    return static_cast<uint8_t>(value + 32);
}

inline uint8_t check_of(const std::string& bytes) {
    unsigned sum = 0;
    for(unsigned char c : bytes) sum += c;
    return tochar((sum + ((sum & 192) >> 6)) & 63);
}

struct Packet {
    unsigned seq = 0;
    char type = 0;
    std::string data;
    bool extended = false;
};

// Splits the sender's output into packets, checking marks, lengths, checks and ends.
inline std::vector<Packet> parse_packets(const std::string& bytes) {
    std::vector<Packet> packets;
    size_t at = 0;
    while(at < bytes.size()) {
        EXPECT_EQ(bytes[at], '\x01') << "no mark at " << at;
        if(bytes.size() - at < 6) {
            ADD_FAILURE() << "short packet at " << at;
            break;
        }
        Packet packet;
        packet.seq = static_cast<uint8_t>(bytes[at + 2]) - 32u;
        packet.type = bytes[at + 3];
        const unsigned len = static_cast<uint8_t>(bytes[at + 1]) - 32u;
        size_t data_at, data_size;
        if(len == 0) {
            packet.extended = true;
            EXPECT_EQ(static_cast<uint8_t>(bytes[at + 6]), check_of(bytes.substr(at + 1, 5)));
            const unsigned lenx =
                (static_cast<uint8_t>(bytes[at + 4]) - 32u) * 95u + static_cast<uint8_t>(bytes[at + 5]) - 32u;
            EXPECT_LE(static_cast<uint8_t>(bytes[at + 4]), '~');
            data_at = at + 7;
            data_size = lenx - 1;
        } else {
            data_at = at + 4;
            data_size = len - 3;
        }
        if(data_at + data_size + 2 > bytes.size()) {
            ADD_FAILURE() << "packet at " << at << " runs past the output";
            break;
        }
        packet.data = bytes.substr(data_at, data_size);
        EXPECT_EQ(static_cast<uint8_t>(bytes[data_at + data_size]),
                  check_of(bytes.substr(at + 1, data_at + data_size - at - 1)))
            << "check of packet " << packets.size();
        EXPECT_EQ(bytes[data_at + data_size + 1], '\r');
        packets.push_back(packet);
        at = data_at + data_size + 2;
    }
    return packets;
}

// Reproducible file bytes of every value.
inline std::string pattern(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for(char& c : bytes) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// A normal packet as a receiver sends it.
inline std::string make_packet(unsigned seq, char type, const std::string& data = "") {
    std::string body;
    body += static_cast<char>(tochar(static_cast<unsigned>(data.size()) + 3));
    body += static_cast<char>(tochar(seq));
    body += type;
    body += data;
    return "\x01" + body + static_cast<char>(check_of(body)) + "\r";
}

// The receiver's Send-Init data: its limits, the rest as the sender's.
inline std::string init_params(char maxl = '~', char maxlx1 = '~', char maxlx2 = '~') {
    return std::string{maxl} + "\" @-#N1 \" " + maxlx1 + maxlx2;
}

// Undoes control prefixing.
inline std::string decode(const std::string& data) {
    std::string out;
    for(size_t i = 0; i < data.size(); i++) {
        if(data[i] == '#' && i + 1 < data.size()) {
            const uint8_t next = static_cast<uint8_t>(data[++i]);
            const uint8_t low = next & 0x7F;
            out += static_cast<char>((low >= 0x3F && low <= 0x5F) ? next ^ 0x40 : next);
        } else {
            out += data[i];
        }
    }
    return out;
}

// --- The two callbacks ---------------------------------------------------------------

struct Line {
    std::string file;
    size_t position = 0;
    int32_t read_result = 0;    // returned instead of a count when not 0
    int32_t send_shortfall = 0; // bytes the line claims it did not take
    std::string sent;
    std::function<void(const uint8_t*, size_t)> on_send; // a live receiver
};

inline int32_t line_read(void* context, uint8_t* buffer, size_t size) {
    auto* line = static_cast<Line*>(context);
    if(line->read_result != 0) return line->read_result;
    const size_t count = std::min(size, line->file.size() - line->position);
    std::copy_n(line->file.data() + line->position, count, buffer);
    line->position += count;
    return static_cast<int32_t>(count);
}

inline int32_t line_send(void* context, const uint8_t* data, size_t size) {
    auto* line = static_cast<Line*>(context);
    line->sent.append(reinterpret_cast<const char*>(data), size);
    if(line->on_send) line->on_send(data, size);
    return static_cast<int32_t>(size) - line->send_shortfall;
}

inline const kermit_io_t kLineIo = {line_read, line_send};

// --- The board -----------------------------------------------------------------------

inline std::string& captured_log() {
    static std::string text;
    return text;
}

inline void capture_log(const uint8_t* data, size_t size, void*) {
    captured_log().append(reinterpret_cast<const char*>(data), size);
}

class KermitWorld : public ::testing::Test {
protected:
    void SetUp() override {
        captured_log().clear(); // one binary runs every test
        world.start(vesk::test::start_runtime);
        world.run_until_idle(1000);
    }

    // Runs `body` in a task with the log captured; expects it to finish without a crash.
    void in_task(std::function<void()> body) {
        ASSERT_TRUE(world.run_in_task(kWorkerPriority, [&] {
            vesk_log_add_handler(VeskLogHandler{capture_log, nullptr});
            body();
        })) << world.log();
        ASSERT_FALSE(world.halted()) << world.log();
    }

    void expect_crash(std::function<void()> body) {
        world.run_in_task(kWorkerPriority, std::move(body), 1000);
        EXPECT_TRUE(world.halted());
        EXPECT_NE(world.log().find("[CRASH]"), std::string::npos) << world.log();
    }

    static bool logged(const std::string& text) { return captured_log().find(text) != std::string::npos; }

    static const std::string& log() { return captured_log(); }

    vesk::sim::World world;
};

} // namespace kermit_test
