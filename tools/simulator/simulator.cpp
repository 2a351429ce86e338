// One update run of the front end: the card, the boots, the outcome and the summary line.
#include "simulator.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "display_snapshots.hpp"
#include "fault_switches.hpp"
#include "options.hpp"
#include "run_watch.hpp"
#include "terminal_view.hpp"
#include "vesk_sim.h"
#include "vesk_sim_bq25798.h"
#include "vesk_sim_board.h"
#include "vesk_sim_run.h"
#include "vesk_sim_sdmmc.hpp"
#include "vesk_sim_si917.hpp"
#include "volume.hpp"

#ifndef TAMBREL_IMAGE_PATH
#define TAMBREL_IMAGE_PATH ""
#endif

namespace tambrel_sim {
namespace {

// After the error report the run goes on this long, so the displays show the error screen.
constexpr uint64_t kErrorScreenSettleNs = 500'000'000;
constexpr uint64_t kSliceNs = 50'000'000;
// With snapshots the models' change counters are read this often: a file's name is the
// moment of the change to within a tick, and changes further apart than that each get a file.
constexpr uint64_t kSnapshotSliceNs = 1'000'000;

struct Heap {
    size_t total = 0;
    size_t peak = 0;
};

// The image heap's peak use during a boot, read from the image once its CPU has stopped.
void note_heap(VeskSimImage* image, Heap& heap) {
    using Getter = size_t (*)(void);
    auto total = reinterpret_cast<Getter>(vesk_sim_image_symbol(image, "memmgr_get_total_heap"));
    auto minimum = reinterpret_cast<Getter>(vesk_sim_image_symbol(image, "memmgr_get_minimum_free_heap"));
    if(total == nullptr || minimum == nullptr) return;
    heap.total = total();
    heap.peak = std::max(heap.peak, heap.total - minimum());
}

void print_stack_summary() {
    VeskSimStackUse use[64] = {};
    const size_t lines = vesk_sim_stack_usage(use, 64);
    std::fprintf(stderr, "tambrel_sim: task stacks (declared bytes; host peak of limit):\n");
    for(size_t i = 0; i < lines && i < 64; ++i) {
        std::fprintf(stderr, "  %-20s %6u; %7u of %7u (%3u %%)\n", use[i].name[0] ? use[i].name : "?",
                     use[i].declared_bytes, use[i].peak_bytes, use[i].limit_bytes,
                     use[i].limit_bytes ? static_cast<unsigned>(100ull * use[i].peak_bytes / use[i].limit_bytes) : 0u);
    }
}

// The card in the slot: the given image, or a fresh one of the device's layout with the
// package folder on it (kept beside the folder unless --card names the place).
bool prepare_card(const Options& o) {
    std::string image = o.card;
    if(!o.package.empty()) {
        std::filesystem::path folder = std::filesystem::absolute(o.package).lexically_normal();
        if(!folder.has_filename()) folder = folder.parent_path();
        if(image.empty()) image = (folder.parent_path() / (folder.filename().string() + ".card.img")).string();
        try {
            package_builder::make_card_with_folder(image, folder);
        } catch(const std::exception& error) {
            std::fprintf(stderr, "tambrel_sim: %s\n", error.what());
            return false;
        }
        std::fprintf(stderr, "tambrel_sim: the package is on a fresh card: %s\n", image.c_str());
    }
    if(image.empty()) return true;
    if(!vesk::sim::sdmmc::insert_card(vesk::sim::CardKind::Sdhc, image)) {
        std::fprintf(stderr, "tambrel_sim: cannot open the card image %s\n", image.c_str());
        return false;
    }
    return true;
}

bool write_si917_images(const std::string& folder) {
    using vesk::sim::si917::Image;
    struct Named {
        Image image;
        const char* name;
    };
    static constexpr Named kImages[] = {{Image::Radio, "radio.bin"}, {Image::Application, "application.bin"}};
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    bool ok = !error;
    for(const Named& n : kImages) {
        const std::vector<uint8_t>& bytes = vesk::sim::si917::image(n.image);
        if(bytes.empty()) continue;
        std::ofstream out(std::filesystem::path(folder) / n.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ok = ok && out.good();
    }
    if(!ok) std::fprintf(stderr, "tambrel_sim: cannot write the Si917 images into %s\n", folder.c_str());
    return ok;
}

struct Run {
    RunWatch watch;
    bool echo = true; // the log goes to stdout (not while the live view shows it)
    bool line_open = false;
    uint64_t stop_at = UINT64_MAX; // cycles: the error screen has settled
};

bool error_screen_settled(const Run& run) {
    return vesk_sim_now_cycles() >= run.stop_at;
}

} // namespace

RunResult run_simulation(const Options& o) {
    RunResult result;
    const std::string image_path = o.image.empty() ? TAMBREL_IMAGE_PATH : o.image;
    if(image_path.empty()) {
        std::fprintf(stderr, "tambrel_sim: no image (build tambrel_image or pass --image)\n");
        return result;
    }
    if(!prepare_card(o)) return result;
    // The run's own time: making the card is the host's work before the device starts.
    const auto wall_start = std::chrono::steady_clock::now();
    if(!o.flash.empty()) setenv("VESK_SIM_FLASH_IMAGE", o.flash.c_str(), 1);

    static Run run;
    run = Run{};
    run.echo = o.no_view || isatty(STDOUT_FILENO) == 0;
    vesk_sim_log_port_set_sink(
        [](void*, uint8_t byte) {
            if(!run.echo) return run.watch.feed(byte);
            std::fputc(byte, stdout);
            run.line_open = byte != '\n';
            run.watch.feed(byte);
        },
        nullptr);
    // Nothing here reads the wires back (the Si917 model keeps the images it received itself);
    // a caller's setting comes back with the run's end.
    struct WireRecordsOff {
        bool before = vesk_sim_wire_records();
        WireRecordsOff() { vesk_sim_set_wire_records(false); }
        ~WireRecordsOff() { vesk_sim_set_wire_records(before); }
    } records_off;
    vesk_sim_world_create();
    FaultSwitches faults(o);
    faults.arm_world();
    run.watch.on_stage = [&](int stage) {
        if(o.stage_counts) {
            std::fprintf(stderr, "tambrel_sim: stage %d at flash operation %u, card write %u\n", stage,
                         faults.flash_operations(), faults.card_writes());
        }
        if(run.watch.failed() && run.stop_at == UINT64_MAX)
            run.stop_at = vesk_sim_now_cycles() + vesk_sim_ns_to_cycles(kErrorScreenSettleNs);
    };
    vesk_sim_set_pacing(o.pace);
    if(o.pace > 0 && run.echo) std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::unique_ptr<DisplaySnapshots> snapshots;
    if(!o.snapshots.empty()) snapshots = std::make_unique<DisplaySnapshots>(o.snapshots);
    std::unique_ptr<TerminalView> view;
    if(!run.echo) view = std::make_unique<TerminalView>();
    const uint64_t slice_ns = snapshots ? kSnapshotSliceNs : kSliceNs;
    // What the displays show now: snapshot files of what changed, and the live view.
    auto look = [&](bool last) {
        if(snapshots) snapshots->take(last);
        if(view) view->refresh(run.watch.last_lines(), run.watch.lines_seen(), last);
    };

    VeskSimImage* image = vesk_sim_image_load(image_path.c_str());
    if(image == nullptr || !vesk_sim_image_boot(image)) {
        std::fprintf(stderr, "tambrel_sim: no bootable image at %s\n", image_path.c_str());
        return result;
    }
    faults.arm_boot();
    const uint64_t deadline =
        o.max_seconds > 0 ? static_cast<uint64_t>(o.max_seconds * vesk_sim_core_clock_hz()) : UINT64_MAX;
    Heap heap;
    unsigned resets = 0;
    VeskSimStop stop;
    bool powered_off = false;
    for(;;) {
        // In slices, so that the error screen's settling time ends the run even while the
        // device idles (idle time is skipped, not stepped through). The error is seen within a
        // slice and the settling time is longer than one, so the next slice ends on it exactly,
        // and no condition has to be checked at every preemption point.
        do {
            const uint64_t slice =
                std::min({deadline, run.stop_at, vesk_sim_now_cycles() + vesk_sim_ns_to_cycles(slice_ns)});
            stop = vesk_sim_run(slice, false, nullptr, nullptr);
            look(false);
        } while(stop == VeskSimStopDeadline && vesk_sim_now_cycles() < deadline && !error_screen_settled(run));
        note_heap(image, heap);
        // The charger's ship mode or shutdown stops the CPU like a reset, but nothing boots.
        powered_off = stop == VeskSimStopReset && vesk_sim_bq25798_supply() != VeskSimBq25798SupplyOn;
        if(stop != VeskSimStopReset || faults.power_cut() || powered_off || resets >= o.resets) break;
        ++resets;
        run.watch.restart();
        run.stop_at = UINT64_MAX;
        VeskSimImage* next = vesk_sim_image_load(image_path.c_str());
        if(next == nullptr || !vesk_sim_image_boot(next)) return result;
        vesk_sim_image_unload(image);
        image = next;
        faults.arm_boot();
    }
    look(true);
    const bool snapshots_written = !snapshots || snapshots->take(false);
    view.reset();
    if(run.line_open) std::fputc('\n', stdout);
    std::fflush(stdout);

    const double at = static_cast<double>(vesk_sim_now_ns()) / 1e9;
    int status = kExitOther;
    std::string outcome;
    if(faults.power_cut()) {
        status = kExitPowerCut;
        outcome = "power cut";
    } else if(powered_off) {
        outcome = vesk_sim_bq25798_supply() == VeskSimBq25798SupplyShipMode ? "the device powered off (ship mode)"
                                                                            : "the device powered off (shutdown)";
    } else if(stop == VeskSimStopHalted) {
        status = kExitCrash;
        outcome = "crash (the CPU halted)";
    } else if(stop == VeskSimStopReset && run.watch.completed()) {
        status = kExitSuccess;
        outcome = "success: \"Restarting...\" and the device reset";
    } else if(run.watch.failed()) {
        status = kExitErrorScreen;
        outcome = "error screen: " + (run.watch.error().empty() ? std::string("(no error text)") : run.watch.error());
    } else if(stop == VeskSimStopDeadline) {
        status = kExitTimeLimit;
        outcome = "time limit reached";
    } else if(stop == VeskSimStopReset) {
        outcome = "the device reset before the run ended";
    } else {
        outcome = "nothing left to happen, and the run has no outcome";
    }
    if(!o.si917_out.empty() && !write_si917_images(o.si917_out) && status == kExitSuccess) status = kExitOther;
    if(!snapshots_written && status == kExitSuccess) status = kExitOther;
    if(o.stacks) print_stack_summary();
    // The image goes once nothing of it can run any more: in a fresh world.
    vesk_sim_world_create();
    vesk_sim_image_unload(image);

    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    std::fprintf(stderr,
                 "tambrel_sim: %s | virtual %.3f s, wall %.3f s, %.0fx | peak heap %zu of %zu bytes (%.1f %%)\n",
                 outcome.c_str(), at, wall, wall > 0 ? at / wall : 0.0, heap.peak, heap.total,
                 heap.total ? 100.0 * static_cast<double>(heap.peak) / static_cast<double>(heap.total) : 0.0);
    result.status = status;
    result.virtual_seconds = at;
    result.heap_peak = heap.peak;
    result.heap_total = heap.total;
    return result;
}

} // namespace tambrel_sim
