// tambrel_sim: boots the image on the simulated board and prints the log port on stdout.
// Exit status: 0 when the run ended normally (nothing left to happen, the time limit, the
// reset limit, or the device powered off), 2 without a bootable image, 3 after a crash (the
// CPU halted).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vesk_sim.h"
#include "vesk_sim_board.h"
#include "vesk_sim_bq25798.h"
#include "vesk_sim_run.h"

#ifndef TAMBREL_IMAGE_PATH
#define TAMBREL_IMAGE_PATH ""
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNoImage = 2;
constexpr int kExitCrash = 3;
constexpr int kExitUsage = 64;

struct Options {
    std::string image = TAMBREL_IMAGE_PATH;
    double pace = 0;
    double max_seconds = 0; // 0: no limit
    unsigned resets = 0;    // boots after a reset request
    std::string card;       // SD card image (default: a blank card)
    std::string flash;      // internal flash image (default: erased, not kept)
};

void usage() {
    std::fprintf(stderr,
                 "usage: tambrel_sim [--image PATH] [--card PATH] [--flash PATH] [--pace FACTOR] [--max-seconds S]\n"
                 "                   [--resets N]\n"
                 "  --image PATH      image shared object to boot (default: the built tambrel_image)\n"
                 "  --card PATH       SD card image in the slot (default: a blank card)\n"
                 "  --flash PATH      file that keeps the internal flash across runs\n"
                 "  --pace FACTOR     follow the wall clock (1 = real time; default: as fast as possible)\n"
                 "  --max-seconds S   stop after S seconds of virtual time\n"
                 "  --resets N        boot again after up to N reset requests (default 0: stop at the first)\n");
}

bool parse(int argc, char** argv, Options& o) {
    for(int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if(arg == "--image" && (v = value())) {
            o.image = v;
        } else if(arg == "--card" && (v = value())) {
            o.card = v;
        } else if(arg == "--flash" && (v = value())) {
            o.flash = v;
        } else if(arg == "--pace" && (v = value())) {
            o.pace = std::atof(v);
        } else if(arg == "--max-seconds" && (v = value())) {
            o.max_seconds = std::atof(v);
        } else if(arg == "--resets" && (v = value())) {
            o.resets = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
        } else {
            return false;
        }
    }
    return true;
}

// Every task's stack against its limit: the host peak beside the declared size times the
// simulator's factor for the host's larger frames.
void print_stack_summary() {
    VeskSimStackUse use[64] = {};
    const size_t lines = vesk_sim_stack_usage(use, 64);
    if(lines == 0) return;
    std::fprintf(stderr, "tambrel_sim: task stacks (declared bytes; host peak of limit):\n");
    for(size_t i = 0; i < lines && i < 64; ++i) {
        std::fprintf(stderr, "  %-20s %6u; %7u of %7u (%3u %%)\n", use[i].name[0] ? use[i].name : "?",
                     use[i].declared_bytes, use[i].peak_bytes, use[i].limit_bytes,
                     use[i].limit_bytes ? static_cast<unsigned>(100ull * use[i].peak_bytes / use[i].limit_bytes) : 0u);
    }
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if(!parse(argc, argv, o)) {
        usage();
        return kExitUsage;
    }
    if(o.image.empty()) {
        std::fprintf(stderr, "tambrel_sim: no image (build tambrel_image or pass --image)\n");
        return kExitNoImage;
    }
    // The board's card slot and flash take their backing files from the environment.
    if(!o.card.empty()) setenv("VESK_SIM_SDCARD_IMAGE", o.card.c_str(), 1);
    if(!o.flash.empty()) setenv("VESK_SIM_FLASH_IMAGE", o.flash.c_str(), 1);
    static bool line_open = false; // the log's last line lacks its end: status goes below it
    vesk_sim_log_port_set_sink(
        [](void*, uint8_t byte) {
            std::fputc(byte, stdout);
            line_open = byte != '\n';
        },
        nullptr);
    vesk_sim_world_create();
    vesk_sim_set_pacing(o.pace);
    if(o.pace > 0) std::setvbuf(stdout, nullptr, _IONBF, 0);

    VeskSimImage* image = vesk_sim_image_load(o.image.c_str());
    if(image == nullptr || !vesk_sim_image_boot(image)) {
        std::fprintf(stderr, "tambrel_sim: no bootable image at %s\n", o.image.c_str());
        return kExitNoImage;
    }
    const uint64_t deadline =
        o.max_seconds > 0 ? static_cast<uint64_t>(o.max_seconds * vesk_sim_core_clock_hz()) : UINT64_MAX;
    unsigned resets = 0;
    int status = kExitOk;
    for(;;) {
        VeskSimStop stop = vesk_sim_run(deadline, false, nullptr, nullptr);
        // The charger's ship mode or shutdown stops the CPU like a reset, but nothing boots.
        const bool powered_off = stop == VeskSimStopReset && vesk_sim_bq25798_supply() != VeskSimBq25798SupplyOn;
        if(stop == VeskSimStopReset && !powered_off && resets < o.resets) {
            ++resets;
            VeskSimImage* next = vesk_sim_image_load(o.image.c_str());
            if(next == nullptr || !vesk_sim_image_boot(next)) return kExitNoImage;
            vesk_sim_image_unload(image);
            image = next;
            continue;
        }
        if(line_open) std::fputc('\n', stdout);
        std::fflush(stdout);
        const double at = static_cast<double>(vesk_sim_now_ns()) / 1e9;
        switch(stop) {
        case VeskSimStopHalted:
            std::fprintf(stderr, "tambrel_sim: the CPU halted (crash) at %.3f s\n", at);
            status = kExitCrash;
            break;
        case VeskSimStopReset:
            if(powered_off) {
                std::fprintf(stderr, "tambrel_sim: device powered off (%s) at %.3f s\n",
                             vesk_sim_bq25798_supply() == VeskSimBq25798SupplyShipMode ? "ship mode" : "shutdown", at);
            } else {
                std::fprintf(stderr, "tambrel_sim: device reset requested at %.3f s\n", at);
            }
            break;
        case VeskSimStopQuiescent:
            std::fprintf(stderr, "tambrel_sim: nothing left to happen at %.3f s\n", at);
            break;
        default:
            std::fprintf(stderr, "tambrel_sim: time limit reached at %.3f s\n", at);
            break;
        }
        break;
    }
    print_stack_summary();
    return status;
}
