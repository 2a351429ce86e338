// The radio image stage with a 1 MiB image against the simulated Si917 at 921600 baud: host
// time, virtual time and their ratio, and the upload's efficiency against the ceiling the
// protocol allows with the negotiated packet length.
//
// The ceiling: every byte of the image goes on the wire once, control characters (and the
// prefix itself) as two; the data packets carry up to the receiver's extended length less its
// block check, each with 9 framing bytes; S, F, Z and B packets; one 6-byte acknowledgement per
// packet (the one to S with the receiver's 13 parameters), each after the receiver's
// turnaround. Bytes take 10 bit times at the rate each side really runs at.

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include <update_task_i.h>

#include "si917_world.hpp"

namespace updater_test {
namespace {

constexpr size_t kImageSize = 1024 * 1024;

size_t encoded_size(const std::string& image) {
    size_t size = 0;
    for(unsigned char byte : image) size += ((byte & 0x60) == 0 || byte == 0x7F || byte == '#') ? 2 : 1;
    return size;
}

class BenchWorld : public Si917World {
public:
    BenchWorld() {
        SetUp();
        install(radio_package(kImageSize));
    }
    ~BenchWorld() override { TearDown(); }
    void TestBody() override {}

    struct Pass {
        double host_s = 0; // wall time
        double cpu_s = 0;  // the process's processor time: the machine is shared
        double virtual_s = 0;
    };

    // One pass of the radio image stage.
    Pass radio_stage() {
        Pass pass;
        in_app([&](Storage*) {
            UpdateTask* task = update_task_alloc();
            if(!update_task_parse_manifest(task)) std::abort();
            const uint64_t virtual_start = world.now_ns();
            const auto start = std::chrono::steady_clock::now();
            const std::clock_t cpu_start = std::clock();
            if(!update_task_write_917(task, true)) std::abort();
            pass.cpu_s = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
            pass.host_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            pass.virtual_s = static_cast<double>(world.now_ns() - virtual_start) / 1e9;
            update_task_free(task);
        });
        return pass;
    }

    struct Times {
        double upload_s;  // from the first byte of S to the end of the acknowledgement of B
        double ceiling_s; // the ceiling of the protocol
        double wire_s;    // the bytes this upload really put on the line, and their turnarounds
    };

    static Times upload_times() {
        const si917::Upload& upload = si917::uploads().back();
        const si917::Settings& settings = si917::settings();
        // The rates each side really runs at: the port's divider rounds 921600 to 919540.
        const double sender_rate = wire().back().baud_rate;
        const double receiver_rate = upload.baud_rate;
        const size_t data_field = settings.max_ext_packet_length - 1;
        const size_t encoded = encoded_size(si917_image_bytes(true, kImageSize));
        const size_t data_packets = (encoded + data_field - 1) / data_field;
        const size_t sent = 19 + (6 + 10) + encoded + 9 * data_packets + 6 + 6;
        const size_t packets = data_packets + 4;
        const size_t acks = 6 * packets + 13;
        const double ceiling =
            sent * 10 / sender_rate + acks * 10 / receiver_rate + packets * settings.turnaround_us * 1e-6;
        const double wire = upload.bytes_received * 10 / sender_rate + upload.bytes_sent * 10 / receiver_rate +
                            upload.packets * settings.turnaround_us * 1e-6;
        return {static_cast<double>(upload.end_ns - upload.start_ns) / 1e9, ceiling, wire};
    }
};

void BM_RadioImageStage1MiB(benchmark::State& state) {
    BenchWorld bench;
    BenchWorld::Pass pass;
    for(auto _ : state) {
        pass = bench.radio_stage();
        state.SetIterationTime(pass.host_s);
    }
    const BenchWorld::Times times = BenchWorld::upload_times();
    const si917::Upload& upload = si917::uploads().back();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kImageSize));
    state.counters["virtual_s"] = pass.virtual_s;
    state.counters["virtual_to_wall"] = pass.virtual_s / pass.host_s;
    state.counters["virtual_to_cpu"] = pass.virtual_s / pass.cpu_s;
    state.counters["host_s_per_MiB"] = pass.host_s;
    state.counters["cpu_s_per_MiB"] = pass.cpu_s;
    state.counters["upload_s"] = times.upload_s;
    state.counters["ceiling_s"] = times.ceiling_s;
    state.counters["wire_s"] = times.wire_s;
    state.counters["efficiency_pct"] = 100.0 * times.ceiling_s / times.upload_s;
    state.counters["packets"] = static_cast<double>(upload.packets);
    state.counters["image_bytes_per_s"] = kImageSize / times.upload_s;
}
BENCHMARK(BM_RadioImageStage1MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
} // namespace updater_test

BENCHMARK_MAIN();
