// State of the simulated board shared by the simulator's own files: virtual time and its
// action queue, the CPU with its exceptions, the bus, and the run control. One instance per
// world; nothing outside targets/sim/src sees it.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "fiber.h"
#include "vesk_sim.h"
#include "vesk_sim_run.h"

namespace vesk::sim {

constexpr uint32_t kExceptionCount = 16 + VESK_SIM_IRQ_COUNT;
constexpr uint64_t kAccessCycles = 8;        // cost of one register access
constexpr uint64_t kCycleCounterCycles = 32; // cost of one cycle-counter read
constexpr uint64_t kMaskCycles = 2;          // cost of changing PRIMASK or BASEPRI
constexpr int kPollReadsBeforeJump = 16;     // reads without any change: the CPU is polling
// The same for a register whose model says it changes only in actions; more than a driver's
// back-to-back waits on one register, each of which reads it once.
constexpr int kSteadyPollReadsBeforeJump = 3;
constexpr uint64_t kNever = UINT64_MAX;
constexpr uint32_t kDefaultClockHz = 160000000;

// Nanoseconds of a count of cycles at a clock, as cycles * ns_per / cycles_per with the
// fraction reduced; a power-of-two divisor is a shift (models convert a time for every frame).
struct CycleTime {
    uint64_t ns_per, cycles_per;
    int shift; // log2(cycles_per), or -1
};
constexpr CycleTime cycle_time_of(uint32_t hz) {
    const uint64_t common = std::gcd(uint64_t{1000000000u}, uint64_t{hz});
    const uint64_t cycles_per = hz / common;
    return {1000000000u / common, cycles_per, std::has_single_bit(cycles_per) ? std::countr_zero(cycles_per) : -1};
}

struct Action {
    uint64_t due;
    uint64_t id;
    VeskSimAction fn;
    void* context;
    bool operator>(const Action& o) const { return due != o.due ? due > o.due : id > o.id; }
};

// The scheduled actions, earliest first. A cancel finds the action in place and leaves it
// without a function: it is dropped when it comes to the top (queues are short).
struct ActionQueue : std::priority_queue<Action, std::vector<Action>, std::greater<Action>> {
    bool cancel(uint64_t id) {
        for(Action& a : c) {
            if(a.id == id && a.fn != nullptr) {
                a.fn = nullptr;
                return true;
            }
        }
        return false;
    }
};

struct Region {
    std::string name;
    uint32_t base, size;
    VeskSimBusRead read;
    VeskSimBusWrite write;
    void* context;
    uint16_t slot; // its entry in the bus table
};

// The bus table: per 64 KiB of address space the region for all of it, or (kSplit set) a table
// with the region of each 256 bytes in it, whose entries may in turn (kSplit set) name a table
// with the region of each 32-bit word; region 0 is none. The tables are small and only those
// the mappings need exist, so a new world touches little fresh memory.
struct BusEntry {
    uint32_t base = 0, size = 0;
    VeskSimBusRead read = nullptr;
    VeskSimBusWrite write = nullptr;
    void* context = nullptr;
    bool alone = false; // no later region shares a word with it (its whole range is its own)
};
constexpr size_t kBusChunks = size_t{1} << 16;
constexpr uint16_t kSplit = 0x8000;
constexpr size_t kBusRegionsMax = kSplit - 1;
using BusBlocks = std::array<uint16_t, 256>; // a 64 KiB chunk by 256 bytes
using BusWords = std::array<uint16_t, 64>;   // 256 bytes by word
// The chunk table, zeroed by the kernel: only its pages for chunks that hold a mapping are
// ever touched.
struct ChunkTableUnmap {
    void operator()(uint16_t* p) const;
};
uint16_t* chunk_table_map();

// The stack of one task context, for the overflow guard and the stack report.
struct StackRecord {
    std::string name;
    uintptr_t declared_base; // the stack the image gave the task
    uint32_t declared;       // its size in bytes
    size_t limit;            // declared times the host factor
    size_t peak;             // most host stack ever used (updated on release and on request)
    Fiber* fiber;            // none once the context is released
};

struct Exception {
    bool enabled = false, pending = false, active = false;
    uint8_t priority = 0; // 8-bit form, upper 4 bits significant
    VeskSimHandler host_handler = nullptr;
    void* host_context = nullptr;
};

struct State {
    // time
    uint64_t now = 0;
    uint32_t clock_hz = kDefaultClockHz;
    CycleTime cycle_time = cycle_time_of(kDefaultClockHz);
    uint64_t next_action_id = 1;
    // No scheduled action and no SysTick expiry before this (it may be early, never late):
    // a preemption point before it only counts time.
    uint64_t next_event = 0;
    // A preemption point before this only counts time: no event is due and nothing else needs
    // a look (no exception to take, no stop reason). 0 makes the next point look.
    uint64_t quiet_until = 0;
    ActionQueue actions;
    // SysTick
    uint32_t systick_ctrl = 0, systick_load = 0;
    uint64_t systick_next = kNever;
    bool systick_countflag = false;
    // cycle counter
    uint32_t dwt_ctrl = 0, demcr = 0;
    uint64_t cyccnt_base = 0;
    uint32_t cyccnt_offset = 0;
    // CPU
    Exception exc[kExceptionCount];
    uint32_t current = 0;
    uint32_t primask = 0, basepri = 0;
    uint64_t exceptions_taken = 0;
    // The pending exceptions by number, so that a look for one to take visits only those.
    std::array<uint64_t, (kExceptionCount + 63) / 64> pending_bits{};
    // Something changed that may let a pending exception in (pending, enabled, priority, mask
    // or active state); false once a look found nothing to take.
    bool exc_dirty = true;
    std::array<uint64_t, (kExceptionCount + 63) / 64> active_bits{}; // the active exceptions by number
    std::vector<VeskSimVector> vectors;
    uint32_t vtor = 0, aircr = 0, scr = 0, ccr = 0, shcsr = 0, cpacr = 0;
    uint32_t mpu_ctrl = 0, mpu_rnr = 0, mpu_mair[2] = {};
    uint32_t mpu_rbar[16] = {}, mpu_rlar[16] = {};
    uint32_t cfsr = 0, hfsr = 0, mmfar = 0, bfar = 0; // fault status
    bool halted = false, booted = false, reset_requested = false;
    VeskSimJump jump{}; // the image's jump into another image, if it made one
    uint32_t resets = 0;
    int poll_reads = 0;
    uint32_t last_read_address = 0, last_read_value = 0;
    bool read_steady = false;            // the read in progress said its value waits for an action
    bool poll_timed = false;             // the cycle counter was read during the current run of reads
    uint64_t read_stable_until = kNever; // ... or that it holds until then
    uint64_t spin_start = kNever;        // first of a run of cycle-counter reads with nothing else between
    // bus
    std::vector<Region> regions; // in mapping order
    std::vector<BusEntry> bus_entries = std::vector<BusEntry>(1);
    std::unique_ptr<uint16_t[], ChunkTableUnmap> bus_chunks{chunk_table_map()};
    std::vector<BusBlocks> bus_blocks;
    std::vector<BusWords> bus_words;
    uint16_t bus_last_slot = 0; // the region found last (0: none)
    uint64_t unmapped = 0;
    // run control
    Fiber* cpu_fiber = nullptr;   // where the CPU continues when the host runs it
    Fiber* fault_fiber = nullptr; // the stack fault exceptions are entered on
    uint32_t host_depth = 0;      // >0 while host code (a model, an action, a condition) runs
    uint64_t deadline = kNever;
    bool stop_on_idle = false;
    VeskSimCondition condition = nullptr;
    void* condition_context = nullptr;
    VeskSimStop stop = VeskSimStopDeadline;
    double pacing = 0;
    uint64_t pace_virtual_start = 0;
    double pace_wall_start = 0;
    std::vector<StackRecord> stacks;
    // log port
    std::string log;
    VeskSimByteSink sink = nullptr;
    void* sink_context = nullptr;
    // reset hooks and models
    std::vector<std::pair<VeskSimResetHook, void*>> reset_hooks;
    void (*boot_entry)(void*) = nullptr;
    void* boot_context = nullptr;
    VeskSimRegisters regs{};
};

// Read on every register access: bound inside the library, never through the symbol table.
[[gnu::visibility("hidden")]] extern State* g;

// Marks host code that runs on the simulated CPU's stacks (model callbacks, actions,
// conditions): a fault there is the host's own crash, never the image's fault.
struct HostCode {
    HostCode() { ++g->host_depth; }
    ~HostCode() { --g->host_depth; }
    HostCode(const HostCode&) = delete;
    HostCode& operator=(const HostCode&) = delete;
};

// time.cpp
uint64_t next_action_due();
double wall_seconds();
void pace_to_wall();
// With --pace, waits until the wall clock has caught up with virtual time.
inline void pace() {
    if(g->pacing > 0) pace_to_wall();
}
void advance_to(uint64_t t);

// The bytes of a register word that an access of `size` bytes at `offset` reads.
inline uint32_t byte_lane(uint32_t word, uint32_t offset, unsigned size) {
    const uint32_t shift = (offset & 3u) * 8u;
    const uint32_t mask = size >= 4 ? 0xFFFFFFFFu : ((1u << (size * 8u)) - 1u);
    return (word >> shift) & mask;
}

// core_peripherals.cpp
// The DWT cycle counter: it counts every cycle since it was last written.
inline uint32_t cycle_counter() {
    return static_cast<uint32_t>(g->now - g->cyccnt_base) + g->cyccnt_offset;
}
uint64_t systick_period();
bool systick_running();
void systick_fire();
void map_core_peripherals();

// cpu.cpp
void set_pending(uint32_t n, bool value);
// Something may let a pending exception in (a mask lowered, a handler left, an enable or
// priority changed): the next preemption point looks, when any exception is pending.
void may_take();
// Marks exception n active or not (the execution priority follows the active ones).
void set_active(uint32_t n, bool value);
void take_pending();
bool check_stops();
void preempt_slow(uint64_t t);
// A preemption point of the image: time moves on by `cycles`, interrupts are taken, stop
// reasons hand the CPU to the host. Nothing but the clock when nothing can happen yet.
inline void preempt(uint64_t cycles) {
    const uint64_t t = g->now + cycles;
    if(t < g->quiet_until) [[likely]] {
        g->now = t;
        return;
    }
    preempt_slow(t);
}
// Something the fast path of a preemption point does not see changed (an exception pending, a
// stop reason, an earlier event): the next point looks.
inline void attention() {
    g->quiet_until = 0;
}
// The next action or SysTick expiry may have moved earlier: the next preemption point works it
// out again.
inline void recheck_events() {
    g->next_event = 0;
    attention();
}
// An exception may have become pending: the next preemption point looks for one to take.
inline void look_for_exceptions() {
    g->exc_dirty = true;
    attention();
}
void yield_to_host(VeskSimStop reason);
// The CPU stops for good (until a reset): the next preemption point hands it to the host.
void halt_cpu();
void reset_cpu();
void boot_main(void*);
uint32_t priority_of(uint32_t n);
// The task stack a fiber runs (none for the boot, fault and host stacks).
const StackRecord* stack_record_of(Fiber* fiber);
// Frees the execution contexts the image has not released: a boot or a new world ends every task
// (call with their fibers released).
void contexts_release_all();
uint32_t execution_priority();
// Enters fault exception n (MemManage, BusFault, UsageFault) on the current stack, escalated to
// HardFault when it is disabled in SHCSR or cannot preempt; never returns.
[[noreturn]] void take_fault(uint32_t n);

// images.cpp
// Puts every loaded image's writable segments back to their load-time contents (images seen
// for the first time are taken as they are). Image code must not have run before the first
// world.
void images_start_fresh();
// Takes the load-time contents of images loaded since.
void images_track_loaded();
// Puts the writable segments of the loaded image that holds `inside` back to their load-time
// contents.
void images_restore(const void* inside);

// stress.cpp
// Seeds the random preemption of a new world (the seed of the run, or VESK_SIM_STRESS_SEED).
void stress_world_start();

// faults.cpp
// Catches the image's faults from now on (once per process; every world shares it).
void faults_install();

// world.cpp
std::map<std::string, VeskSimModelAttach>& model_registry();

} // namespace vesk::sim
