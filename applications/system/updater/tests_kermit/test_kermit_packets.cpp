// Packet framing, the Send-Init packet, control prefixing and the builders' contracts.

#include "kermit_world.hpp"

using namespace kermit_test;

namespace {

// Copies the packet's sz bytes from data into a string, so frames can be joined and parsed after
// each packet is freed.
std::string bytes_of(const kermit_packet_t* packet) {
    return std::string(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->sz));
}

} // namespace

// After allocation, kermit_start with timeout 2 sends exactly one Send-Init frame. The whole frame
// is compared, from the leading mark through the closing carriage return.
TEST_F(KermitWorld, SendInitAfterResetByteForByte) {
    Line line;
    bool started = false;
    in_task([&] {
        kermit_t* kermit = kermit_alloc(&kLineIo, &line);
        started = kermit_start(kermit, 2);
        kermit_free(kermit);
    });
    EXPECT_TRUE(started);
    EXPECT_EQ(line.sent, std::string("\x01"
                                     "0 S~\" @-#N1 \" ~~3\r"));
}

TEST_F(KermitWorld, BlockCheckTypeOne) {
    struct Case {
        std::string bytes;
        char check;
    };
    // s = 0: ' '; s = 63: '_'; s = 64 folds bit 6 back in: (64 + 1) mod 64 = 1;
    // s = 255: (255 + 3) mod 64 = 2; s = 976 (the Send-Init above): 19.
    const std::vector<Case> cases = {
        {"", ' '}, {"?", '_'}, {"@", '!'}, {"\xff", '"'}, {"0 S~\" @-#N1 \" ~~", '3'},
    };
    in_task([&] {
        for(const Case& c : cases) {
            // The result is compared as a char, so each expected character is the folded sum plus
            // 32: 1 becomes '!' and 19 becomes '3'.
            EXPECT_EQ(kermit_checksum(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.check)
                << "sum of \"" << c.bytes << "\"";
        }
    });
}

// Extended lengths around the base-95 digit boundaries, up to the largest the default
// limit allows; normal packets up to their largest LEN; sequence numbers wrap at 64.
TEST_F(KermitWorld, BuildersFrameEveryLengthTheLimitsAllow) {
    Line line;
    std::string frames;
    in_task([&] {
        kermit_t* kermit = kermit_alloc(&kLineIo, &line);
        // The data cycles through every printable character. Each frame's sz is the length plus a
        // fixed overhead whatever the content: 9 bytes for extended packets (mark, LEN, SEQ, TYPE,
        // two length digits, header check, check, end) and 6 for normal ones.
        std::string data(9023, 'x');
        for(size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(' ' + i % 95);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
        // 9023 is the largest length passed; 9024 is one of the crash cases below.
        for(size_t length : {1u, 93u, 94u, 95u, 189u, 190u, 9022u, 9023u}) {
            kermit_packet_t* packet = kermit_create_ext_packet(kermit, KERMIT_PACKET_TYPE_DATA, bytes, length);
            EXPECT_EQ(packet->sz, static_cast<int32_t>(length + 9));
            frames += bytes_of(packet);
            kermit_packet_free(packet);
        }
        // LEN counts SEQ, TYPE, the data and the check, so 91 data bytes give 94, which is written
        // as '~'.
        for(size_t length : {0u, 1u, 91u}) {
            kermit_packet_t* packet = kermit_create_packet(kermit, KERMIT_PACKET_TYPE_FILE, bytes, length);
            EXPECT_EQ(packet->sz, static_cast<int32_t>(length + 6));
            frames += bytes_of(packet);
            kermit_packet_free(packet);
        }
        // The eleven packets above used sequences 0 to 10. Another 54 ACKs bring the counter to
        // 65, which wraps modulo 64 to 1.
        for(unsigned i = 0; i < 64 - 11 + 1; i++)
            kermit_packet_free(kermit_create_packet(kermit, KERMIT_PACKET_TYPE_ACK, nullptr, 0));
        EXPECT_EQ(kermit->seq_counter, 1u);
        // Freeing nullptr is part of the contract this test exercises.
        kermit_packet_free(nullptr);
        kermit_free(kermit);
    });
    const std::vector<Packet> packets = parse_packets(frames);
    // The first eight frames are extended and the last three normal, and their sequence numbers
    // run 0 to 10 in order.
    ASSERT_EQ(packets.size(), 11u);
    const size_t lengths[] = {1, 93, 94, 95, 189, 190, 9022, 9023, 0, 1, 91};
    for(size_t i = 0; i < packets.size(); i++) {
        EXPECT_EQ(packets[i].seq, i);
        EXPECT_EQ(packets[i].extended, i < 8);
        EXPECT_EQ(packets[i].data.size(), lengths[i]);
    }
    // Blank LEN, sequence 0, "D", extended length 2 as " " and "\"", then the header check.
    const std::string header = "  D \"";
    EXPECT_EQ(frames.substr(1, 6), header + static_cast<char>(check_of(header)));
    // The largest normal packet has LEN "~".
    EXPECT_EQ(frames[frames.size() - 91 - 6 + 1], '~');
}

// Bytes that must be prefixed, the prefix itself and bytes that go through unchanged.
TEST_F(KermitWorld, ControlPrefixing) {
    struct Case {
        std::string byte;
        std::string encoded;
    };
    // Bytes 0x00–0x1F, 0x80–0x9F and 0x7F get '#' followed by the byte with bit 6 flipped, keeping
    // the high bit: 0x8D becomes '#' then 0xCD. The prefix '#' itself is doubled, and other bytes
    // pass unchanged.
    const std::vector<Case> cases = {
        {"\x0d", "#M"}, {"\x7f", "#?"},    {"#", "##"},       {"\x8d", "#\xcd"}, {std::string(1, '\0'), "#@"},
        {"\x1f", "#_"}, {"\x80", "#\xc0"}, {"\x9f", "#\xdf"}, {"\xff", "\xff"},  {"\xa3", "\xa3"},
        {" ", " "},     {"A", "A"},        {"~", "~"},        {"\xa0", "\xa0"},
    };
    for(const Case& c : cases) {
        Line line;
        // A one-byte file makes the D packet carry exactly that byte's encoding.
        line.file = c.byte;
        // These replies ACK the Send-Init with parameters and then ACK the F packet, so the sender
        // goes on to send D as its third packet.
        std::string reply = make_packet(0, 'Y', init_params()) + make_packet(1, 'Y');
        bool fed = false;
        in_task([&] {
            kermit_t* kermit = kermit_alloc(&kLineIo, &line);
            kermit_start(kermit, 2);
            // Both replies are fed in a single call.
            fed = kermit_feed_serial_data(kermit, reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
            kermit_free(kermit);
        });
        EXPECT_TRUE(fed);
        const std::vector<Packet> packets = parse_packets(line.sent);
        // The sent packets are S, F and D; no Z follows because the D packet is never
        // acknowledged.
        ASSERT_EQ(packets.size(), 3u);
        EXPECT_EQ(packets[2].type, 'D');
        EXPECT_EQ(packets[2].data, c.encoded) << "byte " << static_cast<int>(static_cast<uint8_t>(c.byte[0]));
    }
}

// Contract violations end the system; one crash per case, as a crash halts the board.
struct CrashCase {
    // The name is printed by PrintTo and becomes the instantiated test's suffix.
    const char* name;
    std::function<void(kermit_t*)> misuse;
};

void PrintTo(const CrashCase& c, std::ostream* out) {
    *out << c.name;
}

class KermitContract : public KermitWorld, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(KermitContract, Crashes) {
    Line line;
    // Each case gets its own instance, which is not freed because the misuse is expected to halt
    // the run.
    expect_crash([&] {
        kermit_t* kermit = kermit_alloc(&kLineIo, &line);
        GetParam().misuse(kermit);
    });
}

namespace {
// The buffer is zero-filled and longer than any length a case passes, so only the length and null
// checks are reached.
const uint8_t kBytes[9100] = {};
}

INSTANTIATE_TEST_SUITE_P(
    Misuse, KermitContract,
    ::testing::Values(CrashCase{"NormalPacketBeyondLen",
                                [](kermit_t* k) { kermit_create_packet(k, KERMIT_PACKET_TYPE_FILE, kBytes, 92); }},
                      CrashCase{"NormalPacketWithoutData",
                                [](kermit_t* k) { kermit_create_packet(k, KERMIT_PACKET_TYPE_FILE, nullptr, 1); }},
                      CrashCase{
                          "ExtPacketBeyondLimit",
                          [](kermit_t* k) { kermit_create_ext_packet(k, KERMIT_PACKET_TYPE_DATA, kBytes, 9024); }},
                      CrashCase{"ExtPacketWithoutData",
                                [](kermit_t* k) { kermit_create_ext_packet(k, KERMIT_PACKET_TYPE_DATA, nullptr, 0); }},
                      CrashCase{"StartTwice",
                                [](kermit_t* k) {
                                    kermit_start(k, 2);
                                    // The second start on an already started instance is the
                                    // misuse.
                                    kermit_start(k, 2);
                                }},
                      CrashCase{"TimeoutBeyondCharacterRange", [](kermit_t* k) { kermit_start(k, 95); }},
                      CrashCase{"FeedNothing", [](kermit_t* k) { kermit_feed_serial_data(k, kBytes, 0); }},
                      CrashCase{"FeedNoBuffer", [](kermit_t* k) { kermit_feed_serial_data(k, nullptr, 1); }},
                      CrashCase{"AllocWithoutIo", [](kermit_t*) { kermit_alloc(nullptr, nullptr); }},
                      CrashCase{"AllocWithoutReadCallback",
                                [](kermit_t*) {
                                    // A read callback of nullptr with a valid send callback.
                                    const kermit_io_t io = {nullptr, line_send};
                                    kermit_alloc(&io, nullptr);
                                }}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return info.param.name; });
