// Random preemption. Image code compiled for the stress mode calls a stress point at every
// basic block (compiler instrumentation, see cmake/VeskBuild.cmake); with a seed set, some of
// those points move virtual time on by a few cycles, so interrupts and ticks land at arbitrary
// instructions, and some make a task yield, so equal-priority tasks interleave anywhere. A
// task and an interrupt racing on plain memory can then meet in a test. The same seed gives
// the same points in every world. Without a seed a point returns at once; a build without the
// instrumentation has no points at all.
#include <cstdlib>

#include "sim_state.h"
#include "vesk_core_regs.h"

namespace vesk::sim {
namespace {

constexpr uint32_t kMeanGap = 48;       // stress points between two events, on average
constexpr uint64_t kMaxStepCycles = 64; // time an event moves on at most

struct Stress {
    uint64_t seed = 0; // 0: off
    uint64_t rng = 0;
    uint32_t countdown = 0;
};

Stress stress;

uint64_t next_random() {
    // xorshift64*: small, fast and the same everywhere.
    stress.rng ^= stress.rng >> 12;
    stress.rng ^= stress.rng << 25;
    stress.rng ^= stress.rng >> 27;
    return stress.rng * 0x2545F4914F6CDD1Dull;
}

} // namespace

void stress_world_start() {
    if(stress.seed == 0) {
        const char* env = std::getenv("VESK_SIM_STRESS_SEED");
        if(env != nullptr) stress.seed = std::strtoull(env, nullptr, 0);
    }
    stress.rng = stress.seed * 0x9E3779B97F4A7C15ull + 1;
    stress.countdown = 1;
}

} // namespace vesk::sim

using namespace vesk::sim;

extern "C" {

void vesk_sim_stress_set_seed(uint64_t seed) {
    stress.seed = seed;
    stress_world_start();
}

uint64_t vesk_sim_stress_seed(void) {
    return stress.seed;
}

void vesk_sim_stress_point(void) {
    if(stress.seed == 0 || --stress.countdown != 0) return;
    stress.countdown = 1 + static_cast<uint32_t>(next_random() % (2 * kMeanGap));
    Fiber* self = fiber_current();
    if(self == fiber_host() || self == g->fault_fiber || g->host_depth != 0 || !g->booted || g->halted) return;
    const uint64_t r = next_random();
    // A task in thread mode yields now and then (PendSV waits for the kernel's masks).
    if(g->current == 0 && (r & 3) == 0 && stack_record_of(self) != nullptr) set_pending(VESK_EXCEPTION_PENDSV, true);
    preempt(1 + (r >> 8) % kMaxStepCycles);
}

} // extern "C"
