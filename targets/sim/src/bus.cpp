// The peripheral bus: address ranges of the models, and the register accesses of the image
// that reach them (each one a preemption point).
#include <algorithm>

#include "sim_state.h"
#include "vesk_core_regs.h"
#include "vesk_mmio.h"

namespace vesk::sim {

namespace {

Region* find_region(uint32_t address) {
    auto it = std::upper_bound(g->regions.begin(), g->regions.end(), address,
                               [](uint32_t a, const Region& r) { return a < r.base; });
    if(it == g->regions.begin()) return nullptr;
    --it;
    if(address - it->base >= it->size) return nullptr;
    return &*it;
}

uint32_t bus_read(uint32_t address, unsigned size) {
    bool cycle_counter = address == VESK_DWT_CYCCNT;
    preempt(cycle_counter ? kCycleCounterCycles : kAccessCycles);
    Region* r = find_region(address);
    uint32_t value = 0;
    if(r == nullptr) {
        ++g->unmapped;
    } else if(r->read != nullptr) {
        HostCode host;
        value = r->read(r->context, address - r->base, size);
    }
    if(!cycle_counter && fiber_current() != fiber_host()) {
        // The same register read again and again with the same value: the CPU is polling,
        // and nothing can change before the next scheduled action or tick; time jumps there.
        if(address == g->last_read_address && value == g->last_read_value) {
            if(++g->poll_reads >= kPollReadsBeforeJump) {
                g->poll_reads = 0;
                uint64_t next = std::min(next_action_due(), systick_running() ? g->systick_next : kNever);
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

void bus_write(uint32_t address, uint32_t value, unsigned size) {
    g->poll_reads = 0;
    Region* r = find_region(address);
    if(r == nullptr) {
        ++g->unmapped;
    } else if(r->write != nullptr) {
        HostCode host;
        r->write(r->context, address - r->base, value, size);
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
    Region r{name != nullptr ? name : "", base, size, read, write, context};
    g->regions.insert(std::upper_bound(g->regions.begin(), g->regions.end(), base,
                                       [](uint32_t a, const Region& x) { return a < x.base; }),
                      r);
}
void vesk_sim_bus_unmap(uint32_t base) {
    std::erase_if(g->regions, [base](const Region& r) { return r.base == base; });
}
uint64_t vesk_sim_bus_unmapped_accesses(void) {
    return g->unmapped;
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
