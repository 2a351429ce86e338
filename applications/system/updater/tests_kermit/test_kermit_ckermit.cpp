// Transfers to C-Kermit as an independent receiver on a pseudo-terminal, as it would sit on a
// serial line: its replies, its own Send-Init with more fields than ours, and the file it wrote.

#include "kermit_peer.hpp"

#include <termios.h>

using namespace kermit_test;

namespace {

// C-Kermit receiving on the slave side of a pseudo-terminal opened as its serial line.
class Ckermit : public PeerProcess {
public:
    explicit Ckermit(const std::vector<std::string>& options) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master_, 0);
        EXPECT_EQ(grantpt(master_), 0);
        EXPECT_EQ(unlockpt(master_), 0);
        const std::string slave_name = ptsname(master_);
        // Raw from the start: nothing we send before the receiver sets up its line is echoed.
        slave_ = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
        termios modes{};
        tcgetattr(slave_, &modes);
        cfmakeraw(&modes);
        tcsetattr(slave_, TCSANOW, &modes);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (folder_ / "output.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        posix_spawn_file_actions_addclose(&actions, master_);
        posix_spawn_file_actions_addclose(&actions, slave_);
        std::vector<std::string> args = {CKERMIT_PROGRAM,         "-Y", "-l", slave_name, "-b", "115200", "-C",
                                         "set carrier-watch off", "-i", "-P", "-w",       "-q", "-r"};
        args.insert(args.end(), options.begin(), options.end());
        spawn(args, &actions);
        posix_spawn_file_actions_destroy(&actions);
        to_peer_ = from_peer_ = master_;
    }

    ~Ckermit() override { finish(); }

private:
    // The receiver ends by itself after the break packet; one still waiting after 5 s is stopped.
    void hang_up() override {
        for(int waited = 0; waited < 100 && running(); waited++) usleep(50000);
        if(running()) kill(pid_, SIGTERM);
        close(master_);
        close(slave_);
    }

    bool running() const {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }

    int master_ = -1;
    int slave_ = -1;
};

std::string zero_runs() {
    return std::string(50000, '\0') + pattern(3000, 11) + std::string(70001, '\0');
}

// C-Kermit asks for extended packets of up to 3999 characters: 1999 file bytes a packet.
const std::vector<PeerCase> kCkermitCases = {
    {"Empty", "", {}, "94, max ext len: 3999"},
    {"EveryByteValue", all_byte_values(40), {}, "94, max ext len: 3999"},
    {"LongZeroRuns", zero_runs(), {}, "94, max ext len: 3999"},
    // About 100 data packets: the sequence number wraps past 63.
    {"SequenceWrapsPast63", pattern(200000, 12), {}, "94, max ext len: 3999"},
    // "-e 200" gives 199 here, so 99 file bytes a packet: every byte value in about 100 packets.
    {"ShortPacketsOfTheReceiver", all_byte_values(40), {"-e", "200"}, "94, max ext len: 199"},
};

class CkermitPeer : public KermitPeerWorld, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(CkermitPeer, ReceivedFileMatches) {
    Ckermit receiver(GetParam().options);
    expect_received(receiver, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Ckermit, CkermitPeer, ::testing::ValuesIn(kCkermitCases),
                         [](const ::testing::TestParamInfo<PeerCase>& info) { return info.param.name; });

} // namespace
