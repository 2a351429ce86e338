// Transfers to gkermit as an independent receiver: the sender's packets go to its standard
// input, its replies come back from its standard output, and the file it wrote must match.

#include "kermit_world.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

using namespace kermit_test;

namespace {

std::string all_byte_values(size_t rounds) {
    std::string bytes;
    for(size_t round = 0; round < rounds; round++) {
        for(int value = 0; value < 256; value++) bytes += static_cast<char>(round % 2 ? 255 - value : value);
    }
    return bytes;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// gkermit receiving into its own folder, on two pipes.
class Receiver {
public:
    explicit Receiver(const std::vector<std::string>& options) {
        char pattern_path[] = "/tmp/kermit_test_XXXXXX";
        folder_ = mkdtemp(pattern_path);
        int to_child[2], from_child[2];
        EXPECT_EQ(pipe(to_child), 0);
        EXPECT_EQ(pipe(from_child), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, (folder_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        for(int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
        std::vector<std::string> args = {GKERMIT_PROGRAM, "-r", "-i", "-P", "-w", "-q"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for(std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, GKERMIT_PROGRAM, &actions, nullptr, argv.data(), environ), 0) << GKERMIT_PROGRAM;
        posix_spawn_file_actions_destroy(&actions);
        close(to_child[0]);
        close(from_child[1]);
        to_child_ = to_child[1];
        from_child_ = from_child[0];
    }

    ~Receiver() {
        finish();
        std::filesystem::remove_all(folder_);
    }

    int32_t send(const uint8_t* data, size_t size) {
        size_t done = 0;
        while(done < size) {
            const ssize_t count = write(to_child_, data + done, size - done);
            if(count <= 0) break;
            done += static_cast<size_t>(count);
        }
        return static_cast<int32_t>(done);
    }

    // The next bytes gkermit wrote; nothing after 10 s of silence or at its end.
    std::string receive() {
        pollfd waiting{from_child_, POLLIN, 0};
        if(poll(&waiting, 1, 10000) <= 0) return {};
        char buffer[512];
        const ssize_t count = read(from_child_, buffer, sizeof(buffer));
        return count > 0 ? std::string(buffer, static_cast<size_t>(count)) : std::string();
    }

    // Closes its input, takes what it still writes and gives its exit status.
    int finish() {
        if(pid_ > 0) {
            close(to_child_);
            while(!receive().empty()) {}
            close(from_child_);
            int status = -1;
            waitpid(pid_, &status, 0);
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return status_;
    }

    std::string received_file() const { return read_file(folder_ / KERMIT_FILE_NAME); }

    std::string diagnostics() const { return read_file(folder_ / "stderr.txt"); }

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int to_child_ = -1, from_child_ = -1;
    int status_ = -1;
};

struct PeerCase {
    const char* name;
    std::string file;
    std::vector<std::string> options;
    const char* limits; // the "Established" line's figures
};

void PrintTo(const PeerCase& c, std::ostream* out) {
    *out << c.name;
}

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

class KermitPeer : public KermitWorld, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(KermitPeer, ReceivedFileMatches) {
    const PeerCase& peer = GetParam();
    Receiver receiver(peer.options);
    Line line;
    line.file = peer.file;
    bool started = false, failed = false, silent = false;
    in_task([&] {
        // The file comes from `line`, the packets go to gkermit.
        struct Both {
            Line* line;
            Receiver* receiver;
        } both{&line, &receiver};
        const kermit_io_t routed = {[](void* context, uint8_t* buffer, size_t size) {
                                        return line_read(static_cast<Both*>(context)->line, buffer, size);
                                    },
                                    [](void* context, const uint8_t* data, size_t size) {
                                        return static_cast<Both*>(context)->receiver->send(data, size);
                                    }};
        kermit_t* kermit = kermit_alloc(&routed, &both);
        // gkermit times our packets out after the time we announce: room for a loaded machine.
        started = kermit_start(kermit, 10);
        while(started && kermit_is_active(kermit)) {
            const std::string reply = receiver.receive();
            if(reply.empty()) {
                silent = true;
                break;
            }
            if(!kermit_feed_serial_data(kermit, reinterpret_cast<const uint8_t*>(reply.data()), reply.size())) {
                failed = true;
                break;
            }
        }
        kermit_free(kermit);
    });
    EXPECT_TRUE(started);
    EXPECT_FALSE(failed) << log();
    EXPECT_FALSE(silent) << log();
    EXPECT_EQ(receiver.finish(), 0) << receiver.diagnostics();
    EXPECT_TRUE(logged(std::string("Established max len: ") + peer.limits)) << log();
    EXPECT_TRUE(logged("File transfer done")) << log();
    const std::string received = receiver.received_file();
    EXPECT_EQ(received.size(), peer.file.size());
    EXPECT_TRUE(received == peer.file) << "the received file differs";
}

INSTANTIATE_TEST_SUITE_P(Gkermit, KermitPeer, ::testing::ValuesIn(kPeerCases),
                         [](const ::testing::TestParamInfo<PeerCase>& info) { return info.param.name; });

} // namespace
