// A peripheral's bus clock and reset as its model sees them: the model answers only while
// the peripheral is clocked and out of reset, and goes back to its reset state once for
// every reset the clock controller asserted.
#pragma once

#include <cstdint>

#include "vesk_sim_rcc.h"

namespace vesk::sim {

class ClockGate {
public:
    ClockGate() = default;
    // The peripheral's bit in the clock controller's enable and reset registers.
    constexpr ClockGate(uint32_t enable_offset, uint32_t reset_offset, uint32_t bit)
        : enable_(enable_offset), reset_(reset_offset), bit_(bit) {}

    // Every register access of a model asks both; the answers hold until the clock
    // controller's registers change.
    bool running() {
        look();
        return running_;
    }

    // True when a reset was asserted since the last call (or since `forget_resets`).
    bool reset_asserted() {
        look();
        if(resets_ == seen_) return false;
        seen_ = resets_;
        return true;
    }

    // The resets so far count as taken (after the model put itself back on its own).
    void forget_resets() {
        look();
        seen_ = resets_;
    }

private:
    void look() {
        if(vesk_sim_rcc_generation() != generation_) ask_again();
    }

    void ask_again() {
        generation_ = vesk_sim_rcc_generation();
        running_ = vesk_sim_rcc_peripheral_running(enable_, reset_, bit_);
        resets_ = vesk_sim_rcc_reset_count(reset_, bit_);
    }

    uint32_t enable_ = 0;
    uint32_t reset_ = 0;
    uint32_t bit_ = 0;
    uint32_t seen_ = 0;
    uint64_t generation_ = 0; // of the clock controller's registers when last looked at
    bool running_ = false;
    uint32_t resets_ = 0;
};

} // namespace vesk::sim
