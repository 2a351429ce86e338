// Whole transfers against a receiver scripted in the test: the packet sequence, the
// negotiated limits, and every way a reply can end the transfer.

#include "kermit_world.hpp"

#include <vesk/core/vesk_memmgr.h>

using namespace kermit_test;

namespace {

// The reply a well-behaved receiver gives to `packet`.
std::string ack_to(const Packet& packet, const std::string& params = init_params()) {
    return make_packet(packet.seq, 'Y', packet.type == 'S' ? params : "");
}

using Responder = std::function<std::string(size_t index, const Packet& packet)>;

struct Outcome {
    bool started = false;
    bool fed = true; // result of the last feed
    bool active = true;
    kermit_file_transfer_state_t state = KERMIT_FILE_TRANSFER_STATE_IDLE;
    std::vector<Packet> packets;
};

// Starts a transfer and answers each packet the sender sends with `respond` (nothing: stop),
// until a feed fails or the transfer is done. `per_byte` feeds replies one byte at a time.
Outcome drive(kermit_t* kermit, Line& line, const Responder& respond, bool per_byte = false) {
    Outcome outcome;
    outcome.started = kermit_start(kermit, 2);
    for(size_t index = 0; outcome.started && outcome.fed && kermit_is_active(kermit); index++) {
        const std::vector<Packet> sent = parse_packets(line.sent);
        if(sent.size() != index + 1) break;
        const std::string reply = respond(index, sent.back());
        if(reply.empty()) break;
        const auto* bytes = reinterpret_cast<const uint8_t*>(reply.data());
        if(per_byte) {
            for(size_t i = 0; i < reply.size() && outcome.fed; i++)
                outcome.fed = kermit_feed_serial_data(kermit, bytes + i, 1);
        } else {
            outcome.fed = kermit_feed_serial_data(kermit, bytes, reply.size());
        }
    }
    outcome.active = kermit_is_active(kermit);
    outcome.state = kermit->file_transfer_state;
    outcome.packets = parse_packets(line.sent);
    return outcome;
}

std::string file_of(const std::vector<Packet>& packets) {
    std::string file;
    for(const Packet& packet : packets) {
        if(packet.type == 'D') file += decode(packet.data);
    }
    return file;
}

std::string types_of(const std::vector<Packet>& packets) {
    std::string types;
    for(const Packet& packet : packets) types += packet.type;
    return types;
}

} // namespace

class KermitTransfer : public KermitWorld {
protected:
    Outcome run(Line& line, const Responder& respond, bool per_byte = false) {
        Outcome outcome;
        in_task([&] {
            kermit_t* kermit = kermit_alloc(&kLineIo, &line);
            outcome = drive(kermit, line, respond, per_byte);
            kermit_free(kermit);
        });
        return outcome;
    }
};

// With the default limits a packet carries 4511 file bytes (9022 encoded at worst).
TEST_F(KermitTransfer, WholeFilesArriveInOrder) {
    struct Case {
        size_t size;
        const char* types;
    };
    const std::vector<Case> cases = {
        {0, "SFZB"}, {1, "SFDZB"}, {4511, "SFDZB"}, {4512, "SFDDZB"}, {3 * 4511 + 7, "SFDDDDZB"},
    };
    for(const Case& c : cases) {
        captured_log().clear();
        Line line;
        line.file = pattern(c.size, static_cast<uint32_t>(c.size));
        const Outcome outcome = run(line, [](size_t, const Packet& p) { return ack_to(p); });
        EXPECT_TRUE(outcome.fed) << c.size << "\n" << log();
        EXPECT_FALSE(outcome.active);
        EXPECT_EQ(outcome.state, KERMIT_FILE_TRANSFER_STATE_DONE);
        EXPECT_EQ(types_of(outcome.packets), c.types) << c.size;
        for(size_t i = 0; i < outcome.packets.size(); i++) {
            EXPECT_EQ(outcome.packets[i].seq, i);
            EXPECT_EQ(outcome.packets[i].extended, outcome.packets[i].type == 'D');
            EXPECT_LE(outcome.packets[i].data.size(), 9023u);
        }
        ASSERT_GE(outcome.packets.size(), 2u);
        EXPECT_EQ(outcome.packets[1].data, "FIRMWA.RPS");
        EXPECT_TRUE(file_of(outcome.packets) == line.file) << c.size;
        EXPECT_TRUE(logged("[I][Kermit] \033[0mEstablished max len: 94, max ext len: 9024\r\n")) << log();
        EXPECT_TRUE(logged("[I][Kermit] \033[0mEOF packet\r\n"));
        EXPECT_TRUE(logged("[I][Kermit] \033[0mFile transfer done\r\n"));
    }
}

// A chunk of nothing but control bytes doubles in size and still fits the limit.
TEST_F(KermitTransfer, WorstCaseChunksStayWithinTheLimit) {
    Line line;
    line.file = std::string(2 * 4511 + 1, '\0');
    const Outcome outcome = run(line, [](size_t, const Packet& p) { return ack_to(p); });
    EXPECT_FALSE(outcome.active);
    ASSERT_EQ(types_of(outcome.packets), "SFDDDZB");
    EXPECT_EQ(outcome.packets[2].data.size(), 9022u);
    EXPECT_EQ(outcome.packets[4].data, "#@");
    EXPECT_TRUE(file_of(outcome.packets) == line.file);
}

// The receiver's limits replace the sender's: data packets shrink to its extended length,
// and replies longer than its normal length are refused.
TEST_F(KermitTransfer, NegotiatedLimitsAreHonoured) {
    struct Case {
        std::string file;
        size_t packets_of_data;
    };
    // "#" "#": 3 * 95 + 3 = 288, so 287 encoded bytes and 143 file bytes per packet.
    const std::vector<Case> cases = {{std::string(1000, 'A'), 7}, {std::string(1000, '\r'), 7}, {pattern(2000, 7), 14}};
    for(const Case& c : cases) {
        captured_log().clear();
        Line line;
        line.file = c.file;
        const Outcome outcome =
            run(line, [](size_t, const Packet& p) { return ack_to(p, init_params('~', '#', '#')); });
        EXPECT_FALSE(outcome.active);
        EXPECT_TRUE(logged("Established max len: 94, max ext len: 288\r\n")) << log();
        size_t data_packets = 0;
        for(const Packet& packet : outcome.packets) {
            if(packet.type != 'D') continue;
            data_packets++;
            EXPECT_LE(packet.data.size() + 1, 288u);
            EXPECT_LE(decode(packet.data).size(), 143u);
        }
        EXPECT_EQ(data_packets, c.packets_of_data);
        EXPECT_TRUE(file_of(outcome.packets) == line.file);
    }

    // MAXL "0" = 16: an ACK with 14 data bytes has LEN 17.
    captured_log().clear();
    Line line;
    line.file = "x";
    const Outcome outcome = run(line, [](size_t index, const Packet& p) {
        return index == 0 ? ack_to(p, init_params('0')) : make_packet(p.seq, 'Y', std::string(14, 'n'));
    });
    EXPECT_FALSE(outcome.fed);
    EXPECT_EQ(types_of(outcome.packets), "SF");
    EXPECT_TRUE(logged("Established max len: 16, max ext len: 9024\r\n")) << log();
    EXPECT_TRUE(logged("[E][Kermit] \033[0mInvalid packet length: 17 > 16\r\n")) << log();
}

// Noise before a mark is skipped, and replies may arrive one byte at a time.
TEST_F(KermitTransfer, NoiseAndSplitReplies) {
    Line line;
    line.file = pattern(5000, 3);
    const std::string noise = "Send NWP firmware(*.rps) \r\n" + std::string(600, '\r') + pattern(300, 9);
    std::string clean_noise;
    for(char c : noise) clean_noise += (c == '\x01') ? 'x' : c;
    const Outcome outcome = run(
        line, [&](size_t, const Packet& p) { return clean_noise + ack_to(p); }, true);
    EXPECT_TRUE(outcome.fed) << log();
    EXPECT_FALSE(outcome.active);
    EXPECT_TRUE(file_of(outcome.packets) == line.file);
}

struct BadReply {
    const char* name;
    size_t at; // index of the packet it answers
    std::function<std::string(const Packet&)> reply;
    const char* error;                  // the log line it causes
    kermit_file_transfer_state_t state; // where the transfer stays
};

void PrintTo(const BadReply& c, std::ostream* out) {
    *out << c.name;
}

// The file gives S(0) F(1) D(2) Z(3) B(4).
const std::vector<BadReply> kBadReplies = {
    {"NakToInit", 0, [](const Packet&) { return make_packet(0, 'N'); }, "NAK received",
     KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS},
    {"NakToData", 2, [](const Packet&) { return make_packet(2, 'N'); }, "NAK received",
     KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA},
    {"NakToEof", 3, [](const Packet&) { return make_packet(3, 'N'); }, "NAK received",
     KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF},
    {"NakToBreak", 4, [](const Packet&) { return make_packet(4, 'N'); }, "NAK received",
     KERMIT_FILE_TRANSFER_STATE_SEND_BREAK},
    {"AckOfEarlierPacket", 2, [](const Packet&) { return make_packet(1, 'Y'); }, "Broken sequencing",
     KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA},
    {"AckOfLaterPacket", 2, [](const Packet&) { return make_packet(3, 'Y'); }, "Broken sequencing",
     KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA},
    {"SequenceBeyond63", 0, [](const Packet&) { return make_packet(64, 'Y', init_params()); }, "Broken sequencing",
     KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS},
    {"TruncatedReply", 2, [](const Packet&) { return std::string("\x01(\"Yab\r"); }, "Packet ended early",
     KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA},
    {"LenBeyondMaximum", 2, [](const Packet&) { return std::string("\x01\x7f\"Y") + std::string(92, 'a') + "x\r"; },
     "Invalid packet length: 95 > 94", KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA},
    {"ControlCharacterAsLen", 2, [](const Packet&) { return std::string("\x01\x01\"Y!\r"); },
     "Invalid packet length: 225 > 94", KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA},
    {"ExtendedReply", 2, [](const Packet&) { return std::string("\x01 \"Y \"x!\r"); }, "Invalid packet length: 0 < 3",
     KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA},
    {"MissingEnd", 2,
     [](const Packet& p) {
         std::string reply = make_packet(p.seq, 'Y');
         reply.back() = 'X';
         return reply;
     },
     "Invalid end of packet", KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA},
    {"ErrorPacket", 2, [](const Packet& p) { return make_packet(p.seq, 'E', "Disk full"); },
     "Unsupported packet type: 'E' (45h)", KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA},
};

class KermitBadReply : public KermitTransfer, public ::testing::WithParamInterface<BadReply> {};

// Each ends the transfer with failure: nothing more is sent and the state stays.
TEST_P(KermitBadReply, FailsTheTransfer) {
    const BadReply& bad = GetParam();
    Line line;
    line.file = "0123456789";
    const Outcome outcome =
        run(line, [&](size_t index, const Packet& p) { return index == bad.at ? bad.reply(p) : ack_to(p); });
    EXPECT_FALSE(outcome.fed);
    EXPECT_TRUE(outcome.active);
    EXPECT_EQ(outcome.state, bad.state);
    EXPECT_EQ(outcome.packets.size(), bad.at + 1);
    EXPECT_TRUE(logged(std::string("[E][Kermit] \033[0m") + bad.error)) << log();
    EXPECT_FALSE(logged("File transfer done"));
}

INSTANTIATE_TEST_SUITE_P(Replies, KermitBadReply, ::testing::ValuesIn(kBadReplies),
                         [](const ::testing::TestParamInfo<BadReply>& info) { return info.param.name; });

// A broken reply leaves the parser in its error state: even a good ACK fails afterwards.
TEST_F(KermitTransfer, ErrorStateHoldsUntilReset) {
    Line line;
    line.file = "abc";
    bool after_error = true, after_reset = false;
    std::string first_init, second_init;
    size_t heap_leaked = 1;
    in_task([&] {
        const size_t free_before = memmgr_get_free_heap();
        kermit_t* kermit = kermit_alloc(&kLineIo, &line);
        kermit_start(kermit, 2);
        first_init = line.sent;
        const std::string bad = "\x01(\"Yab\r";
        kermit_feed_serial_data(kermit, reinterpret_cast<const uint8_t*>(bad.data()), bad.size());
        const std::string ack = make_packet(0, 'Y', init_params());
        after_error = kermit_feed_serial_data(kermit, reinterpret_cast<const uint8_t*>(ack.data()), ack.size());

        // A half-received reply and negotiated limits are both gone after a reset.
        kermit_reset_state(kermit);
        line.sent.clear();
        kermit_start(kermit, 2);
        const std::string narrow = make_packet(0, 'Y', init_params('0', '#', '#'));
        kermit_feed_serial_data(kermit, reinterpret_cast<const uint8_t*>(narrow.data()), narrow.size());
        const std::string half = "\x01(!Yab";
        kermit_feed_serial_data(kermit, reinterpret_cast<const uint8_t*>(half.data()), half.size());
        kermit_reset_state(kermit);
        line.sent.clear();
        kermit_start(kermit, 2);
        second_init = line.sent;
        after_reset = kermit_feed_serial_data(kermit, reinterpret_cast<const uint8_t*>(ack.data()), ack.size());
        kermit_free(kermit);
        heap_leaked = free_before - memmgr_get_free_heap();
    });
    EXPECT_FALSE(after_error);
    EXPECT_TRUE(logged("[E][Kermit] \033[0mError state\r\n"));
    EXPECT_TRUE(logged("[E][Kermit] \033[0mInvalid state: 0\r\n"));
    EXPECT_TRUE(after_reset) << log();
    EXPECT_EQ(second_init, first_init);
    EXPECT_EQ(heap_leaked, 0u);
}

// Receivers may send more fields than the sender: further capability bytes shift the
// extended lengths, later fields are ignored.
TEST_F(KermitTransfer, LongerSendInitReplies) {
    struct Case {
        std::string params;
        const char* limits;
    };
    const std::string fields = init_params('~', '#', '#');
    const std::vector<Case> cases = {
        {fields + "0+++N\"U1A", "94, max ext len: 288"},
        {fields.substr(0, 9) + "+ " + fields.substr(10), "94, max ext len: 288"},
        {fields.substr(0, 9) + "++\"" + fields.substr(10) + "xyz", "94, max ext len: 288"},
        {fields.substr(0, 9) + "+\"" + fields.substr(10, 1) + "J*", "94, max ext len: 4000"},
    };
    for(const Case& c : cases) {
        captured_log().clear();
        Line line;
        line.file = pattern(400, 5);
        const Outcome outcome = run(line, [&](size_t index, const Packet& p) {
            return index == 0 ? make_packet(p.seq, 'Y', c.params) : ack_to(p);
        });
        EXPECT_TRUE(outcome.fed) << c.params << "\n" << log();
        EXPECT_FALSE(outcome.active);
        EXPECT_TRUE(logged(std::string("Established max len: ") + c.limits)) << log();
        EXPECT_TRUE(file_of(outcome.packets) == line.file);
    }
}

// Only the limits count: a receiver that leaves out the long-packet bit still gets the
// extended length it advertises.
TEST_F(KermitTransfer, LimitsWithoutTheLongPacketBit) {
    const std::string fields = init_params('~', '#', '#');
    for(const std::string capas : {" ", "$", "0"}) {
        captured_log().clear();
        Line line;
        line.file = pattern(400, 6);
        const std::string params = fields.substr(0, 9) + capas + fields.substr(10);
        const Outcome outcome = run(line, [&](size_t index, const Packet& p) {
            return index == 0 ? make_packet(p.seq, 'Y', params) : ack_to(p);
        });
        EXPECT_TRUE(outcome.fed) << capas << "\n" << log();
        EXPECT_FALSE(outcome.active);
        EXPECT_TRUE(logged("Established max len: 94, max ext len: 288\r\n")) << log();
        EXPECT_EQ(types_of(outcome.packets), "SFDDDZB");
        EXPECT_TRUE(file_of(outcome.packets) == line.file);
    }
}

// A reply's block check is read, not enforced: one that differs is noted at Debug and the
// transfer goes on; every other field still has to be right.
TEST_F(KermitTransfer, DifferingBlockCheckIsNotedAndAccepted) {
    Line line;
    line.file = pattern(10000, 8);
    Outcome outcome;
    in_task([&] {
        vesk_log_set_level(VeskLogLevelDebug);
        kermit_t* kermit = kermit_alloc(&kLineIo, &line);
        outcome = drive(kermit, line, [](size_t index, const Packet& p) {
            std::string reply = ack_to(p);
            if(index % 2 == 1) reply[reply.size() - 2] ^= 1; // the check character
            return reply;
        });
        kermit_free(kermit);
        vesk_log_set_level(VeskLogLevelInfo);
    });
    EXPECT_TRUE(outcome.fed) << log();
    EXPECT_EQ(outcome.state, KERMIT_FILE_TRANSFER_STATE_DONE);
    EXPECT_EQ(types_of(outcome.packets), "SFDDDZB");
    EXPECT_TRUE(file_of(outcome.packets) == line.file);
    // The ACK to F: sequence 1, no data; its check "?" (31) came as ">" (30).
    EXPECT_TRUE(logged("[D][Kermit] \033[0mPacket checksum differs: 30 != 31\r\n")) << log();
}

// Receiver limits the sender cannot serve, or an ACK of the wrong size: the F packet still
// goes out under the previous limits and the transfer fails.
TEST_F(KermitTransfer, UnusableSessionParams) {
    struct Case {
        std::string params;
        std::string error;
    };
    const std::vector<Case> cases = {
        {init_params().substr(0, 12), "Invalid ACK packet size: 12"},
        // A capability byte with the continuation bit moves the extended lengths back by one.
        {init_params().substr(0, 9) + "+" + init_params().substr(9, 3), "Invalid ACK packet size: 13"},
        {"", "Invalid ACK packet size: 0"},
        {init_params(',', '~', '~'), "Session params too small: max len 12, max ext len 9024"},
        {init_params('~', ' ', '"'), "Session params too small: max len 94, max ext len 2"},
        {init_params('\x7f', '~', '~'), "Invalid session params"},
        {init_params('~', '\x1f', '~'), "Invalid session params"},
        {init_params('~', '~', '\xff'), "Invalid session params"},
    };
    for(const Case& c : cases) {
        captured_log().clear();
        Line line;
        line.file = "abc";
        const Outcome outcome = run(line, [&](size_t index, const Packet& p) {
            return index == 0 ? make_packet(p.seq, 'Y', c.params) : std::string();
        });
        EXPECT_FALSE(outcome.fed) << c.error;
        EXPECT_EQ(types_of(outcome.packets), "SF") << c.error;
        EXPECT_TRUE(logged("[E][Kermit] \033[0m" + c.error + "\r\n")) << log();
        EXPECT_FALSE(logged("Established"));
    }
}

// A read error is no end of file, and a line that takes less than the packet fails the step.
TEST_F(KermitTransfer, CallbackFailures) {
    {
        Line line;
        line.file = "abc";
        line.read_result = -5;
        const Outcome outcome = run(line, [](size_t, const Packet& p) { return ack_to(p); });
        EXPECT_FALSE(outcome.fed);
        EXPECT_EQ(types_of(outcome.packets), "SF");
        EXPECT_TRUE(logged("[E][Kermit] \033[0mFile read failed: -5\r\n")) << log();
        EXPECT_FALSE(logged("EOF packet"));
    }
    {
        Line line;
        line.file = "abc";
        line.read_result = 1 << 20; // more than asked for
        const Outcome outcome = run(line, [](size_t, const Packet& p) { return ack_to(p); });
        EXPECT_FALSE(outcome.fed);
        EXPECT_EQ(types_of(outcome.packets), "SF");
    }
    {
        Line line;
        line.send_shortfall = 1;
        const Outcome outcome = run(line, [](size_t, const Packet& p) { return ack_to(p); });
        EXPECT_FALSE(outcome.started);
    }
    {
        Line line;
        line.file = "abc";
        const Outcome outcome = run(line, [&](size_t index, const Packet& p) {
            line.send_shortfall = index == 1 ? 1 : 0; // the D packet is cut short
            return ack_to(p);
        });
        EXPECT_FALSE(outcome.fed);
        EXPECT_EQ(types_of(outcome.packets), "SFD");
    }
}

// An ACK when nothing is waiting for one fails: before the start and after the end.
TEST_F(KermitTransfer, AckOutsideATransfer) {
    Line line;
    bool before_start = true, after_done = true;
    in_task([&] {
        kermit_t* kermit = kermit_alloc(&kLineIo, &line);
        // Sequence 63 answers "the packet before 0".
        const std::string early = make_packet(63, 'Y');
        EXPECT_TRUE(kermit_is_active(kermit));
        before_start = kermit_feed_serial_data(kermit, reinterpret_cast<const uint8_t*>(early.data()), early.size());
        kermit_reset_state(kermit);
        line.sent.clear();
        drive(kermit, line, [](size_t, const Packet& p) { return ack_to(p); });
        EXPECT_FALSE(kermit_is_active(kermit));
        const std::string late = make_packet(3, 'Y');
        after_done = kermit_feed_serial_data(kermit, reinterpret_cast<const uint8_t*>(late.data()), late.size());
        kermit_free(kermit);
    });
    EXPECT_FALSE(before_start);
    EXPECT_FALSE(after_done);
    EXPECT_TRUE(logged("[E][Kermit] \033[0mInvalid state for ACK packet: 0\r\n")) << log();
    EXPECT_TRUE(logged("[E][Kermit] \033[0mInvalid state for ACK packet: 6\r\n")) << log();
}

// Random replies, marks frequent among them, after each step of a transfer: every one ends
// in success or failure, never beyond a buffer (the sanitizer build watches), and nothing
// stays allocated.
TEST_F(KermitTransfer, RandomRepliesStayInBounds) {
    Line line;
    size_t heap_leaked = 1;
    size_t failures = 0;
    in_task([&] {
        const size_t free_before = memmgr_get_free_heap();
        kermit_t* kermit = kermit_alloc(&kLineIo, &line);
        for(uint32_t round = 0; round < 300; round++) {
            kermit_reset_state(kermit);
            line.sent.clear();
            line.file = pattern(round * 7, round);
            line.position = 0;
            // A few good steps first, so the noise meets every transfer state.
            drive(kermit, line,
                  [&](size_t index, const Packet& p) { return index < round % 5 ? ack_to(p) : std::string(); });
            std::string noise = pattern(200, round + 1000);
            for(size_t i = 0; i < noise.size(); i += 1 + round % 13) noise[i] = '\x01';
            const auto* bytes = reinterpret_cast<const uint8_t*>(noise.data());
            bool fed = true;
            for(size_t i = 0; i < noise.size() && fed; i += 16) {
                fed = kermit_feed_serial_data(kermit, bytes + i, std::min<size_t>(16, noise.size() - i));
            }
            failures += fed ? 0 : 1;
        }
        kermit_free(kermit);
        heap_leaked = free_before - memmgr_get_free_heap();
    });
    EXPECT_GT(failures, 250u);
    EXPECT_EQ(heap_leaked, 0u);
}
