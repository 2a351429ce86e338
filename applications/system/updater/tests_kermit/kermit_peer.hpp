// An independent Kermit receiver in a process of its own, in a temporary folder: the sender's
// packets go to it, its replies come back, and the file it wrote is compared byte for byte.
// How the process is connected (pipes, a pseudo-terminal) is up to the kind of peer.
#pragma once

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

namespace kermit_test {

inline std::string all_byte_values(size_t rounds) {
    std::string bytes;
    for(size_t round = 0; round < rounds; round++) {
        for(int value = 0; value < 256; value++) bytes += static_cast<char>(round % 2 ? 255 - value : value);
    }
    return bytes;
}

inline std::string read_host_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class PeerProcess {
public:
    PeerProcess() {
        char pattern_path[] = "/tmp/kermit_test_XXXXXX";
        folder_ = mkdtemp(pattern_path);
    }

    virtual ~PeerProcess() { std::filesystem::remove_all(folder_); }

    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    int32_t send(const uint8_t* data, size_t size) {
        size_t done = 0;
        while(done < size) {
            const ssize_t count = write(to_peer_, data + done, size - done);
            if(count <= 0) break;
            done += static_cast<size_t>(count);
        }
        return static_cast<int32_t>(done);
    }

    // The next bytes the peer wrote; nothing after 10 s of silence or at its end.
    std::string receive() {
        pollfd waiting{from_peer_, POLLIN, 0};
        if(poll(&waiting, 1, 10000) <= 0) return {};
        char buffer[512];
        const ssize_t count = read(from_peer_, buffer, sizeof(buffer));
        return count > 0 ? std::string(buffer, static_cast<size_t>(count)) : std::string();
    }

    // Ends the conversation, waits for the peer and gives its exit status.
    int finish() {
        if(pid_ > 0) {
            hang_up();
            int status = -1;
            waitpid(pid_, &status, 0);
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return status_;
    }

    std::string received_file() const { return read_host_file(folder_ / KERMIT_FILE_NAME); }

    std::string diagnostics() const { return read_host_file(folder_ / "output.txt"); }

protected:
    // Starts `args` in the folder with the given file actions (standard error and, unless the
    // actions say otherwise, standard output go to output.txt).
    void spawn(std::vector<std::string> args, posix_spawn_file_actions_t* actions) {
        posix_spawn_file_actions_addopen(actions, 2, (folder_ / "output.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        posix_spawn_file_actions_addchdir_np(actions, folder_.c_str());
        std::vector<char*> argv;
        for(std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], actions, nullptr, argv.data(), environ), 0) << argv[0];
    }

    // Lets the peer see the end of the conversation; called once, before waiting for it.
    virtual void hang_up() = 0;

    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int to_peer_ = -1, from_peer_ = -1;
    int status_ = -1;
};

// A file for a peer, with the peer's options and the limits the sender should settle on.
struct PeerCase {
    const char* name;
    std::string file;
    std::vector<std::string> options;
    const char* limits; // the "Established" line's figures
};

inline void PrintTo(const PeerCase& c, std::ostream* out) {
    *out << c.name;
}

class KermitPeerWorld : public KermitWorld {
protected:
    // Sends the case's file to the peer; the peer ends well and wrote the same bytes.
    void expect_received(PeerProcess& peer, const PeerCase& c) {
        EXPECT_TRUE(transfer(peer, c.file)) << log();
        EXPECT_EQ(peer.finish(), 0) << peer.diagnostics();
        EXPECT_TRUE(logged(std::string("Established max len: ") + c.limits)) << log();
        EXPECT_TRUE(logged("File transfer done")) << log();
        const std::string received = peer.received_file();
        EXPECT_EQ(received.size(), c.file.size());
        EXPECT_TRUE(received == c.file) << "the received file differs";
    }

    // Sends `file` to the peer with the sender on the simulated board; true when every step
    // succeeded and the sender reached the end of the transfer.
    bool transfer(PeerProcess& peer, const std::string& file) {
        Line line;
        line.file = file;
        bool done = false;
        in_task([&] {
            struct Both {
                Line* line;
                PeerProcess* peer;
            } both{&line, &peer};
            const kermit_io_t routed = {[](void* context, uint8_t* buffer, size_t size) {
                                            return line_read(static_cast<Both*>(context)->line, buffer, size);
                                        },
                                        [](void* context, const uint8_t* data, size_t size) {
                                            return static_cast<Both*>(context)->peer->send(data, size);
                                        }};
            kermit_t* kermit = kermit_alloc(&routed, &both);
            // Peers time our packets out after the time we announce: room for a loaded machine.
            bool fine = kermit_start(kermit, 10);
            while(fine && kermit_is_active(kermit)) {
                const std::string reply = peer.receive();
                if(reply.empty()) {
                    ADD_FAILURE() << "the peer fell silent";
                    fine = false;
                    break;
                }
                fine = kermit_feed_serial_data(kermit, reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
            }
            done = fine && !kermit_is_active(kermit);
            kermit_free(kermit);
        });
        return done;
    }
};

} // namespace kermit_test
