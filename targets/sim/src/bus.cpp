// The peripheral bus: address ranges of the models, and the register accesses of the image
// that reach them (each one a preemption point).
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim_state.h"
#include "vesk_core_regs.h"
#include "vesk_mmio.h"

namespace vesk::sim {

uint16_t* chunk_table_map() {
    void* map = mmap(nullptr, kBusChunks * sizeof(uint16_t), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if(map == MAP_FAILED) {
        std::perror("vesk_sim: bus table");
        std::abort();
    }
    return static_cast<uint16_t*>(map);
}

void ChunkTableUnmap::operator()(uint16_t* p) const {
    munmap(p, kBusChunks * sizeof(uint16_t));
}

namespace {

// The region behind an address: the table's entry, checked against the region's exact bounds
// (the table works in whole words).
inline const BusEntry* find_entry(uint32_t address) {
    // A driver's loop works one peripheral's registers over and over. A region that a later one
    // covers in part is looked up in the table every time.
    if(const BusEntry& last = g->bus_entries[g->bus_last_slot]; last.alone && address - last.base < last.size) {
        return &last;
    }
    uint16_t slot = g->bus_chunks[address >> 16];
    if(slot & kSplit) slot = g->bus_blocks[slot & ~kSplit][(address >> 8) & 0xFFu];
    if(slot & kSplit) slot = g->bus_words[slot & ~kSplit][(address >> 2) & 0x3Fu];
    if(slot == 0) return nullptr;
    const BusEntry& e = g->bus_entries[slot];
    if(address - e.base >= e.size) return nullptr;
    g->bus_last_slot = slot;
    return &e;
}

// Entry `index` of a split table (kSplit | table) of `tables`.
template <typename Tables>
uint16_t& entry_of(Tables& tables, uint16_t split, size_t index) {
    return tables[split & ~kSplit][index];
}

// Splits `entry` into a table of `tables` that starts with the entry's region everywhere.
template <typename Tables>
void split(uint16_t& entry, Tables& tables) {
    if(entry & kSplit) return;
    typename Tables::value_type table;
    table.fill(entry);
    entry = static_cast<uint16_t>(kSplit | tables.size());
    tables.push_back(table);
}

// Points every word of [base, base + size) at `slot` (0 clears), a chunk, a block or a word at
// a time.
void fill(uint32_t base, uint32_t size, uint16_t slot) {
    g->bus_last_slot = 0; // the table changes under it
    uint64_t at = base & ~3u;
    const uint64_t end = static_cast<uint64_t>(base) + size;
    while(at < end) {
        uint16_t& chunk = g->bus_chunks[at >> 16];
        if((at & 0xFFFF) == 0 && end - at >= 0x10000) {
            chunk = slot; // tables it had are left unused
            at += 0x10000;
            continue;
        }
        split(chunk, g->bus_blocks);
        uint16_t& block = entry_of(g->bus_blocks, chunk, (at >> 8) & 0xFF);
        if((at & 0xFF) == 0 && end - at >= 0x100) {
            block = slot;
            at += 0x100;
            continue;
        }
        split(block, g->bus_words);
        entry_of(g->bus_words, block, (at >> 2) & 0x3F) = slot;
        at += 4;
    }
}

// The value of a register as the model behind it has it.
inline uint32_t model_read(State& s, uint32_t address, unsigned size) {
    s.read_steady = false;
    s.read_stable_until = kNever;
    const BusEntry* e = find_entry(address);
    if(e == nullptr) {
        ++s.unmapped;
        return 0;
    }
    if(e->read == nullptr) return 0;
    HostCode host;
    return e->read(e->context, address - e->base, size);
}

// A run of cycle-counter reads with nothing else between is a busy wait on time: each read
// then costs an eighth of the wait so far (the wait ends at most 12.5 % late), never past the
// next event, so a long delay takes a few dozen reads. A register poll with such reads between
// is a wait with a deadline (see below).
[[gnu::noinline]] uint32_t cycle_counter_read(unsigned size) {
    State& s = *g;
    uint64_t cost = kCycleCounterCycles;
    if(s.spin_start == kNever || fiber_current() == fiber_host()) {
        s.spin_start = s.now;
    } else {
        cost = std::max(kCycleCounterCycles, (s.now - s.spin_start) / 8);
        if(s.next_event > s.now) cost = std::min(cost, std::max(kCycleCounterCycles, s.next_event - s.now));
    }
    preempt(cost);
    s.poll_timed = true;
    // Read straight from the clock: a busy wait reads it tens of thousands of times a run.
    return byte_lane(cycle_counter(), VESK_DWT_CYCCNT, size);
}

// The same register read again with the same value: the CPU is polling, and nothing can
// change before the next scheduled action or tick; time jumps there. A value that may change
// with time alone gets a run of reads first, so that a change a model works out lazily is seen
// close to when it happens; so does a wait that reads the cycle counter (a deadline the jump
// must not overshoot by much). A model that knows when the value changes bounds the jump
// itself: the second read goes there (a read that was no poll loses at most that wait).
[[gnu::noinline]] void polled_again(State& s) {
    const int reads = s.poll_timed                    ? kPollReadsBeforeJump
                      : s.read_stable_until != kNever ? 1
                      : s.read_steady                 ? kSteadyPollReadsBeforeJump
                                                      : kPollReadsBeforeJump;
    if(++s.poll_reads < reads) return;
    s.poll_reads = 0;
    const uint64_t next =
        std::min({s.read_stable_until, next_action_due(), systick_running() ? s.systick_next : kNever});
    if(next != kNever && next > s.now) preempt(next - s.now);
}

uint32_t bus_read(uint32_t address, unsigned size) {
    if(address == VESK_DWT_CYCCNT) return cycle_counter_read(size);
    State& s = *g;
    s.spin_start = kNever;
    preempt(kAccessCycles);
    const uint32_t value = model_read(s, address, size);
    if(fiber_current() == fiber_host()) return value;
    if(address == s.last_read_address && value == s.last_read_value) {
        polled_again(s);
    } else {
        s.poll_reads = 0;
        s.poll_timed = false;
        s.last_read_address = address;
        s.last_read_value = value;
    }
    return value;
}

void bus_write(uint32_t address, uint32_t value, unsigned size) {
    // A write may change what any register reads: the next read starts a new run.
    g->poll_reads = 0;
    g->last_read_address = 0;
    g->spin_start = kNever;
    const BusEntry* e = find_entry(address);
    if(e == nullptr) {
        ++g->unmapped;
    } else if(e->write != nullptr) {
        HostCode host;
        e->write(e->context, address - e->base, value, size);
    }
    preempt(kAccessCycles);
}

} // namespace

} // namespace vesk::sim

using namespace vesk::sim;

extern "C" {

void vesk_sim_bus_map(const char* name, uint32_t base, uint32_t size, VeskSimBusRead read, VeskSimBusWrite write,
                      void* context) {
    vesk_sim_bus_unmap(base);
    if(g->bus_entries.size() > kBusRegionsMax || g->bus_blocks.size() >= kBusRegionsMax ||
       g->bus_words.size() >= kBusRegionsMax) {
        std::fprintf(stderr, "vesk_sim: too many bus mappings in one world\n");
        std::abort();
    }
    const auto slot = static_cast<uint16_t>(g->bus_entries.size());
    // The new region takes every word it touches; a region it shares a word with loses them.
    const uint64_t first_word = base & ~3u, end_word = (uint64_t{base} + size + 3) & ~uint64_t{3};
    for(const Region& r : g->regions) {
        const uint64_t r_first = r.base & ~3u, r_end = (uint64_t{r.base} + r.size + 3) & ~uint64_t{3};
        if(r_first < end_word && r_end > first_word) g->bus_entries[r.slot].alone = false;
    }
    g->bus_entries.push_back(BusEntry{base, size, read, write, context, true});
    g->regions.push_back(Region{name != nullptr ? name : "", base, size, read, write, context, slot});
    fill(base, size, slot);
}
void vesk_sim_bus_unmap(uint32_t base) {
    for(size_t i = 0; i < g->regions.size();) {
        if(g->regions[i].base != base) {
            ++i;
            continue;
        }
        const Region gone = g->regions[i];
        g->regions.erase(g->regions.begin() + static_cast<std::ptrdiff_t>(i));
        g->bus_entries[gone.slot] = BusEntry{};
        // Whatever else covers that range shows through again, later mappings on top.
        fill(gone.base, gone.size, 0);
        for(const Region& r : g->regions) {
            const uint64_t r_end = static_cast<uint64_t>(r.base) + r.size, gone_end = uint64_t{gone.base} + gone.size;
            if(r.base < gone_end && r_end > gone.base) {
                const uint32_t from = std::max(r.base, gone.base);
                fill(from, static_cast<uint32_t>(std::min(r_end, gone_end) - from), r.slot);
            }
        }
    }
}
uint64_t vesk_sim_bus_unmapped_accesses(void) {
    return g->unmapped;
}
void vesk_sim_bus_read_steady(void) {
    g->read_steady = true;
}
void vesk_sim_bus_read_stable_until(uint64_t cycle) {
    g->read_stable_until = cycle;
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
void vesk_mmio_modify32(uint32_t address, uint32_t clear_mask, uint32_t set_mask) {
    vesk_mmio_write32(address, (vesk_mmio_read32(address) & ~clear_mask) | set_mask);
}

} // extern "C"
