// tambrel_sim: boots the updater image on the simulated board, on a card image or a package
// folder, performs the update run and ends with its outcome: the exit status tells success,
// the error screen, a crash, a power cut and the time limit apart (options.cpp lists them).
#include <cstdio>

#include "options.hpp"
#include "simulator.hpp"

int main(int argc, char** argv) {
    bool help = false;
    const std::optional<tambrel_sim::Options> options = tambrel_sim::parse_options(argc, argv, help);
    if(help) {
        tambrel_sim::print_usage(stdout);
        return 0;
    }
    if(!options) {
        tambrel_sim::print_usage(stderr);
        return tambrel_sim::kExitUsage;
    }
    return tambrel_sim::run_simulation(*options).status;
}
