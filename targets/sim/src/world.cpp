// Worlds and the run loop that hands the CPU between host and image: creating a world with
// every model attached, booting, running to a stop reason, resets and the log port.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim_state.h"

namespace vesk::sim {

State* g = new State;

std::map<std::string, VeskSimModelAttach>& model_registry() {
    static auto* registry = new std::map<std::string, VeskSimModelAttach>;
    return *registry;
}

namespace {
// The fault stack is entered from the signal handler only, never switched to.
void fault_fiber_main(void*) {
    std::abort();
}
} // namespace

} // namespace vesk::sim

using namespace vesk::sim;

extern "C" {

void vesk_sim_on_reset(VeskSimResetHook hook, void* context) {
    g->reset_hooks.emplace_back(hook, context);
}
void vesk_sim_request_reset(void) {
    g->reset_requested = true;
    attention();
    if(fiber_current() != fiber_host()) yield_to_host(VeskSimStopReset);
}
uint32_t vesk_sim_reset_count(void) {
    return g->resets;
}

void vesk_sim_log_port_put(uint8_t byte) {
    g->log.push_back(static_cast<char>(byte));
    if(g->sink != nullptr) g->sink(g->sink_context, byte);
}
void vesk_sim_log_port_set_sink(VeskSimByteSink sink, void* context) {
    g->sink = sink;
    g->sink_context = context;
}
const char* vesk_sim_log_text(size_t* length) {
    if(length != nullptr) *length = g->log.size();
    return g->log.c_str();
}
void vesk_sim_log_clear(void) {
    g->log.clear();
}

namespace {
bool wire_records = true;
}

void vesk_sim_set_wire_records(bool on) {
    wire_records = on;
}
bool vesk_sim_wire_records(void) {
    return wire_records;
}

void vesk_sim_register_model(const char* name, VeskSimModelAttach attach) {
    model_registry()[name] = attach;
}

// ---- running ----

void vesk_sim_world_create(void) {
    fiber_release_all();
    contexts_release_all();
    images_start_fresh();
    VeskSimByteSink sink = g->sink;
    void* sink_context = g->sink_context;
    delete g;
    g = new State;
    g->sink = sink;
    g->sink_context = sink_context;
    faults_install();
    stress_world_start();
    map_core_peripherals();
    for(auto& [name, attach] : model_registry()) attach();
}

void vesk_sim_boot(void (*entry)(void*), void* context) {
    if(fiber_current() != fiber_host()) {
        std::fprintf(stderr, "vesk_sim: boot must come from the host\n");
        std::abort();
    }
    // The tasks of the previous boot are gone; their stack figures stay for the report.
    for(StackRecord& r : g->stacks) {
        if(r.fiber != nullptr) r.peak = std::max(r.peak, fiber_stack_peak(r.fiber));
        r.fiber = nullptr;
    }
    fiber_release_all();
    contexts_release_all();
    reset_cpu();
    if(g->booted) {
        // A reset: pending model actions are dropped and the models put their registers back.
        ++g->resets;
        g->actions = {};
        for(auto& [hook, ctx] : g->reset_hooks) hook(ctx);
    }
    g->boot_entry = entry;
    g->boot_context = context;
    g->booted = true;
    g->cpu_fiber = fiber_create(boot_main, nullptr);
    g->fault_fiber = fiber_create(fault_fiber_main, nullptr);
}

VeskSimStop vesk_sim_run(uint64_t deadline_cycles, bool stop_on_idle, VeskSimCondition condition, void* context) {
    if(g->pacing > 0) {
        g->pace_virtual_start = g->now;
        g->pace_wall_start = wall_seconds();
    }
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
    if(g->now >= deadline_cycles) return VeskSimStopDeadline;
    g->deadline = deadline_cycles;
    attention();
    g->stop_on_idle = stop_on_idle;
    g->condition = condition;
    g->condition_context = context;
    fiber_switch(g->cpu_fiber);
    g->condition = nullptr;
    g->deadline = kNever;
    attention();
    g->stop_on_idle = false;
    return g->stop;
}

void vesk_sim_set_pacing(double factor) {
    g->pacing = factor;
}
bool vesk_sim_booted(void) {
    return g->booted && !g->halted;
}

} // extern "C"
