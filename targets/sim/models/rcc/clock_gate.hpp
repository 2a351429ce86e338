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

    bool running() const { return vesk_sim_rcc_peripheral_running(enable_, reset_, bit_); }

    // True when a reset was asserted since the last call (or since `forget_resets`).
    bool reset_asserted() {
        const uint32_t count = vesk_sim_rcc_reset_count(reset_, bit_);
        if(count == seen_) return false;
        seen_ = count;
        return true;
    }

    // The resets so far count as taken (after the model put itself back on its own).
    void forget_resets() { seen_ = vesk_sim_rcc_reset_count(reset_, bit_); }

private:
    uint32_t enable_ = 0;
    uint32_t reset_ = 0;
    uint32_t bit_ = 0;
    uint32_t seen_ = 0;
};

} // namespace vesk::sim
