// The front end's command line: what to boot, where the card and flash come from, what to
// show and keep, and the faults to inject.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace tambrel_sim {

// Where in the Si917 bootloader's dialogue it falls silent (names as on the command line).
struct Si917Silence {
    std::string point;   // "banner", "menu", ..., "kermit-reply", "install-result"
    uint32_t packet = 0; // for "kermit-reply": the packet whose reply never comes
};

struct Options {
    std::string image;
    std::string card;    // card image to boot on (with --package: where the fresh card goes)
    std::string package; // package folder (standing for /ext) to put on a fresh card
    std::string flash;   // file that keeps the internal flash
    double pace = 0;
    double max_seconds = 0; // 0: no limit
    unsigned resets = 0;
    bool no_view = false;
    std::string snapshots; // folder for PNG files of both displays
    std::string si917_out; // folder for the images the Si917 received
    bool stage_counts = false;
    bool stacks = false;
    // The board's hardware target in its factory record (default: the one this build is for).
    std::optional<uint8_t> board_target;

    // Card faults.
    bool no_card = false;
    std::optional<uint64_t> card_errors_from_block;
    std::optional<uint32_t> card_errors_after_blocks;
    std::optional<double> card_removed_at;
    // Flash faults: the erase / program window after N more of its kind fails; busy for good
    // after N operations.
    std::optional<uint32_t> flash_erase_error;
    std::optional<uint32_t> flash_program_error;
    std::optional<uint32_t> flash_stuck_busy;
    // Si917 faults.
    std::optional<Si917Silence> si917_silent;
    bool si917_install_fails = false;
    std::optional<uint32_t> si917_nak_packet;
    // Power cut.
    std::optional<double> power_cut_at;
    std::optional<uint32_t> power_cut_after_flash;
    std::optional<uint32_t> power_cut_after_card_write;
};

// Parses argv; on an error returns nothing after printing the reason. `help` is set for
// --help (the usage goes to stdout then).
std::optional<Options> parse_options(int argc, char** argv, bool& help);
void print_usage(std::FILE* to);

} // namespace tambrel_sim
