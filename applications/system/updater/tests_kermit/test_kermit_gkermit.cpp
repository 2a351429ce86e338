// Transfers to gkermit as an independent receiver: the sender's packets go to its standard
// input, its replies come back from its standard output, and the file it wrote must match.

#include "kermit_peer.hpp"

using namespace kermit_test;

namespace {

// gkermit receiving on two pipes.
class Gkermit : public PeerProcess {
public:
    explicit Gkermit(const std::vector<std::string>& options) {
        int to_child[2], from_child[2];
        EXPECT_EQ(pipe(to_child), 0);
        EXPECT_EQ(pipe(from_child), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        for(int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        std::vector<std::string> args = {GKERMIT_PROGRAM, "-r", "-i", "-P", "-w", "-q"};
        args.insert(args.end(), options.begin(), options.end());
        spawn(args, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(to_child[0]);
        close(from_child[1]);
        to_peer_ = to_child[1];
        from_peer_ = from_child[0];
    }

    ~Gkermit() override { finish(); }

private:
    // Closes its input and takes what it still writes.
    void hang_up() override {
        close(to_peer_);
        while(!receive().empty()) {}
        close(from_peer_);
    }
};

// gkermit asks for extended packets of up to 4000 characters unless told otherwise: 3999
// encoded data bytes, so 1999 file bytes make exactly one full packet.
const std::vector<PeerCase> kPeerCases = {
    {"Empty", "", {}, "94, max ext len: 4000"},
    {"OneByte", "\x01", {}, "94, max ext len: 4000"},
    {"ExactlyOnePacket", pattern(1999, 1), {}, "94, max ext len: 4000"},
    {"OnePacketAndOneByte", pattern(2000, 2), {}, "94, max ext len: 4000"},
    {"ManyPackets", pattern(300000, 3), {}, "94, max ext len: 4000"},
    {"AllByteValues", all_byte_values(40), {}, "94, max ext len: 4000"},
    {"ControlAndPrefixRuns",
     std::string(5000, '#') + std::string(5000, '\r') + std::string(5000, '\x7f'),
     {},
     "94, max ext len: 4000"},
    {"ShortPacketsOfTheReceiver", all_byte_values(8), {"-e", "200"}, "94, max ext len: 200"},
};

class KermitPeer : public KermitPeerWorld, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(KermitPeer, ReceivedFileMatches) {
    Gkermit receiver(GetParam().options);
    expect_received(receiver, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Gkermit, KermitPeer, ::testing::ValuesIn(kPeerCases),
                         [](const ::testing::TestParamInfo<PeerCase>& info) { return info.param.name; });

} // namespace
