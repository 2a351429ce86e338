// TIM5 and TIM8: registers, a counter computed from virtual time (prescaler and auto-reload
// with their shadow registers, loaded by an update event), lazy status flags for the update
// and compare events, and an interrupt that schedules an event only while it is enabled.
// TIM5's update events are the GPDMA's trigger 46 when its master mode selects them.

#include <algorithm>
#include <array>
#include <cstdint>

#include "../../../device/vesk_hal/clock/vesk_hal_rcc_regs.h"
#include "../../../device/vesk_hal/dma/vesk_hal_gpdma_regs.h"
#include "../../../device/vesk_hal/front_display/vesk_hal_tim_regs.h"
#include "../gpio/register_lanes.hpp"
#include "vesk_sim.h"
#include "vesk_sim_gpdma.h"
#include "vesk_sim_rcc.h"
#include "vesk_sim_tim.h"

namespace {

// Models two timers whose counter is never stepped: each keeps a base (a count at a core cycle)
// and works out the count, update events and compare events from virtual time when asked. Register
// writes first bring the status flags up to the present with sync_flags, then change the timing,
// then re-evaluate the interrupt line and reschedule the single pending action. The scheduled
// event applies a waiting preload at the update and schedules the next one; only a timer with an
// interrupt number schedules at all. Changes that shift TIM5's update count are bracketed by GPDMA
// syncs, so the DMA sees trigger events under the old timing and then the new one.
constexpr uint64_t kNever = UINT64_MAX;
constexpr uint32_t kChannels = 4;

struct Info {
    const char* name;
    uint32_t base;
    int32_t irqn; // -1: no interrupt modelled
    uint32_t enable_offset;
    uint32_t reset_offset;
    uint32_t bit;
    uint32_t arr_reset;
};

// `bit` is the timer's bit in both RCC registers; `arr_reset` gives TIM5 a 32-bit and TIM8 a
// 16-bit auto-reload at reset.
constexpr Info kInfo[VeskSimTimCount] = {
    {"TIM5", VESK_TIM5_BASE, VESK_TIM5_IRQN, VESK_RCC_APB1ENR1, VESK_RCC_APB1RSTR1, 3, 0xFFFFFFFFu},
    {"TIM8", VESK_TIM8_BASE, -1, VESK_RCC_APB2ENR, VESK_RCC_APB2RSTR, 13, 0xFFFFu},
};

struct Registers {
    uint32_t cr1 = 0, cr2 = 0, smcr = 0, dier = 0, flags = 0, ccmr1 = 0, ccmr2 = 0, ccer = 0;
    uint32_t psc = 0, arr = 0, rcr = 0, bdtr = 0;
    std::array<uint32_t, kChannels> ccr{};
    // What the counter runs with: loaded from psc and arr by an update event (arr directly
    // while it is not preloaded).
    uint32_t psc_shadow = 0, arr_shadow = 0;
    // The counter: `base_count` counts at `base_cycles`, one more every psc_shadow + 1 cycles.
    bool counting = false;
    uint64_t base_cycles = 0;
    uint64_t base_count = 0;
    uint64_t updates_before = 0; // update events before the base
    uint64_t flags_cycles = 0;   // flags hold the events up to here
    bool reload_pending = false; // psc or a preloaded arr waits for the next update
    // Trigger output events: the update events counted while the master mode selects them.
    uint64_t trgo_offset = 0;
    // The trigger count held while the master mode selects something else; clear carries it over a
    // reset.
    uint64_t trgo_frozen = 0;
    VeskSimActionId action = 0;
};

struct Timer {
    uint32_t index = 0;
    Registers regs;
    uint32_t resets_seen = 0;
};

std::array<Timer, VeskSimTimCount> timers;

const Info& info(const Timer& t) {
    return kInfo[t.index];
}

uint64_t now() {
    return vesk_sim_now_cycles();
}

// Counts in one counter period: arr_shadow 999 gives 1000.
uint64_t period_counts(const Registers& r) {
    return uint64_t{r.arr_shadow} + 1;
}

uint64_t count_cycles(const Registers& r) {
    return uint64_t{r.psc_shadow} + 1;
}

// Counts since the base, the base's own count included.
uint64_t position(const Registers& r, uint64_t cycles) {
    // A stopped counter stays at its base; a time before the base also reads as the base.
    if(!r.counting || cycles < r.base_cycles) return r.base_count;
    return r.base_count + (cycles - r.base_cycles) / count_cycles(r);
}

uint64_t updates_until(const Registers& r, uint64_t cycles) {
    // Each multiple of the period reached since the base is one wrap to 0, added to the updates
    // counted before the base.
    return r.updates_before + (r.counting ? position(r, cycles) / period_counts(r) : 0);
}

// When the counter reaches `count` (counted from the base), in core cycles.
uint64_t cycles_at(const Registers& r, uint64_t count) {
    // Only meaningful for count >= base_count.
    return r.base_cycles + (count - r.base_count) * count_cycles(r);
}

// The first count after `after` (a position) at which the counter shows `value`.
uint64_t next_position_of(const Registers& r, uint64_t after, uint64_t value) {
    const uint64_t period = period_counts(r);
    // The period is 1000, after is 2500 and value is 300: 2000 + 300 = 2300 is not past 2500, so
    // the result is 3300. With value 0 and after 3000 the result is 4000, strictly later.
    uint64_t candidate = after - after % period + value;
    if(candidate <= after) candidate += period;
    return candidate;
}

// Events of one kind between two positions (exclusive, inclusive).
uint64_t occurrences(const Registers& r, uint64_t from, uint64_t to, uint64_t value) {
    // A value of at least the period never shows on the counter. With from 2500, to 4800 and value
    // 300: first is 3300, so 1 + 1500 / 1000 = 2 events.
    if(value >= period_counts(r) || to <= from) return 0;
    const uint64_t first = next_position_of(r, from, value);
    return first > to ? 0 : 1 + (to - first) / period_counts(r);
}

bool trgo_on_update(const Registers& r) {
    return (r.cr2 & VESK_TIM_CR2_MMS) == VESK_TIM_CR2_MMS_UPDATE;
}

bool running(const Timer& t) {
    return vesk_sim_rcc_peripheral_running(info(t).enable_offset, info(t).reset_offset, info(t).bit);
}

void notify_triggers() {
    vesk_sim_gpdma_sync();
}

// The status flags take the update and compare events up to now.
void sync_flags(Timer& t) {
    Registers& r = t.regs;
    const uint64_t cycles = now();
    if(r.counting && cycles > r.flags_cycles) {
        // Events before the base were already taken when the base was set, because each rebase
        // follows a sync_flags.
        const uint64_t from = position(r, std::max(r.flags_cycles, r.base_cycles));
        const uint64_t to = position(r, cycles);
        // UIF is set when the interval crosses a wrap: with a period of 1000, from 950 to 1020
        // gives 0 against 1.
        if(to / period_counts(r) > from / period_counts(r)) r.flags |= VESK_TIM_SR_UIF;
        for(uint32_t c = 1; c <= kChannels; c++) {
            if(occurrences(r, from, to, r.ccr[c - 1]) > 0) r.flags |= vesk_tim_sr_ccif(c);
        }
    }
    // Advanced even while stopped, so a stopped stretch never produces events later.
    r.flags_cycles = cycles;
}

void schedule(Timer& t);

void update_irq(Timer& t) {
    if(info(t).irqn < 0) return;
    const auto irqn = static_cast<uint32_t>(info(t).irqn);
    // The line stays raised while any enabled flag is set, so clearing SR or DIER lowers it.
    if(t.regs.flags & t.regs.dier & VESK_TIM_SR_FLAGS) {
        vesk_sim_irq_raise(irqn);
    } else {
        vesk_sim_irq_clear(irqn);
    }
}

// A new base at the current time: the counter at `count`, the shadows loaded when `load`.
void rebase(Registers& r, uint64_t count, bool load, bool update_event) {
    const uint64_t cycles = now();
    // Updates under the old timing are folded into updates_before; a UG adds its own one.
    r.updates_before = updates_until(r, cycles) + (update_event ? 1 : 0);
    r.base_cycles = cycles;
    r.base_count = count;
    if(load) {
        r.psc_shadow = r.psc;
        r.arr_shadow = r.arr;
        r.reload_pending = false;
    }
}

void event(void* context);

void schedule(Timer& t) {
    Registers& r = t.regs;
    // At most one action per timer is outstanding; each call replaces it.
    if(r.action != 0) vesk_sim_cancel(r.action);
    r.action = 0;
    if(!r.counting) return;
    const uint64_t cycles = now();
    const uint64_t at = position(r, cycles);
    uint64_t next = kNever;
    // A waiting reload happens at the next update, wanted or not.
    const bool wants_update = (r.dier & VESK_TIM_SR_UIF) || r.reload_pending;
    if(wants_update) next = std::min(next, next_position_of(r, at, 0));
    for(uint32_t c = 1; c <= kChannels; c++) {
        // A compare value at or past the period never matches, so it schedules nothing.
        if((r.dier & vesk_tim_sr_ccif(c)) && r.ccr[c - 1] < period_counts(r)) {
            next = std::min(next, next_position_of(r, at, r.ccr[c - 1]));
        }
    }
    // TIM8 has no interrupt, so it never schedules; its flags appear only when SR is read.
    if(next == kNever || info(t).irqn < 0) return;
    const uint64_t due = cycles_at(r, next);
    r.action =
        vesk_sim_schedule_cycles(due > cycles ? due - cycles : 0, event, reinterpret_cast<void*>(uintptr_t{t.index}));
}

void event(void* context) {
    Timer& t = timers[reinterpret_cast<uintptr_t>(context)];
    Registers& r = t.regs;
    r.action = 0;
    // With the clock stopped the event is dropped and nothing is rescheduled until the next
    // register write.
    if(!running(t)) return;
    sync_flags(t);
    // The preload applies only when the event lands on a wrap, not on a compare match. The update
    // at this position is already counted by updates_until, so rebase adds none.
    if(r.reload_pending && position(r, now()) % period_counts(r) == 0) {
        notify_triggers();
        rebase(r, 0, true, false);
        notify_triggers();
    }
    update_irq(t);
    schedule(t);
}

// The trigger output's events so far: they keep counting from there after a reset.
uint64_t trgo_events(const Registers& r) {
    return trgo_on_update(r) ? updates_until(r, now()) - r.trgo_offset : r.trgo_frozen;
}

void clear(Timer& t) {
    if(t.regs.action != 0) vesk_sim_cancel(t.regs.action);
    const uint64_t events = trgo_events(t.regs);
    // Everything returns to zero except the trigger count, which is frozen at its value so the
    // GPDMA's count does not go back, and ARR with its shadow at the reset value.
    t.regs = Registers{};
    t.regs.trgo_frozen = events;
    t.regs.arr = t.regs.arr_shadow = info(t).arr_reset;
    if(info(t).irqn >= 0) vesk_sim_irq_clear(static_cast<uint32_t>(info(t).irqn));
}

void sync_reset(Timer& t) {
    const uint32_t resets = vesk_sim_rcc_reset_count(info(t).reset_offset, info(t).bit);
    // A reset through RCC is noticed here, on the timer's next bus access, by comparing reset
    // counts.
    if(resets == t.resets_seen) return;
    t.resets_seen = resets;
    notify_triggers();
    clear(t);
    notify_triggers();
}

uint32_t counter(const Registers& r) {
    return static_cast<uint32_t>(position(r, now()) % period_counts(r));
}

uint32_t read_register(Timer& t, uint32_t offset) {
    Registers& r = t.regs;
    switch(offset) {
    case VESK_TIM_CR1:
        return r.cr1;
    case VESK_TIM_CR2:
        return r.cr2;
    case VESK_TIM_SMCR:
        return r.smcr;
    case VESK_TIM_DIER:
        return r.dier;
    case VESK_TIM_SR:
        // SR is brought up to date before it is returned, so reading it has an effect.
        sync_flags(t);
        return r.flags;
    case VESK_TIM_CCMR1:
        return r.ccmr1;
    case VESK_TIM_CCMR2:
        return r.ccmr2;
    case VESK_TIM_CCER:
        return r.ccer;
    case VESK_TIM_CNT:
        return counter(r);
    case VESK_TIM_PSC:
        return r.psc;
    case VESK_TIM_ARR:
        return r.arr;
    case VESK_TIM_RCR:
        return r.rcr;
    case VESK_TIM_BDTR:
        return r.bdtr;
    default:
        // CCR1 to CCR4 are consecutive words.
        if(offset >= vesk_tim_ccr(1) && offset <= vesk_tim_ccr(kChannels)) {
            return r.ccr[(offset - vesk_tim_ccr(1)) / 4];
        }
        return 0;
    }
}

void write_cr1(Timer& t, uint32_t value) {
    Registers& r = t.regs;
    const bool was = r.counting;
    const bool on = value & VESK_TIM_CR1_CEN;
    r.cr1 = value;
    if(on == was) return;
    notify_triggers();
    sync_flags(t);
    if(on) {
        // Starting keeps the stopped counter's value within the period and restarts time from now;
        // flags_cycles = now stops the stopped stretch from counting events.
        r.base_count = r.base_count % period_counts(r);
        r.counting = true;
        r.base_cycles = now();
        r.flags_cycles = now();
    } else {
        // Stopping freezes the update count and the counter value in the base.
        r.updates_before = updates_until(r, now());
        r.base_count = counter(r);
        r.counting = false;
    }
    notify_triggers();
}

void write_register(Timer& t, uint32_t offset, uint32_t value) {
    Registers& r = t.regs;
    switch(offset) {
    case VESK_TIM_CR1:
        write_cr1(t, value);
        break;
    case VESK_TIM_CR2: {
        notify_triggers();
        const uint64_t updates = updates_until(r, now());
        const bool was = trgo_on_update(r);
        r.cr2 = value;
        // Example: with 10 updates and offset 2, leaving update mode freezes 8; re-entering at 15
        // updates sets offset 7, so the count resumes at 8.
        if(was && !trgo_on_update(r)) r.trgo_frozen = updates - r.trgo_offset;
        if(!was && trgo_on_update(r)) r.trgo_offset = updates - r.trgo_frozen;
        notify_triggers();
        break;
    }
    case VESK_TIM_SMCR:
        r.smcr = value;
        break;
    case VESK_TIM_DIER:
        sync_flags(t);
        r.dier = value;
        break;
    case VESK_TIM_SR:
        // Flags clear where a 0 is written.
        sync_flags(t);
        // Bits written 1 keep their flag.
        r.flags &= value;
        break;
    case VESK_TIM_EGR:
        if(value & VESK_TIM_EGR_UG) {
            notify_triggers();
            sync_flags(t);
            // UG loads both shadows, restarts from 0, counts one update and sets UIF.
            rebase(r, 0, true, true);
            r.flags |= VESK_TIM_SR_UIF;
            notify_triggers();
        }
        break;
    case VESK_TIM_CCMR1:
        r.ccmr1 = value;
        break;
    case VESK_TIM_CCMR2:
        r.ccmr2 = value;
        break;
    case VESK_TIM_CCER:
        r.ccer = value;
        break;
    case VESK_TIM_CNT:
        notify_triggers();
        sync_flags(t);
        // A CNT write restarts the base at the written count and leaves the shadows as they are.
        rebase(r, value, false, false);
        notify_triggers();
        break;
    case VESK_TIM_PSC:
    case VESK_TIM_ARR:
        sync_flags(t);
        (offset == VESK_TIM_PSC ? r.psc : r.arr) = value;
        // Without ARPE the new ARR acts at once from the current counter value; PSC and a
        // preloaded ARR wait for the next update.
        if(offset == VESK_TIM_ARR && !(r.cr1 & VESK_TIM_CR1_ARPE)) {
            notify_triggers();
            r.updates_before = updates_until(r, now());
            r.base_count = counter(r);
            r.base_cycles = now();
            r.arr_shadow = value;
            notify_triggers();
        } else {
            r.reload_pending = true;
        }
        break;
    case VESK_TIM_RCR:
        r.rcr = value;
        break;
    case VESK_TIM_BDTR:
        r.bdtr = value;
        break;
    default:
        if(offset >= vesk_tim_ccr(1) && offset <= vesk_tim_ccr(kChannels)) {
            sync_flags(t);
            r.ccr[(offset - vesk_tim_ccr(1)) / 4] = value;
        }
        break;
    }
    // After each write, whichever register it hit.
    update_irq(t);
    schedule(t);
}

uint32_t read(void* context, uint32_t offset, unsigned size) {
    Timer& t = *static_cast<Timer*>(context);
    // Without its clock the timer reads as 0 and ignores writes.
    if(!running(t)) return 0;
    sync_reset(t);
    return vesk::sim::lane_read(read_register(t, offset & ~3u), offset, size);
}

void write(void* context, uint32_t offset, uint32_t value, unsigned size) {
    Timer& t = *static_cast<Timer*>(context);
    if(!running(t)) return;
    sync_reset(t);
    const uint32_t aligned = offset & ~3u;
    // Partial writes merge into the current word; for SR that word holds the up-to-date flags, so
    // untouched lanes clear nothing.
    write_register(t, aligned, vesk::sim::lane_merge(read_register(t, aligned), offset, value, size));
}

// TIM5's trigger output, as the GPDMA's trigger 46.
uint64_t trgo_count(void*, uint64_t cycles) {
    // Times past now are clamped, since later updates are not yet settled.
    const Registers& r = timers[VeskSimTim5].regs;
    if(!trgo_on_update(r)) return r.trgo_frozen;
    return updates_until(r, std::min(cycles, now())) - r.trgo_offset;
}

uint64_t trgo_time(void*, uint64_t event) {
    const Registers& r = timers[VeskSimTim5].regs;
    // Trigger event n is update n + trgo_offset of the whole count.
    const uint64_t update = event + r.trgo_offset;
    if(!trgo_on_update(r)) return kNever;
    // An event before the counter's last new start is no later than that start.
    if(update <= r.updates_before) return r.base_cycles;
    if(!r.counting) return kNever;
    // Example: with updates_before 5, update 7 and period 1000, the update falls 2000 counts past
    // the base.
    return cycles_at(r, (update - r.updates_before) * period_counts(r));
}

void reset(void*) {
    for(Timer& t : timers) {
        // The action id is dropped before clear, so clear does not pass it to vesk_sim_cancel.
        t.regs.action = 0;
        clear(t);
        t.resets_seen = vesk_sim_rcc_reset_count(info(t).reset_offset, info(t).bit);
    }
}

void attach() {
    for(uint32_t i = 0; i < VeskSimTimCount; i++) {
        timers[i] = Timer{};
        timers[i].index = i;
        clear(timers[i]);
        // Resets counted before now are taken as seen, so sync_reset does not replay them.
        timers[i].resets_seen = vesk_sim_rcc_reset_count(kInfo[i].reset_offset, kInfo[i].bit);
        vesk_sim_bus_map(kInfo[i].name, kInfo[i].base, VESK_TIM_SIZE, read, write, &timers[i]);
    }
    // Static, so the pointer given to the GPDMA stays valid.
    static const VeskSimGpdmaTrigger trgo = {nullptr, trgo_count, trgo_time};
    vesk_sim_gpdma_add_trigger(VESK_GPDMA_TRIGGER_TIM5_TRGO, &trgo);
    vesk_sim_on_reset(reset, nullptr);
}

} // namespace

extern "C" {

uint32_t vesk_sim_tim_register(VeskSimTim tim, uint32_t offset) {
    if(tim >= VeskSimTimCount) return 0;
    // Uses the same path as the bus, so an SR read here also syncs flags; the clock is not
    // checked.
    return read_register(timers[tim], offset & ~3u);
}

bool vesk_sim_tim_counting(VeskSimTim tim) {
    return tim < VeskSimTimCount && running(timers[tim]) && timers[tim].regs.counting;
}

uint64_t vesk_sim_tim_period_ns(VeskSimTim tim) {
    if(tim >= VeskSimTimCount) return 0;
    const Registers& r = timers[tim].regs;
    // Integer nanoseconds, truncated: 1000 counts of 1 cycle at 100 MHz give 10000 ns.
    return period_counts(r) * count_cycles(r) * 1000000000ull / vesk_sim_core_clock_hz();
}

uint64_t vesk_sim_tim_updates(VeskSimTim tim, uint64_t time_ns) {
    if(tim >= VeskSimTimCount) return 0;
    // Updates from the current base's timing, taken to the given time.
    return updates_until(timers[tim].regs, vesk_sim_ns_to_cycles(time_ns));
}

} // extern "C"

VESK_SIM_MODEL(tim, attach)
