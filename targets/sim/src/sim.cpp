// The simulated CPU: virtual time, exceptions and the interrupt controller, the bus, the
// core's own peripherals, and the run loop that hands the CPU between host and image.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <queue>
#include <string>
#include <vector>

#include "fiber.h"
#include "vesk_core_regs.h"
#include "vesk_sim.h"
#include "vesk_sim_port.h"
#include "vesk_sim_run.h"

namespace vesk::sim {
namespace {

// Slots 0 to 15 are the system exceptions and the IRQs follow, so IRQ n lives at exc[16 + n]
// everywhere below.
constexpr uint32_t kExceptionCount = 16 + VESK_SIM_IRQ_COUNT;
constexpr uint64_t kAccessCycles = 8;        // cost of one register access
constexpr uint64_t kCycleCounterCycles = 32; // cost of one cycle-counter read
constexpr uint64_t kMaskCycles = 2;          // cost of changing PRIMASK or BASEPRI
// Counts consecutive reads of one address that return one value; at 16, bus_read jumps virtual
// time to the next action or tick instead of spending 8 cycles per read.
constexpr int kPollReadsBeforeJump = 16;     // reads without any change: the CPU is polling
// Stands for no action queued, SysTick stopped or no deadline; being the largest value, std::min
// over these picks any real time.
constexpr uint64_t kNever = UINT64_MAX;

// A scheduled model callback. operator> orders by due cycle, then by id, so the min-heap built
// with std::greater runs actions due on the same cycle in the order they were scheduled.
struct Action {
    uint64_t due;
    uint64_t id;
    VeskSimAction fn;
    void* context;
    bool operator>(const Action& o) const { return due != o.due ? due > o.due : id > o.id; }
};

// A mapped bus range; a null read yields 0 and a null write is dropped, and both get the offset
// from base rather than the absolute address.
struct Region {
    std::string name;
    uint32_t base, size;
    VeskSimBusRead read;
    VeskSimBusWrite write;
    void* context;
};

// Per-exception state. Only IRQs check enabled; system exceptions may be taken whatever enabled
// says.
struct Exception {
    bool enabled = false, pending = false, active = false;
    uint8_t priority = 0; // 8-bit form, upper 4 bits significant
    VeskSimHandler host_handler = nullptr;
    void* host_context = nullptr;
};

// The whole world. vesk_sim_world_create deletes it and starts a new one, so nothing here outlives
// a world except the log sink, which is carried across.
struct State {
    // time
    uint64_t now = 0;
    uint32_t clock_hz = 160000000;
    // Ids only grow within a world, so a cancelled id can never match a later action; the sorted
    // cancelled list relies on this.
    uint64_t next_action_id = 1;
    std::priority_queue<Action, std::vector<Action>, std::greater<Action>> actions;
    // Cancelled actions stay in the heap; next_action_due discards them lazily once they reach the
    // top.
    std::vector<uint64_t> cancelled; // sorted ids
    // SysTick
    uint32_t systick_ctrl = 0, systick_load = 0;
    // Absolute cycle of the next expiry, not a down-counter; SysTick VAL is derived from it on
    // read.
    uint64_t systick_next = kNever;
    bool systick_countflag = false;
    // cycle counter
    uint32_t dwt_ctrl = 0, demcr = 0;
    // CYCCNT reads as (now - cyccnt_base) + cyccnt_offset in 32 bits, so writing it rebases
    // instead of storing a running count.
    uint64_t cyccnt_base = 0;
    uint32_t cyccnt_offset = 0;
    // CPU
    Exception exc[kExceptionCount];
    // Exception number being handled, 0 in thread mode; ICSR VECTACTIVE and IPSR report it.
    uint32_t current = 0;
    uint32_t primask = 0, basepri = 0;
    uint64_t exceptions_taken = 0;
    uint32_t pending_count = 0; // pending exceptions, so preemption points stay cheap
    // Lets execution_priority skip its scan of all exceptions in thread mode.
    uint32_t active_count = 0;
    // Consulted only when an exception has no host handler.
    std::vector<VeskSimVector> vectors;
    uint32_t vtor = 0, aircr = 0, scr = 0, ccr = 0, shcsr = 0, cpacr = 0;
    uint32_t mpu_ctrl = 0, mpu_rnr = 0, mpu_mair[2] = {};
    uint32_t mpu_rbar[16] = {}, mpu_rlar[16] = {};
    bool halted = false, booted = false, reset_requested = false;
    uint32_t resets = 0;
    // Poll detection: poll_reads counts repeats of the read at last_read_address giving
    // last_read_value, and any write or event resets it.
    int poll_reads = 0;
    uint32_t last_read_address = 0, last_read_value = 0;
    // bus
    std::vector<Region> regions; // sorted by base
    uint64_t unmapped = 0;
    // run control
    Fiber* cpu_fiber = nullptr; // where the CPU continues when the host runs it
    // Holds a real value only while vesk_sim_run is switched to the CPU; kNever otherwise.
    uint64_t deadline = kNever;
    bool stop_on_idle = false;
    VeskSimCondition condition = nullptr;
    void* condition_context = nullptr;
    VeskSimStop stop = VeskSimStopDeadline;
    // 0 or less disables pacing; otherwise virtual seconds divided by this factor must not run
    // ahead of wall seconds.
    double pacing = 0;
    uint64_t pace_virtual_start = 0;
    double pace_wall_start = 0;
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

// Heap-allocated so the world can be swapped by delete and new.
State* g = new State;

// Created on first use and never freed, so models registered before any world exist and reattach
// to every new State.
std::map<std::string, VeskSimModelAttach>& model_registry() {
    static auto* registry = new std::map<std::string, VeskSimModelAttach>;
    return *registry;
}

// Keeps pending_count in step with the flags; setting an already pending exception changes
// nothing, so a second raise is not counted twice.
void set_pending(uint32_t n, bool value) {
    if(g->exc[n].pending == value) return;
    g->exc[n].pending = value;
    if(value) {
        ++g->pending_count;
    } else {
        --g->pending_count;
    }
}

// Needed after NVIC set and clear-pending writes, which change the flags through set_bits without
// touching the counter.
void recount_pending() {
    g->pending_count = 0;
    for(auto& e : g->exc) g->pending_count += e.pending ? 1 : 0;
}

// RELOAD + 1 cycles per period: LOAD 159999 gives 160000 cycles, 1 ms at the default 160 MHz.
uint64_t systick_period() {
    return static_cast<uint64_t>(g->systick_load) + 1;
}

bool systick_running() {
    return (g->systick_ctrl & VESK_SYSTICK_CTRL_ENABLE) != 0 && g->systick_load != 0;
}

// Pops heads whose id is in cancelled, removing the id as well, until a live action is on top; the
// queue is not changed past that point.
uint64_t next_action_due() {
    while(!g->actions.empty()) {
        uint64_t id = g->actions.top().id;
        auto it = std::lower_bound(g->cancelled.begin(), g->cancelled.end(), id);
        if(it == g->cancelled.end() || *it != id) return g->actions.top().due;
        g->cancelled.erase(it);
        g->actions.pop();
    }
    return kNever;
}

double wall_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Sleeps while virtual time is ahead of scaled wall time. At 160 MHz and pacing 1, moving
// 16,000,000 cycles (0.1 s) after 0.04 s of wall time sleeps 0.06 s; a lead under 1 ms is let
// pass.
void pace() {
    if(g->pacing <= 0) return;
    double virtual_s = static_cast<double>(g->now - g->pace_virtual_start) / g->clock_hz;
    double ahead = virtual_s / g->pacing - (wall_seconds() - g->pace_wall_start);
    if(ahead > 0.001) {
        timespec ts{static_cast<time_t>(ahead), static_cast<long>((ahead - static_cast<time_t>(ahead)) * 1e9)};
        nanosleep(&ts, nullptr);
    }
}

// Next expiry is counted from the previous one rather than from now, so ticks stay on their grid
// when time jumps past them. Without TICKINT only COUNTFLAG is set.
void systick_fire() {
    g->systick_countflag = true;
    if(g->systick_ctrl & VESK_SYSTICK_CTRL_TICKINT) set_pending(VESK_EXCEPTION_SYSTICK, true);
    g->systick_next += systick_period();
}

// Moves virtual time to t, running the actions and SysTick expiries on the way.
void advance_to(uint64_t t) {
    // Each pass handles the earliest of the next action and the next tick, with a tick winning a
    // tie, and then looks again, since an action may schedule more actions or restart SysTick.
    // Events due in the past run at the current time and never move it back, and poll_reads resets
    // because an event may change what the CPU polls.
    for(;;) {
        uint64_t due = next_action_due();
        uint64_t tick = systick_running() ? g->systick_next : kNever;
        uint64_t next = std::min(due, tick);
        if(next > t) break;
        g->now = std::max(g->now, next);
        g->poll_reads = 0;
        if(tick <= due) {
            systick_fire();
        } else {
            Action a = g->actions.top();
            g->actions.pop();
            a.fn(a.context);
        }
    }
    g->now = std::max(g->now, t);
    pace();
}

// Configurable priorities are lifted into 0x100 to 0x1F0 so the fixed 0 of NMI and HardFault beats
// every one of them: priority 0x40 becomes 0x140.
uint32_t priority_of(uint32_t n) {
    if(n == VESK_EXCEPTION_NMI) return 0; // fixed priorities above every configurable one
    if(n == VESK_EXCEPTION_HARDFAULT) return 0;
    return 0x100u | g->exc[n].priority;
}

// Lower is more urgent; thread mode is 0x200.
uint32_t execution_priority() {
    // With BASEPRI 0x20 the result is at most 0x120, so only priorities 0x00 and 0x10 can preempt;
    // PRIMASK gives 0x100, which only the fixed 0 beats.
    uint32_t p = 0x200;
    if(g->active_count != 0) {
        for(uint32_t n = 1; n < kExceptionCount; ++n) {
            if(g->exc[n].active) p = std::min(p, priority_of(n));
        }
    }
    if(g->basepri != 0) p = std::min(p, 0x100u | g->basepri);
    if(g->primask != 0) p = std::min(p, 0x100u);
    return p;
}

// Returns 0 when nothing may preempt. The comparison is strict, so an equal priority never
// preempts, and among pending exceptions of one priority the lowest number wins. The scan starts
// at 2, so exceptions 0 and 1 are never taken.
uint32_t select_pending() {
    if(g->pending_count == 0) return 0;
    uint32_t best = 0, best_priority = execution_priority();
    for(uint32_t n = 2; n < kExceptionCount; ++n) {
        const Exception& e = g->exc[n];
        if(!e.pending) continue;
        if(n >= VESK_EXCEPTION_FIRST_IRQ && !e.enabled) continue;
        uint32_t p = priority_of(n);
        if(p < best_priority) {
            best = n;
            best_priority = p;
        }
    }
    return best;
}

// A host handler takes precedence over the image's vector; with neither, the CPU halts instead of
// running anything.
void run_handler(uint32_t n) {
    Exception& e = g->exc[n];
    if(e.host_handler != nullptr) {
        e.host_handler(e.host_context);
        return;
    }
    if(n < g->vectors.size() && g->vectors[n] != nullptr) {
        g->vectors[n]();
        return;
    }
    std::fprintf(stderr, "vesk_sim: exception %u has no handler; the CPU spins for ever\n", n);
    g->halted = true;
}

void yield_to_host(VeskSimStop reason);

// Takes every pending exception that may preempt, nesting as the core does.
void take_pending() {
    // Loops because a handler may pend more, and nesting happens when the handler reaches a
    // preemption point: that inner take_pending sees this exception active and only lets more
    // urgent ones in.
    while(!g->halted && !g->reset_requested) {
        uint32_t n = select_pending();
        if(n == 0) return;
        set_pending(n, false);
        g->exc[n].active = true;
        ++g->active_count;
        uint32_t previous = g->current;
        g->current = n;
        ++g->exceptions_taken;
        g->poll_reads = 0;
        run_handler(n);
        // PendSV may have continued on another task's context; whoever returns here leaves
        // the handler of its own switch.
        g->exc[n].active = false;
        --g->active_count;
        g->current = previous;
        // A handler that halted the CPU hands control to the host before the loop looks for more
        // work.
        if(g->halted) yield_to_host(VeskSimStopHalted);
    }
    if(g->reset_requested) yield_to_host(VeskSimStopReset);
}

// Hands the CPU to the host when a stop reason holds; true when it did (the host may have
// raised interrupts meanwhile, so the caller looks again).
bool check_stops() {
    // One reason at a time, in this precedence: halt, reset request, the run's condition, then the
    // deadline.
    if(g->halted) {
        yield_to_host(VeskSimStopHalted);
    } else if(g->reset_requested) {
        yield_to_host(VeskSimStopReset);
    } else if(g->condition != nullptr && g->condition(g->condition_context)) {
        yield_to_host(VeskSimStopCondition);
    } else if(g->now >= g->deadline) {
        yield_to_host(VeskSimStopDeadline);
    } else {
        return false;
    }
    return true;
}

// A preemption point of the image: time moves on by `cycles`, interrupts are taken.
void preempt(uint64_t cycles) {
    // On the host fiber only time moves: no exception is taken and nothing yields, so host-side
    // register accesses just advance the clock.
    if(fiber_current() == fiber_host()) {
        advance_to(g->now + cycles);
        return;
    }
    // Time stops at the deadline rather than overshooting it; now 990, deadline 1000 and 32 cycles
    // advance only to 1000. The max keeps an already passed deadline from moving time back.
    advance_to(std::min(g->now + cycles, std::max(g->deadline, g->now)));
    // After check_stops the host has run and may have raised interrupts, so pending exceptions are
    // looked at again before continuing.
    do {
        take_pending();
    } while(check_stops());
}

// Records the reason and the fiber to resume, then switches. A halt or reset request that still
// holds when the host resumes sends control straight back, so the host sees the same stop again.
void yield_to_host(VeskSimStop reason) {
    Fiber* self = fiber_current();
    if(self == fiber_host()) return;
    for(;;) {
        g->stop = reason;
        g->cpu_fiber = self;
        fiber_switch(fiber_host());
        // The host runs the CPU again: continue unless the reason still holds.
        if(reason == VeskSimStopHalted && g->halted) continue;
        if(reason == VeskSimStopReset && g->reset_requested) continue;
        return;
    }
}

// ---- the core's own peripherals ----

uint32_t bits_of(uint32_t first_irq, bool Exception::*flag) {
    // One 32-bit NVIC register covers 32 IRQs from first_irq; bits beyond the IRQ count read as 0.
    uint32_t v = 0;
    for(uint32_t i = 0; i < 32 && first_irq + i < VESK_SIM_IRQ_COUNT; ++i) {
        if(g->exc[16 + first_irq + i].*flag) v |= 1u << i;
    }
    return v;
}

// Only bits set in mask are touched; pending changes made here bypass pending_count, so callers
// recount.
void set_bits(uint32_t first_irq, bool Exception::*flag, uint32_t mask, bool value) {
    for(uint32_t i = 0; i < 32 && first_irq + i < VESK_SIM_IRQ_COUNT; ++i) {
        if(mask & (1u << i)) g->exc[16 + first_irq + i].*flag = value;
    }
}

// Wraps at 32 bits like the counter it models.
uint32_t cyccnt() {
    return static_cast<uint32_t>(g->now - g->cyccnt_base) + g->cyccnt_offset;
}

uint32_t icsr() {
    uint32_t v = g->current & VESK_SCB_ICSR_VECTACTIVE;
    if(g->exc[VESK_EXCEPTION_PENDSV].pending) v |= VESK_SCB_ICSR_PENDSVSET;
    if(g->exc[VESK_EXCEPTION_SYSTICK].pending) v |= VESK_SCB_ICSR_PENDSTSET;
    return v;
}

// Picks size bytes at the offset's byte lane: word 0x44332211 at offset 2 with size 2 gives
// 0x4433.
uint32_t byte_lane(uint32_t word, uint32_t offset, unsigned size) {
    uint32_t shift = (offset & 3u) * 8u;
    uint32_t mask = size >= 4 ? 0xFFFFFFFFu : ((1u << (size * 8u)) - 1u);
    return (word >> shift) & mask;
}

// Priority registers are byte-addressed: one IPR byte per IRQ, and 12 SHPR bytes for exceptions 4
// to 15. Null means the address is not a priority byte.
uint8_t* priority_byte(uint32_t address) {
    if(address >= VESK_NVIC_IPR && address < VESK_NVIC_IPR + VESK_SIM_IRQ_COUNT) {
        return &g->exc[16 + (address - VESK_NVIC_IPR)].priority;
    }
    if(address >= VESK_SCB_SHPR && address < VESK_SCB_SHPR + 12) return &g->exc[4 + (address - VESK_SCB_SHPR)].priority;
    return nullptr;
}

// The bus hands over an offset; it is turned back into the absolute address so it can be compared
// with the register constants.
uint32_t scs_read(void*, uint32_t offset, unsigned size) {
    uint32_t address = 0xE000E000u + offset;
    uint32_t aligned = address & ~3u;
    // The word is assembled from the four priority bytes around the aligned address, with bytes
    // past the end of a range reading 0, and the requested lane is then cut out.
    if(priority_byte(address) != nullptr) {
        uint32_t word = 0;
        for(uint32_t i = 0; i < 4; ++i) {
            uint8_t* p = priority_byte(aligned + i);
            if(p != nullptr) word |= static_cast<uint32_t>(*p) << (8 * i);
        }
        return byte_lane(word, address, size);
    }
    uint32_t word = 0;
    // Set and clear banks read the same flags, so ISER and ICER give one view of enabled and ISPR
    // and ICPR one view of pending.
    if(aligned >= VESK_NVIC_ISER && aligned < VESK_NVIC_ISER + 0x40) {
        word = bits_of((aligned - VESK_NVIC_ISER) * 8, &Exception::enabled);
    } else if(aligned >= VESK_NVIC_ICER && aligned < VESK_NVIC_ICER + 0x40) {
        word = bits_of((aligned - VESK_NVIC_ICER) * 8, &Exception::enabled);
    } else if(aligned >= VESK_NVIC_ISPR && aligned < VESK_NVIC_ISPR + 0x40) {
        word = bits_of((aligned - VESK_NVIC_ISPR) * 8, &Exception::pending);
    } else if(aligned >= VESK_NVIC_ICPR && aligned < VESK_NVIC_ICPR + 0x40) {
        word = bits_of((aligned - VESK_NVIC_ICPR) * 8, &Exception::pending);
    } else if(aligned >= VESK_NVIC_IABR && aligned < VESK_NVIC_IABR + 0x40) {
        word = bits_of((aligned - VESK_NVIC_IABR) * 8, &Exception::active);
    } else if(aligned == VESK_MPU_RBAR || aligned == VESK_MPU_RLAR) {
        word = aligned == VESK_MPU_RBAR ? g->mpu_rbar[g->mpu_rnr & 15] : g->mpu_rlar[g->mpu_rnr & 15];
    } else {
        switch(aligned) {
        case VESK_SYSTICK_CTRL:
            // COUNTFLAG clears on every read of CTRL.
            word = g->systick_ctrl | (g->systick_countflag ? VESK_SYSTICK_CTRL_COUNTFLAG : 0);
            g->systick_countflag = false;
            break;
        case VESK_SYSTICK_LOAD:
            word = g->systick_load;
            break;
        case VESK_SYSTICK_VAL:
            // Cycles left to the next expiry, kept below one period by the modulo: period 1000,
            // next expiry 5000 and now 4700 read 300.
            word = systick_running() ? static_cast<uint32_t>((g->systick_next - g->now) % systick_period()) : 0;
            break;
        case VESK_SYSTICK_CALIB:
            // Derived from the core clock: 20000 at 160 MHz.
            word = g->clock_hz / 8000;
            break;
        case VESK_SCB_CPUID:
            word = 0x410FD214u;
            break;
        case VESK_SCB_ICSR:
            word = icsr();
            break;
        case VESK_SCB_VTOR:
            word = g->vtor;
            break;
        case VESK_SCB_AIRCR:
            // The upper half always reads this constant; bits 8 to 10 are the only ones kept from
            // writes.
            word = 0xFA050000u | (g->aircr & 0x700u);
            break;
        case VESK_SCB_SCR:
            word = g->scr;
            break;
        case VESK_SCB_CCR:
            word = g->ccr;
            break;
        case VESK_SCB_SHCSR:
            word = g->shcsr;
            break;
        case VESK_SCB_CPACR:
            word = g->cpacr;
            break;
        case VESK_MPU_TYPE:
            word = 8u << 8;
            break;
        case VESK_MPU_CTRL:
            word = g->mpu_ctrl;
            break;
        case VESK_MPU_RNR:
            word = g->mpu_rnr;
            break;
        case VESK_MPU_MAIR0:
            word = g->mpu_mair[0];
            break;
        case VESK_MPU_MAIR1:
            word = g->mpu_mair[1];
            break;
        case VESK_DEBUG_DHCSR:
            word = 0;
            break; // no debugger attached
        case VESK_DEBUG_DEMCR:
            word = g->demcr;
            break;
        default:
            word = 0;
            break; // fault status and the rest read as zero
        }
    }
    return byte_lane(word, address, size);
}

// Priority writes keep the upper 4 bits of each byte, for size bytes from the address: 0x000000FF
// written as a word at the first IPR byte gives IRQ 0 0xF0 and the next three 0.
void scs_write(void*, uint32_t offset, uint32_t value, unsigned size) {
    uint32_t address = 0xE000E000u + offset;
    uint32_t aligned = address & ~3u;
    if(priority_byte(address) != nullptr) {
        for(uint32_t i = 0; i < size; ++i) {
            uint8_t* p = priority_byte(address + i);
            if(p != nullptr) *p = static_cast<uint8_t>((value >> (8 * i)) & 0xF0u);
        }
        return;
    }
    // A sub-word write is moved into its lane so masks line up: byte 0x01 written to ISER + 1
    // becomes 0x100 and enables IRQ 8.
    if(size != 4) value <<= (address & 3u) * 8u;
    if(aligned >= VESK_NVIC_ISER && aligned < VESK_NVIC_ISER + 0x40) {
        set_bits((aligned - VESK_NVIC_ISER) * 8, &Exception::enabled, value, true);
    } else if(aligned >= VESK_NVIC_ICER && aligned < VESK_NVIC_ICER + 0x40) {
        set_bits((aligned - VESK_NVIC_ICER) * 8, &Exception::enabled, value, false);
    } else if(aligned >= VESK_NVIC_ISPR && aligned < VESK_NVIC_ISPR + 0x40) {
        set_bits((aligned - VESK_NVIC_ISPR) * 8, &Exception::pending, value, true);
        recount_pending();
    } else if(aligned >= VESK_NVIC_ICPR && aligned < VESK_NVIC_ICPR + 0x40) {
        set_bits((aligned - VESK_NVIC_ICPR) * 8, &Exception::pending, value, false);
        recount_pending();
    } else if(aligned == VESK_MPU_RBAR) {
        g->mpu_rbar[g->mpu_rnr & 15] = value;
    } else if(aligned == VESK_MPU_RLAR) {
        g->mpu_rlar[g->mpu_rnr & 15] = value;
    } else {
        switch(aligned) {
        // Only a change from stopped to running starts a period from now; rewriting CTRL while
        // running keeps the phase. Only the low 3 bits are stored.
        case VESK_SYSTICK_CTRL: {
            bool was_running = systick_running();
            g->systick_ctrl = value & 7u;
            if(!was_running && systick_running()) g->systick_next = g->now + systick_period();
            break;
        }
        case VESK_SYSTICK_LOAD:
            // Keeps 24 bits; a new value takes effect at the next expiry, since systick_fire adds
            // the period current at that time.
            g->systick_load = value & 0xFFFFFFu;
            break;
        // Any write to VAL clears COUNTFLAG and restarts the count from now.
        case VESK_SYSTICK_VAL:
            g->systick_countflag = false;
            if(systick_running()) g->systick_next = g->now + systick_period();
            break;
        case VESK_SCB_ICSR:
            if(value & VESK_SCB_ICSR_PENDSVSET) set_pending(VESK_EXCEPTION_PENDSV, true);
            if(value & VESK_SCB_ICSR_PENDSVCLR) set_pending(VESK_EXCEPTION_PENDSV, false);
            if(value & VESK_SCB_ICSR_PENDSTSET) set_pending(VESK_EXCEPTION_SYSTICK, true);
            if(value & VESK_SCB_ICSR_PENDSTCLR) set_pending(VESK_EXCEPTION_SYSTICK, false);
            break;
        case VESK_SCB_VTOR:
            g->vtor = value;
            break;
        case VESK_SCB_AIRCR:
            // Ignored unless the key matches. SYSRESETREQ only sets a flag; the CPU yields with a
            // reset stop at its next preemption point, and the host decides whether to boot again.
            if((value & 0xFFFF0000u) == VESK_SCB_AIRCR_VECTKEY) {
                g->aircr = value & 0x700u;
                if(value & VESK_SCB_AIRCR_SYSRESETREQ) g->reset_requested = true;
            }
            break;
        case VESK_SCB_SCR:
            g->scr = value;
            break;
        case VESK_SCB_CCR:
            g->ccr = value;
            break;
        case VESK_SCB_SHCSR:
            g->shcsr = value;
            break;
        case VESK_SCB_CPACR:
            g->cpacr = value;
            break;
        case VESK_MPU_CTRL:
            g->mpu_ctrl = value;
            break;
        case VESK_MPU_RNR:
            // 4 bits, which index the 16-entry RBAR and RLAR arrays; their accesses also mask with
            // 15.
            g->mpu_rnr = value & 15u;
            break;
        case VESK_MPU_MAIR0:
            g->mpu_mair[0] = value;
            break;
        case VESK_MPU_MAIR1:
            g->mpu_mair[1] = value;
            break;
        case VESK_DEBUG_DEMCR:
            g->demcr = value;
            break;
        default:
            break;
        }
    }
}

// Offset 0 is the control word and offset 4 CYCCNT; everything else reads 0.
uint32_t dwt_read(void*, uint32_t offset, unsigned size) {
    uint32_t word = (offset & ~3u) == 4 ? cyccnt() : (offset & ~3u) == 0 ? g->dwt_ctrl : 0;
    return byte_lane(word, offset, size);
}

// Only word offsets 0 and 4 are decoded. Writing CYCCNT rebases it at the current time, so it
// counts on from the written value.
void dwt_write(void*, uint32_t offset, uint32_t value, unsigned) {
    if(offset == 0) g->dwt_ctrl = value;
    if(offset == 4) {
        g->cyccnt_base = g->now;
        g->cyccnt_offset = value;
    }
}

// upper_bound finds the first region starting above the address; only the one before it can hold
// the address, and the unsigned subtraction rejects addresses past its end.
Region* find_region(uint32_t address) {
    auto it = std::upper_bound(g->regions.begin(), g->regions.end(), address,
                               [](uint32_t a, const Region& r) { return a < r.base; });
    if(it == g->regions.begin()) return nullptr;
    --it;
    if(address - it->base >= it->size) return nullptr;
    return &*it;
}

// Time moves before the access, so actions due by then have run and the read sees their effect.
// CYCCNT reads cost 32 cycles and never count as polling.
uint32_t bus_read(uint32_t address, unsigned size) {
    bool cycle_counter = address == VESK_DWT_CYCCNT;
    preempt(cycle_counter ? kCycleCounterCycles : kAccessCycles);
    Region* r = find_region(address);
    uint32_t value = 0;
    if(r == nullptr) {
        ++g->unmapped;
    } else if(r->read != nullptr) {
        value = r->read(r->context, address - r->base, size);
    }
    // Polling is detected only on the CPU fiber; the host's own reads never trigger a jump.
    if(!cycle_counter && fiber_current() != fiber_host()) {
        // The same register read again and again with the same value: the CPU is polling,
        // and nothing can change before the next scheduled action or tick; time jumps there.
        if(address == g->last_read_address && value == g->last_read_value) {
            if(++g->poll_reads >= kPollReadsBeforeJump) {
                g->poll_reads = 0;
                uint64_t next = std::min(next_action_due(), systick_running() ? g->systick_next : kNever);
                // The jump goes through preempt, so it still stops at the deadline and takes any
                // interrupt the next event raises.
                if(next != kNever && next > g->now) preempt(next - g->now);
            }
        } else {
            g->poll_reads = 0;
            g->last_read_address = address;
            g->last_read_value = value;
        }
    }
    return value;
}

// The write lands before time moves, so a model sees it at the current cycle; it also ends any
// polling run.
void bus_write(uint32_t address, uint32_t value, unsigned size) {
    g->poll_reads = 0;
    Region* r = find_region(address);
    if(r == nullptr) {
        ++g->unmapped;
    } else if(r->write != nullptr) {
        r->write(r->context, address - r->base, value, size);
    }
    preempt(kAccessCycles);
}

// Both regions are 4 KiB; world creation maps them before models attach.
void map_core_peripherals() {
    vesk_sim_bus_map("SCS", 0xE000E000u, 0x1000u, scs_read, scs_write, nullptr);
    vesk_sim_bus_map("DWT", 0xE0001000u, 0x1000u, dwt_read, dwt_write, nullptr);
}

// Host handlers survive a reset, while every other exception flag and priority goes back to its
// default. Time is kept and CYCCNT restarts from 0 at the current cycle.
void reset_cpu() {
    for(auto& e : g->exc) {
        VeskSimHandler h = e.host_handler;
        void* c = e.host_context;
        e = Exception{};
        e.host_handler = h;
        e.host_context = c;
    }
    g->current = 0;
    g->pending_count = 0;
    g->active_count = 0;
    g->primask = 0;
    g->basepri = 0;
    g->systick_ctrl = 0;
    g->systick_load = 0;
    g->systick_next = kNever;
    g->systick_countflag = false;
    g->dwt_ctrl = 0;
    g->demcr = 0;
    g->cyccnt_base = g->now;
    g->cyccnt_offset = 0;
    g->vtor = g->aircr = g->scr = g->ccr = g->shcsr = g->cpacr = 0;
    g->mpu_ctrl = g->mpu_rnr = 0;
    g->halted = false;
    g->reset_requested = false;
    g->poll_reads = 0;
    g->regs = VeskSimRegisters{};
}

// A kernel task: its fiber runs context_main with this record.
struct Context {
    Fiber* fiber;
    void (*entry)(void*);
    void* arg;
};

// A task's entry must never return; doing so aborts the process.
void context_main(void* p) {
    auto* c = static_cast<Context*>(p);
    // A context that begins from the PendSV handler's switch leaves that handler first.
    if(g->current == VESK_EXCEPTION_PENDSV) {
        g->exc[VESK_EXCEPTION_PENDSV].active = false;
        --g->active_count;
        g->current = 0;
    }
    // Interrupts pended before the first switch to this task run before its entry.
    take_pending();
    c->entry(c->arg);
    std::fprintf(stderr, "vesk_sim: a task's entry returned\n");
    std::abort();
}

// Runs on the fiber vesk_sim_boot creates; it first runs when vesk_sim_run switches to the CPU.
void boot_main(void*) {
    take_pending();
    g->boot_entry(g->boot_context);
    // The reset entry returned: nothing runs any more.
    g->halted = true;
    yield_to_host(VeskSimStopHalted);
}

} // namespace
} // namespace vesk::sim

using namespace vesk::sim;

extern "C" {

uint64_t vesk_sim_now_cycles(void) {
    return g->now;
}
// The 128-bit product cannot overflow: now 160,000,000 at 160 MHz gives 1,000,000,000 ns.
uint64_t vesk_sim_now_ns(void) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(g->now) * 1000000000u / g->clock_hz);
}
uint32_t vesk_sim_core_clock_hz(void) {
    return g->clock_hz;
}
void vesk_sim_set_core_clock_hz(uint32_t hz) {
    g->clock_hz = hz;
}
// Truncates: at 160 MHz any delay under 7 ns becomes 0 cycles.
uint64_t vesk_sim_ns_to_cycles(uint64_t ns) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * g->clock_hz / 1000000000u);
}

// Due relative to the current time; a delay of 0 runs at the next advance of time, not now.
VeskSimActionId vesk_sim_schedule_cycles(uint64_t delay_cycles, VeskSimAction action, void* context) {
    uint64_t id = g->next_action_id++;
    g->actions.push(Action{g->now + delay_cycles, id, action, context});
    return id;
}
VeskSimActionId vesk_sim_schedule_ns(uint64_t delay_ns, VeskSimAction action, void* context) {
    return vesk_sim_schedule_cycles(vesk_sim_ns_to_cycles(delay_ns), action, context);
}
// Returns false for ids that already ran, were never issued or were already cancelled.
bool vesk_sim_cancel(VeskSimActionId id) {
    // Only ids still queued can be cancelled; a scan keeps this simple (queues are short).
    auto copy = g->actions;
    bool queued = false;
    while(!copy.empty()) {
        if(copy.top().id == id) queued = true;
        copy.pop();
    }
    if(!queued || std::binary_search(g->cancelled.begin(), g->cancelled.end(), id)) return false;
    g->cancelled.insert(std::lower_bound(g->cancelled.begin(), g->cancelled.end(), id), id);
    return true;
}

// Any region at the same base is replaced, and the new one is inserted where the order by base
// holds.
void vesk_sim_bus_map(const char* name, uint32_t base, uint32_t size, VeskSimBusRead read, VeskSimBusWrite write,
                      void* context) {
    vesk_sim_bus_unmap(base);
    Region r{name != nullptr ? name : "", base, size, read, write, context};
    g->regions.insert(std::upper_bound(g->regions.begin(), g->regions.end(), base,
                                       [](uint32_t a, const Region& x) { return a < x.base; }),
                      r);
}
// Only a region starting exactly at base is removed.
void vesk_sim_bus_unmap(uint32_t base) {
    std::erase_if(g->regions, [base](const Region& r) { return r.base == base; });
}
uint64_t vesk_sim_bus_unmapped_accesses(void) {
    return g->unmapped;
}

// Raising only pends; the CPU takes the interrupt at its next preemption point, and only if it is
// enabled and urgent enough. Numbers out of range are ignored.
void vesk_sim_irq_raise(uint32_t irqn) {
    if(irqn < VESK_SIM_IRQ_COUNT) set_pending(16 + irqn, true);
}
void vesk_sim_irq_clear(uint32_t irqn) {
    if(irqn < VESK_SIM_IRQ_COUNT) set_pending(16 + irqn, false);
}
bool vesk_sim_irq_is_pending(uint32_t irqn) {
    return irqn < VESK_SIM_IRQ_COUNT && g->exc[16 + irqn].pending;
}
bool vesk_sim_irq_is_enabled(uint32_t irqn) {
    return irqn < VESK_SIM_IRQ_COUNT && g->exc[16 + irqn].enabled;
}
void vesk_sim_irq_set_enabled(uint32_t irqn, bool enabled) {
    if(irqn < VESK_SIM_IRQ_COUNT) g->exc[16 + irqn].enabled = enabled;
}
void vesk_sim_irq_set_priority(uint32_t irqn, uint8_t priority) {
    // Stored in the upper nibble: priority 3 becomes 0x30, and bits above the low four are lost.
    if(irqn < VESK_SIM_IRQ_COUNT) g->exc[16 + irqn].priority = static_cast<uint8_t>(priority << 4);
}

void vesk_sim_exception_raise(uint32_t exception) {
    // Exceptions 0 and 1 cannot be raised.
    if(exception >= 2 && exception < kExceptionCount) set_pending(exception, true);
}
// Returns the 4-bit form written by the setters.
uint8_t vesk_sim_exception_priority(uint32_t exception) {
    return exception < kExceptionCount ? static_cast<uint8_t>(g->exc[exception].priority >> 4) : 0;
}
void vesk_sim_exception_set_priority(uint32_t exception, uint8_t priority) {
    if(exception < kExceptionCount) g->exc[exception].priority = static_cast<uint8_t>(priority << 4);
}

// The table is copied, so the caller's array need not outlive the call.
void vesk_sim_cpu_set_vectors(const VeskSimVector* table, uint32_t count) {
    g->vectors.assign(table, table + count);
}
void vesk_sim_cpu_set_handler(uint32_t exception, VeskSimHandler handler, void* context) {
    if(exception >= kExceptionCount) return;
    g->exc[exception].host_handler = handler;
    g->exc[exception].host_context = context;
}

// Calls the vector directly, with no pending, active or current bookkeeping.
void vesk_sim_cpu_run_vector(uint32_t exception) {
    if(exception < g->vectors.size() && g->vectors[exception] != nullptr) g->vectors[exception]();
}

uint32_t vesk_sim_cpu_exception(void) {
    return g->current;
}
uint32_t vesk_sim_cpu_primask(void) {
    return g->primask;
}
uint32_t vesk_sim_cpu_basepri(void) {
    return g->basepri;
}
bool vesk_sim_cpu_halted(void) {
    return g->halted;
}
// A copy of what vesk_cpu_save_registers last recorded.
void vesk_sim_cpu_registers(VeskSimRegisters* out) {
    *out = g->regs;
}

void vesk_sim_on_reset(VeskSimResetHook hook, void* context) {
    g->reset_hooks.emplace_back(hook, context);
}
// From the host this only sets the flag, and the next vesk_sim_run returns the reset stop at once;
// on the CPU fiber control goes to the host immediately.
void vesk_sim_request_reset(void) {
    g->reset_requested = true;
    if(fiber_current() != fiber_host()) yield_to_host(VeskSimStopReset);
}
uint32_t vesk_sim_reset_count(void) {
    return g->resets;
}

// Bytes are kept in the log even when a sink also gets them.
void vesk_sim_log_port_put(uint8_t byte) {
    g->log.push_back(static_cast<char>(byte));
    if(g->sink != nullptr) g->sink(g->sink_context, byte);
}
void vesk_sim_log_port_set_sink(VeskSimByteSink sink, void* context) {
    g->sink = sink;
    g->sink_context = context;
}
// The pointer holds only until the log next changes.
const char* vesk_sim_log_text(size_t* length) {
    if(length != nullptr) *length = g->log.size();
    return g->log.c_str();
}
void vesk_sim_log_clear(void) {
    g->log.clear();
}

void vesk_sim_register_model(const char* name, VeskSimModelAttach attach) {
    model_registry()[name] = attach;
}

// ---- running ----

void vesk_sim_world_create(void) {
    // Fibers of the old world go first; then everything except the log sink starts over: time,
    // regions, actions, handlers, reset hooks and the booted flag.
    fiber_release_all();
    VeskSimByteSink sink = g->sink;
    void* sink_context = g->sink_context;
    delete g;
    g = new State;
    g->sink = sink;
    g->sink_context = sink_context;
    map_core_peripherals();
    // Each registered model's attach runs against the new State, in name order, after the core
    // peripherals are mapped.
    for(auto& [name, attach] : model_registry()) attach();
}

// Must be called from the host. The first boot of a world only sets up the CPU; later ones count
// as resets. The CPU fiber is created but runs only when vesk_sim_run switches to it.
void vesk_sim_boot(void (*entry)(void*), void* context) {
    if(fiber_current() != fiber_host()) {
        std::fprintf(stderr, "vesk_sim: boot must come from the host\n");
        std::abort();
    }
    fiber_release_all();
    reset_cpu();
    if(g->booted) {
        // A reset: pending model actions are dropped and the models put their registers back.
        ++g->resets;
        // Time is kept across a reset while queued model actions and cancellations are dropped.
        g->actions = {};
        g->cancelled.clear();
        for(auto& [hook, ctx] : g->reset_hooks) hook(ctx);
    }
    g->boot_entry = entry;
    g->boot_context = context;
    g->booted = true;
    g->cpu_fiber = fiber_create(boot_main, nullptr);
}

VeskSimStop vesk_sim_run(uint64_t deadline_cycles, bool stop_on_idle, VeskSimCondition condition, void* context) {
    // Pacing measures from the start of each run, so host time between runs is not caught up.
    if(g->pacing > 0) {
        g->pace_virtual_start = g->now;
        g->pace_wall_start = wall_seconds();
    }
    // The condition is checked first, so a run whose condition already holds returns without
    // moving time.
    if(condition != nullptr && condition(context)) return VeskSimStopCondition;
    if(g->reset_requested) return VeskSimStopReset;
    if(!g->booted || g->halted || g->cpu_fiber == nullptr) {
        // No CPU: the models still run on their own, up to a finite deadline.
        if(deadline_cycles == kNever) return g->halted ? VeskSimStopHalted : VeskSimStopQuiescent;
        while(next_action_due() <= deadline_cycles) {
            advance_to(next_action_due());
            if(condition != nullptr && condition(context)) return VeskSimStopCondition;
        }
        if(deadline_cycles != kNever) advance_to(deadline_cycles);
        return g->halted ? VeskSimStopHalted : VeskSimStopDeadline;
    }
    // A deadline already reached returns without switching to the CPU.
    if(g->now >= deadline_cycles) return VeskSimStopDeadline;
    g->deadline = deadline_cycles;
    g->stop_on_idle = stop_on_idle;
    g->condition = condition;
    g->condition_context = context;
    // Returns when yield_to_host switches back, with g->stop set to the reason.
    fiber_switch(g->cpu_fiber);
    // Cleared so preemption points reached while the host runs do not see this run's stop
    // settings.
    g->condition = nullptr;
    g->deadline = kNever;
    g->stop_on_idle = false;
    return g->stop;
}

void vesk_sim_set_pacing(double factor) {
    g->pacing = factor;
}
bool vesk_sim_booted(void) {
    return g->booted && !g->halted;
}

// ---- register access ----

uint8_t vesk_mmio_read8(uint32_t address) {
    return static_cast<uint8_t>(bus_read(address, 1));
}
uint16_t vesk_mmio_read16(uint32_t address) {
    return static_cast<uint16_t>(bus_read(address, 2));
}
uint32_t vesk_mmio_read32(uint32_t address) {
    return bus_read(address, 4);
}
void vesk_mmio_write8(uint32_t address, uint8_t value) {
    bus_write(address, value, 1);
}
void vesk_mmio_write16(uint32_t address, uint16_t value) {
    bus_write(address, value, 2);
}
void vesk_mmio_write32(uint32_t address, uint32_t value) {
    bus_write(address, value, 4);
}
// A read followed by a write: two accesses with a preemption point between them, so an interrupt
// may run between the read and the write.
void vesk_mmio_modify32(uint32_t address, uint32_t clear_mask, uint32_t set_mask) {
    vesk_mmio_write32(address, (vesk_mmio_read32(address) & ~clear_mask) | set_mask);
}

// ---- core registers and instructions ----

// Mask changes take a little time, so that even a loop of critical sections moves the
// clock; lowering a mask is a preemption point.
void __disable_irq(void) {
    // Time moves without taking exceptions; actions due meanwhile may pend some, and they are
    // taken once the mask is lowered.
    g->primask = 1;
    advance_to(g->now + kMaskCycles);
}
void __enable_irq(void) {
    g->primask = 0;
    preempt(kMaskCycles);
}
uint32_t __get_PRIMASK(void) {
    return g->primask;
}
void __set_PRIMASK(uint32_t value) {
    if((value & 1u) != 0) {
        __disable_irq();
    } else {
        __enable_irq();
    }
}
uint32_t __get_BASEPRI(void) {
    return g->basepri;
}
// Keeps the upper 4 bits. Clearing the mask or raising it to a numerically higher value may let
// waiting exceptions in, so that is a preemption point: 0x20 to 0x40 preempts, 0x40 to 0x20 only
// moves time.
void __set_BASEPRI(uint32_t value) {
    uint32_t old = g->basepri;
    g->basepri = value & 0xF0u;
    if(g->basepri == 0 || (old != 0 && g->basepri > old)) {
        preempt(kMaskCycles);
    } else {
        advance_to(g->now + kMaskCycles);
    }
}
uint32_t __get_IPSR(void) {
    return g->current;
}
// Barriers need no ordering on the host; ISB is still a zero-cycle preemption point and NOP takes
// one cycle.
void __DSB(void) {}
void __ISB(void) {
    preempt(0);
}
void __DMB(void) {}
void __NOP(void) {
    preempt(1);
}

// Halted stays set until reset_cpu runs, so yield_to_host keeps returning control to the host
// until the next boot.
void vesk_cpu_breakpoint(void) {
    g->halted = true;
    yield_to_host(VeskSimStopHalted);
}

void __WFI(void) {
    if(g->primask != 0) {
        // Interrupts masked for good: the crash path's last loop. The CPU stops here.
        vesk_cpu_breakpoint();
        return;
    }
    // Returns once at least one exception has been taken. With nothing scheduled and no deadline
    // the world is quiescent and the host is asked to act; otherwise time moves to the next event
    // or the deadline.
    uint64_t taken = g->exceptions_taken;
    for(;;) {
        take_pending();
        if(g->exceptions_taken != taken) return;
        uint64_t next = std::min(next_action_due(), systick_running() ? g->systick_next : kNever);
        if(next == kNever && g->deadline == kNever) {
            yield_to_host(VeskSimStopQuiescent);
            continue;
        }
        // The max keeps time from moving back when the deadline is already behind; check_stops
        // then yields if a stop reason holds.
        advance_to(std::max(std::min(next, g->deadline), g->now));
        (void)check_stops();
    }
}

void vesk_cpu_save_registers(volatile uint32_t regs[13]) {
    // The host has no Arm registers: the record carries the failing point's return address
    // as lr and zeros elsewhere, so the report keeps its shape.
    auto lr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
    for(int i = 0; i < 12; ++i) regs[i] = 0;
    regs[12] = lr;
    g->regs = VeskSimRegisters{};
    g->regs.lr = lr;
    g->regs.pc = lr;
    g->regs.sp = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
    // Bit 24 (the Thumb bit) plus the current exception number, as IPSR reports it.
    g->regs.xpsr = 0x01000000u | g->current;
}

// ---- the kernel port's side ----

VeskSimContext* vesk_sim_context_create(void (*entry)(void*), void* arg) {
    // The task's fiber is created here but first runs at vesk_sim_context_start or
    // vesk_sim_context_switch.
    auto* c = new Context{nullptr, entry, arg};
    c->fiber = fiber_create(context_main, c);
    return reinterpret_cast<VeskSimContext*>(c);
}

// A null context is ignored.
void vesk_sim_context_release(VeskSimContext* context) {
    auto* c = reinterpret_cast<Context*>(context);
    if(c == nullptr) return;
    fiber_release(c->fiber);
    delete c;
}

void vesk_sim_context_switch(VeskSimContext* to) {
    auto* c = reinterpret_cast<Context*>(to);
    // Recorded so that vesk_sim_run resumes the task now running, not the one that switched away.
    g->cpu_fiber = c->fiber;
    fiber_switch(c->fiber);
}

// Switching from the boot fiber to the first task; the fiber being left is still running, so it is
// released later instead of now.
void vesk_sim_context_start(VeskSimContext* first) {
    auto* c = reinterpret_cast<Context*>(first);
    Fiber* main_fiber = fiber_current();
    g->cpu_fiber = c->fiber;
    fiber_release_later(main_fiber);
    fiber_switch(c->fiber);
}

// Returns how many ticks were skipped silently, which the kernel must add to its count. With
// stop_on_idle the host gets control first with an idle stop.
uint32_t vesk_sim_sleep_ticks(uint32_t max_ticks) {
    if(g->stop_on_idle) yield_to_host(VeskSimStopIdle);
    uint64_t taken = g->exceptions_taken;
    uint32_t skipped = 0;
    const bool forever = max_ticks == UINT32_MAX;
    for(;;) {
        take_pending();
        if(g->exceptions_taken != taken) return skipped;
        // Before the host gets control the kernel must have counted the skipped ticks.
        bool stop_due = g->now >= g->deadline || g->halted || g->reset_requested ||
                        (g->condition != nullptr && g->condition(g->condition_context));
        if(stop_due && skipped > 0) return skipped;
        if(check_stops()) continue;
        uint64_t due = next_action_due();
        uint64_t tick = systick_running() ? g->systick_next : kNever;
        // Nothing will ever happen: no action, no deadline, and either SysTick stopped or a caller
        // that would sleep through every tick. The host is asked to act, after reporting skipped
        // ticks first.
        if(due == kNever && g->deadline == kNever && (tick == kNever || forever)) {
            if(skipped > 0) return skipped;
            yield_to_host(VeskSimStopQuiescent);
            continue;
        }
        uint64_t bound = std::min(due, g->deadline);
        if(tick != kNever && tick < bound && (forever || skipped + 1 < max_ticks)) {
            // Skip whole ticks silently, short of the bound and leaving the last allowed tick
            // to arrive as an interrupt.
            uint64_t period = systick_period();
            // Number of ticks strictly before the bound: first tick 1000, period 100 and bound
            // 1350 give (349 / 100) + 1 = 4, the ticks at 1000, 1100, 1200 and 1300. allowed keeps
            // the last permitted tick out: max_ticks 5 with none skipped allows 4.
            uint64_t before_bound = bound == kNever ? UINT64_MAX : (bound - tick - 1) / period + 1;
            uint64_t allowed = forever ? UINT32_MAX - 1u - skipped : static_cast<uint64_t>(max_ticks - 1 - skipped);
            uint64_t n = std::min(before_bound, allowed);
            if(n > 0) {
                // Time lands on the last skipped tick, and the next expiry is one period later, so
                // the phase is kept.
                g->now = tick + (n - 1) * period;
                g->systick_next = tick + n * period;
                skipped += static_cast<uint32_t>(n);
                pace();
                continue;
            }
        }
        // The remaining tick, action or deadline comes the normal way, so a tick arriving here is
        // taken as an interrupt.
        advance_to(std::min({due, tick, g->deadline}));
    }
}

} // extern "C"
