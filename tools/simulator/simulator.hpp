// One update run of the front end: boots the image on the card (or a fresh card with the
// package folder), runs it with the fault switches, prints the summary line and tells the
// outcome. Any number of runs can follow each other in one process (each makes a new world).
#pragma once

#include <cstddef>

#include "options.hpp"

namespace tambrel_sim {

// Exit statuses, one per outcome.
constexpr int kExitSuccess = 0;
constexpr int kExitOther = 1;
constexpr int kExitErrorScreen = 2;
constexpr int kExitCrash = 3;
constexpr int kExitPowerCut = 4;
constexpr int kExitTimeLimit = 5;
constexpr int kExitUsage = 64;

struct RunResult {
    int status = kExitOther;
    double virtual_seconds = 0;
    size_t heap_peak = 0; // the image heap's peak use, the largest of all boots
    size_t heap_total = 0;
};

RunResult run_simulation(const Options& options);

} // namespace tambrel_sim
