// The simulated CPU: exceptions with priorities, nesting and masks, the preemption points of
// the image, the core instructions, and the execution contexts of the kernel's tasks.
#include <algorithm>
#include <cstdio>
#include <vector>
#include <cstdlib>

#include "sim_state.h"
#include "vesk_core_regs.h"
#include "vesk_cpu.h"
#include "vesk_sim_port.h"

namespace vesk::sim {

void may_take() {
    for(uint64_t word : g->pending_bits) {
        if(word != 0) {
            look_for_exceptions();
            return;
        }
    }
}

void set_pending(uint32_t n, bool value) {
    if(g->exc[n].pending == value) return;
    // Only a new pending exception can be taken; one fewer changes nothing that was not.
    if(value) look_for_exceptions();
    g->exc[n].pending = value;
    if(value) {
        g->pending_bits[n / 64] |= uint64_t{1} << (n % 64);
    } else {
        g->pending_bits[n / 64] &= ~(uint64_t{1} << (n % 64));
    }
}

void set_active(uint32_t n, bool value) {
    g->exc[n].active = value;
    if(value) {
        g->active_bits[n / 64] |= uint64_t{1} << (n % 64);
    } else {
        g->active_bits[n / 64] &= ~(uint64_t{1} << (n % 64));
    }
}

uint32_t priority_of(uint32_t n) {
    if(n == VESK_EXCEPTION_NMI) return 0; // fixed priorities above every configurable one
    if(n == VESK_EXCEPTION_HARDFAULT) return 0;
    return 0x100u | g->exc[n].priority;
}

// Lower is more urgent; thread mode is 0x200.
uint32_t execution_priority() {
    uint32_t p = 0x200;
    for(uint32_t word = 0; word < g->active_bits.size(); ++word) {
        for(uint64_t bits = g->active_bits[word]; bits != 0; bits &= bits - 1) {
            p = std::min(p, priority_of(word * 64 + static_cast<uint32_t>(__builtin_ctzll(bits))));
        }
    }
    if(g->basepri != 0) p = std::min(p, 0x100u | g->basepri);
    if(g->primask != 0) p = std::min(p, 0x100u);
    return p;
}

uint32_t select_pending() {
    uint32_t best = 0, best_priority = 0;
    bool looked = false;
    for(uint32_t word = 0; word < g->pending_bits.size(); ++word) {
        // Exceptions 0 and 1 (none, reset) are never taken.
        uint64_t bits = g->pending_bits[word] & (word == 0 ? ~uint64_t{3} : ~uint64_t{0});
        for(; bits != 0; bits &= bits - 1) {
            const uint32_t n = word * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
            if(n >= VESK_EXCEPTION_FIRST_IRQ && !g->exc[n].enabled) continue;
            if(!looked) {
                best_priority = execution_priority();
                looked = true;
            }
            const uint32_t p = priority_of(n);
            if(p < best_priority) {
                best = n;
                best_priority = p;
            }
        }
    }
    return best;
}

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
    halt_cpu();
}

void yield_to_host(VeskSimStop reason);

// Takes every pending exception that may preempt, nesting as the core does.
void take_pending() {
    while(!g->halted && !g->reset_requested) {
        if(!g->exc_dirty) return;
        uint32_t n = select_pending();
        if(n == 0) {
            g->exc_dirty = false;
            return;
        }
        set_pending(n, false);
        set_active(n, true);
        uint32_t previous = g->current;
        g->current = n;
        ++g->exceptions_taken;
        g->poll_reads = 0;
        g->spin_start = kNever; // a handler ran: whatever the CPU waited for may have come
        run_handler(n);
        // PendSV may have continued on another task's context; whoever returns here leaves
        // the handler of its own switch.
        set_active(n, false);
        g->current = previous;
        may_take();
        if(g->halted) yield_to_host(VeskSimStopHalted);
    }
    if(g->reset_requested) yield_to_host(VeskSimStopReset);
}

bool condition_holds() {
    if(g->condition == nullptr) return false;
    HostCode host;
    return g->condition(g->condition_context);
}

// Hands the CPU to the host when a stop reason holds; true when it did (the host may have
// raised interrupts meanwhile, so the caller looks again).
bool check_stops() {
    if(g->halted) {
        yield_to_host(VeskSimStopHalted);
    } else if(g->reset_requested) {
        yield_to_host(VeskSimStopReset);
    } else if(condition_holds()) {
        yield_to_host(VeskSimStopCondition);
    } else if(g->now >= g->deadline) {
        yield_to_host(VeskSimStopDeadline);
    } else {
        return false;
    }
    return true;
}

void preempt_slow(uint64_t t) {
    if(fiber_current() == fiber_host()) {
        advance_to(t);
        return;
    }
    if(t >= g->next_event || t >= g->deadline) {
        advance_to(std::min(t, std::max(g->deadline, g->now)));
    } else {
        g->now = t;
    }
    do {
        take_pending();
    } while(check_stops());
    g->quiet_until = g->exc_dirty || g->condition != nullptr || g->halted || g->reset_requested
                         ? 0
                         : std::min(g->next_event, g->deadline);
}

void halt_cpu() {
    g->halted = true;
    attention();
}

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

void reset_cpu() {
    for(auto& e : g->exc) {
        VeskSimHandler h = e.host_handler;
        void* c = e.host_context;
        e = Exception{};
        e.host_handler = h;
        e.host_context = c;
    }
    g->current = 0;
    g->pending_bits = {};
    g->active_bits = {};
    look_for_exceptions();
    recheck_events();
    g->spin_start = kNever;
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
    g->cfsr = g->hfsr = g->mmfar = g->bfar = 0;
    g->halted = false;
    g->jump = VeskSimJump{};
    g->reset_requested = false;
    g->poll_reads = 0;
    g->regs = VeskSimRegisters{};
}

namespace {

// A task's host stack: its declared size times kStackFactor for the host's larger frames
// (64-bit registers, no frame packing; far larger under the sanitizers), plus room for what
// runs on top of the task on the host: the simulator's preemption points, the model behind
// a register access, and the interrupt handlers taken there (the host has no separate main
// stack for them). Past that lies the guard page: the task overflowed its stack.
#ifdef VESK_SIM_ASAN
constexpr size_t kStackFactor = 16;
constexpr size_t kStackAllowance = 128u << 10;
#else
constexpr size_t kStackFactor = 4;
constexpr size_t kStackAllowance = 32u << 10;
#endif

struct Context {
    Fiber* fiber;
    void (*entry)(void*);
    void* arg;
    size_t record; // index into g->stacks
};

// Every context not yet released, so that the next boot frees those whose image is gone.
std::vector<Context*>& live_contexts() {
    static auto* list = new std::vector<Context*>;
    return *list;
}

void context_main(void* p) {
    auto* c = static_cast<Context*>(p);
    // A context that begins from the PendSV handler's switch leaves that handler first.
    if(g->current == VESK_EXCEPTION_PENDSV) {
        set_active(VESK_EXCEPTION_PENDSV, false);
        g->current = 0;
        may_take();
    }
    take_pending();
    c->entry(c->arg);
    std::fprintf(stderr, "vesk_sim: a task's entry returned\n");
    std::abort();
}

void name_context(Context* c, const char* name) {
    StackRecord& r = g->stacks[c->record];
    if(r.name.empty() && name != nullptr) r.name = name;
}

} // namespace

void contexts_release_all() {
    for(Context* c : live_contexts()) delete c;
    live_contexts().clear();
}

const StackRecord* stack_record_of(Fiber* fiber) {
    for(const StackRecord& r : g->stacks) {
        if(r.fiber == fiber) return &r;
    }
    return nullptr;
}

void take_fault(uint32_t n) {
    static constexpr uint32_t kEnableBit[] = {
        0, 0, 0, 0, VESK_SCB_SHCSR_MEMFAULTENA, VESK_SCB_SHCSR_BUSFAULTENA, VESK_SCB_SHCSR_USGFAULTENA};
    if(g->exc[VESK_EXCEPTION_HARDFAULT].active || g->exc[VESK_EXCEPTION_NMI].active) {
        std::fprintf(stderr, "vesk_sim: fault inside the HardFault or NMI handler (lockup); the CPU halts\n");
        halt_cpu();
    } else if((g->shcsr & kEnableBit[n]) == 0 || priority_of(n) >= execution_priority()) {
        // A fault that is switched off or masked (PRIMASK, a more urgent handler) escalates.
        g->hfsr |= VESK_SCB_HFSR_FORCED;
        n = VESK_EXCEPTION_HARDFAULT;
    }
    if(!g->halted) {
        set_active(n, true);
        g->current = n;
        ++g->exceptions_taken;
        run_handler(n);
        if(!g->halted) {
            std::fprintf(stderr, "vesk_sim: the handler of fault exception %u returned; the CPU halts\n", n);
            halt_cpu();
        }
    }
    for(;;) yield_to_host(VeskSimStopHalted);
}

void boot_main(void*) {
    take_pending();
    g->boot_entry(g->boot_context);
    // The reset entry returned: nothing runs any more.
    halt_cpu();
    yield_to_host(VeskSimStopHalted);
}

} // namespace vesk::sim

using namespace vesk::sim;

extern "C" {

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
    may_take();
}
void vesk_sim_irq_set_priority(uint32_t irqn, uint8_t priority) {
    if(irqn < VESK_SIM_IRQ_COUNT) g->exc[16 + irqn].priority = static_cast<uint8_t>(priority << 4);
    may_take();
}

void vesk_sim_exception_raise(uint32_t exception) {
    if(exception >= 2 && exception < kExceptionCount) set_pending(exception, true);
}
uint8_t vesk_sim_exception_priority(uint32_t exception) {
    return exception < kExceptionCount ? static_cast<uint8_t>(g->exc[exception].priority >> 4) : 0;
}
void vesk_sim_exception_set_priority(uint32_t exception, uint8_t priority) {
    if(exception < kExceptionCount) g->exc[exception].priority = static_cast<uint8_t>(priority << 4);
    may_take();
}

void vesk_sim_cpu_set_vectors(const VeskSimVector* table, uint32_t count) {
    g->vectors.assign(table, table + count);
}
void vesk_sim_cpu_set_handler(uint32_t exception, VeskSimHandler handler, void* context) {
    if(exception >= kExceptionCount) return;
    g->exc[exception].host_handler = handler;
    g->exc[exception].host_context = context;
}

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
void vesk_sim_cpu_registers(VeskSimRegisters* out) {
    *out = g->regs;
}

// ---- core registers and instructions ----

// Mask changes take a little time, so that even a loop of critical sections moves the
// clock; lowering a mask is a preemption point.
void __disable_irq(void) {
    g->primask = 1;
    advance_to(g->now + kMaskCycles);
}
void __enable_irq(void) {
    g->primask = 0;
    may_take();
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
void __set_BASEPRI(uint32_t value) {
    uint32_t old = g->basepri;
    g->basepri = value & 0xF0u;
    if(g->basepri == 0 || (old != 0 && g->basepri > old)) {
        // Lowered: a pending exception may get in now.
        may_take();
        preempt(kMaskCycles);
    } else {
        advance_to(g->now + kMaskCycles);
    }
}
uint32_t __get_IPSR(void) {
    return g->current;
}
void __DSB(void) {}
void __ISB(void) {
    preempt(0);
}
void __DMB(void) {}
void __NOP(void) {
    preempt(1);
}

void vesk_cpu_breakpoint(void) {
    halt_cpu();
    yield_to_host(VeskSimStopHalted);
}

void vesk_cpu_jump(uint32_t stack_top, uint32_t entry) {
    // No other image exists on the host: the jump is recorded and the boot ends here.
    g->jump = VeskSimJump{true, stack_top, entry, g->vtor};
    fprintf(stderr, "vesk_sim: the image jumped to 0x%08x (stack 0x%08x); the CPU stops\n", entry, stack_top);
    vesk_cpu_breakpoint();
    for(;;) {}
}

VeskSimJump vesk_sim_cpu_jump(void) {
    return g->jump;
}

void __WFI(void) {
    if(g->primask != 0) {
        // Interrupts masked for good: the crash path's last loop. The CPU stops here.
        vesk_cpu_breakpoint();
        return;
    }
    uint64_t taken = g->exceptions_taken;
    g->spin_start = kNever;
    for(;;) {
        take_pending();
        if(g->exceptions_taken != taken) return;
        uint64_t next = std::min(next_action_due(), systick_running() ? g->systick_next : kNever);
        if(next == kNever && g->deadline == kNever) {
            yield_to_host(VeskSimStopQuiescent);
            continue;
        }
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
    g->regs.xpsr = 0x01000000u | g->current;
}

// ---- the kernel port's side ----

VeskSimContext* vesk_sim_context_create(void (*entry)(void*), void* arg, const void* stack_base, uint32_t stack_bytes) {
    auto* c = new Context{nullptr, entry, arg, g->stacks.size()};
    live_contexts().push_back(c);
    const size_t limit = static_cast<size_t>(stack_bytes) * kStackFactor;
    c->fiber = fiber_create(context_main, c, limit + kStackAllowance, true);
    g->stacks.push_back(StackRecord{"", reinterpret_cast<uintptr_t>(stack_base), stack_bytes, limit, 0, c->fiber});
    return reinterpret_cast<VeskSimContext*>(c);
}

void vesk_sim_context_release(VeskSimContext* context) {
    auto* c = reinterpret_cast<Context*>(context);
    if(c == nullptr) return;
    StackRecord& r = g->stacks[c->record];
    r.peak = fiber_stack_peak(c->fiber);
    r.fiber = nullptr;
    fiber_release(c->fiber);
    std::erase(live_contexts(), c);
    delete c;
}

void vesk_sim_context_switch(VeskSimContext* to, const char* name) {
    auto* c = reinterpret_cast<Context*>(to);
    name_context(c, name);
    g->cpu_fiber = c->fiber;
    fiber_switch(c->fiber);
}

void vesk_sim_context_start(VeskSimContext* first, const char* name) {
    auto* c = reinterpret_cast<Context*>(first);
    name_context(c, name);
    Fiber* main_fiber = fiber_current();
    g->cpu_fiber = c->fiber;
    fiber_release_later(main_fiber);
    fiber_switch(c->fiber);
}

size_t vesk_sim_stack_usage(VeskSimStackUse* out, size_t max) {
    // One line per task name: the largest peak of all its runs.
    std::vector<VeskSimStackUse> lines;
    for(StackRecord& r : g->stacks) {
        if(r.fiber != nullptr) r.peak = std::max(r.peak, fiber_stack_peak(r.fiber));
        auto same = std::find_if(lines.begin(), lines.end(), [&](const VeskSimStackUse& u) {
            return r.name == u.name && u.declared_bytes == r.declared;
        });
        if(same == lines.end()) {
            lines.push_back(VeskSimStackUse{r.name.c_str(), r.declared, static_cast<uint32_t>(r.peak),
                                            static_cast<uint32_t>(r.limit)});
        } else {
            same->peak_bytes = std::max(same->peak_bytes, static_cast<uint32_t>(r.peak));
        }
    }
    for(size_t i = 0; i < lines.size() && i < max; ++i) out[i] = lines[i];
    return lines.size();
}

uint32_t vesk_sim_sleep_ticks(uint32_t max_ticks) {
    if(g->stop_on_idle) yield_to_host(VeskSimStopIdle);
    g->spin_start = kNever;
    uint64_t taken = g->exceptions_taken;
    uint32_t skipped = 0;
    const bool forever = max_ticks == UINT32_MAX;
    for(;;) {
        take_pending();
        if(g->exceptions_taken != taken) return skipped;
        // Before the host gets control the kernel must have counted the skipped ticks.
        bool stop_due = g->now >= g->deadline || g->halted || g->reset_requested || condition_holds();
        if(stop_due && skipped > 0) return skipped;
        if(check_stops()) continue;
        uint64_t due = next_action_due();
        uint64_t tick = systick_running() ? g->systick_next : kNever;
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
            uint64_t before_bound = bound == kNever ? UINT64_MAX : (bound - tick - 1) / period + 1;
            uint64_t allowed = forever ? UINT32_MAX - 1u - skipped : static_cast<uint64_t>(max_ticks - 1 - skipped);
            uint64_t n = std::min(before_bound, allowed);
            if(n > 0) {
                g->now = tick + (n - 1) * period;
                g->systick_next = tick + n * period;
                recheck_events();
                skipped += static_cast<uint32_t>(n);
                pace();
                continue;
            }
        }
        advance_to(std::min({due, tick, g->deadline}));
    }
}

} // extern "C"
