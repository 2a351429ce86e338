// The faults of the command line, put into the chip models: the card, the internal flash and
// the Si917, and the power cut with the counts of flash operations and card writes it
// follows.
#pragma once

#include <cstdint>

#include "options.hpp"

namespace tambrel_sim {

class FaultSwitches {
public:
    explicit FaultSwitches(const Options& options);
    FaultSwitches(const FaultSwitches&) = delete;
    FaultSwitches& operator=(const FaultSwitches&) = delete;

    // After the world is created: the faults that last for the world (card, flash, Si917)
    // and the counters.
    void arm_world();
    // After every boot: what happens at a virtual time (scheduled actions die with a reset).
    void arm_boot();

    bool power_cut() const { return power_cut_; }
    uint32_t flash_operations() const { return flash_operations_; }
    uint32_t card_writes() const { return card_writes_; }

private:
    static void cut_power(void* self);
    static void remove_card(void* self);
    static void flash_operation_ended(void* self);

    const Options& options_;
    bool power_cut_ = false;
    bool card_removed_ = false;
    uint32_t flash_operations_ = 0;
    uint32_t card_writes_ = 0;
};

} // namespace tambrel_sim
