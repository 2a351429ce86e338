// Virtual time: the queue of scheduled model actions, advancing the clock through them and
// the SysTick expiries, and wall-clock pacing for interactive runs.
#include <time.h>

#include <algorithm>

#include "sim_state.h"

namespace vesk::sim {

uint64_t next_action_due() {
    while(!g->actions.empty()) {
        if(g->actions.top().fn != nullptr) return g->actions.top().due;
        g->actions.pop(); // cancelled
    }
    return kNever;
}

double wall_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void pace_to_wall() {
    double virtual_s = static_cast<double>(g->now - g->pace_virtual_start) / g->clock_hz;
    double ahead = virtual_s / g->pacing - (wall_seconds() - g->pace_wall_start);
    if(ahead > 0.001) {
        timespec ts{static_cast<time_t>(ahead), static_cast<long>((ahead - static_cast<time_t>(ahead)) * 1e9)};
        nanosleep(&ts, nullptr);
    }
}

// Moves virtual time to t, running the actions and SysTick expiries on the way.
void advance_to(uint64_t t) {
    // Short steps (a masked section, a register access) mostly end before anything is due.
    while(t >= g->next_event) {
        uint64_t due = next_action_due();
        uint64_t tick = systick_running() ? g->systick_next : kNever;
        uint64_t next = std::min(due, tick);
        g->next_event = next;
        if(next > t) break;
        g->now = std::max(g->now, next);
        g->poll_reads = 0;
        if(tick <= due) {
            systick_fire();
        } else {
            Action a = g->actions.top();
            g->actions.pop();
            HostCode host;
            a.fn(a.context);
        }
    }
    g->now = std::max(g->now, t);
    pace();
}

} // namespace vesk::sim

using namespace vesk::sim;

extern "C" {

uint64_t vesk_sim_now_cycles(void) {
    return g->now;
}
uint64_t vesk_sim_cycles_to_ns(uint64_t cycles) {
    const CycleTime& c = g->cycle_time;
    if(cycles < UINT64_MAX / c.ns_per) {
        const uint64_t scaled = cycles * c.ns_per;
        return c.shift >= 0 ? scaled >> c.shift : scaled / c.cycles_per;
    }
    return static_cast<uint64_t>(static_cast<unsigned __int128>(cycles) * 1000000000u / g->clock_hz);
}
uint64_t vesk_sim_now_ns(void) {
    return vesk_sim_cycles_to_ns(g->now);
}
uint32_t vesk_sim_core_clock_hz(void) {
    return g->clock_hz;
}
void vesk_sim_set_core_clock_hz(uint32_t hz) {
    if(hz == 0) return; // no clock to count time by
    g->clock_hz = hz;
    g->cycle_time = cycle_time_of(hz);
}
uint64_t vesk_sim_ns_to_cycles(uint64_t ns) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * g->clock_hz / 1000000000u);
}

VeskSimActionId vesk_sim_schedule_cycles(uint64_t delay_cycles, VeskSimAction action, void* context) {
    uint64_t id = g->next_action_id++;
    g->actions.push(Action{g->now + delay_cycles, id, action, context});
    g->next_event = std::min(g->next_event, g->now + delay_cycles);
    g->quiet_until = std::min(g->quiet_until, g->next_event);
    return id;
}
VeskSimActionId vesk_sim_schedule_ns(uint64_t delay_ns, VeskSimAction action, void* context) {
    return vesk_sim_schedule_cycles(vesk_sim_ns_to_cycles(delay_ns), action, context);
}
bool vesk_sim_cancel(VeskSimActionId id) {
    // Only ids still queued can be cancelled; a scan keeps this simple (queues are short).
    return g->actions.cancel(id);
}

} // extern "C"
