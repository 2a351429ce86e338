// GPDMA1: every channel's registers, the reset that puts a channel back, suspension of a
// running channel (SUSPF), the event flags with their clear register and the channel
// interrupts as a level, the masked interrupt status; and transfers from memory into the
// data registers of peripherals (see vesk_sim_gpdma.h), paced by the peripheral or by a
// trigger input, with linked-list reloads.

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "../../../device/vesk_hal/clock/vesk_hal_rcc_regs.h"
#include "../../../device/vesk_hal/dma/vesk_hal_gpdma_regs.h"
#include "../gpio/register_lanes.hpp"
#include "vesk_sim.h"
#include "vesk_sim_gpdma.h"
#include "vesk_sim_rcc.h"
#include "../rcc/clock_gate.hpp"

namespace {

constexpr uint32_t kChannelWords = 0x80u / 4;
constexpr uint32_t kIrqn[VESK_GPDMA_CHANNELS] = {29, 30, 31, 32, 33, 34, 35, 36, 80, 81, 82, 83, 84, 85, 86, 87};

constexpr uint64_t kNever = UINT64_MAX;
constexpr uint32_t kTriggers = 64;

// A transfer under way on a channel.
struct Transfer {
    bool active = false;
    bool waiting = false;     // for its peripheral to take DMA data
    bool triggered = false;   // one burst per trigger event
    uint64_t events_seen = 0; // trigger events already served
    uint32_t block_size = 0;  // bytes of the current block when it began
    uint64_t block_bytes = 0; // a block handed to a port whole, moving until `action`
    VeskSimActionId action = 0;
    std::array<uint32_t, 6> last_reload{}; // the registers the last linked-list reload gave
    bool steady = false;                   // two reloads in a row gave the same registers
};

struct Channel {
    std::array<uint32_t, kChannelWords> regs{};
    uint32_t resets = 0;
    Transfer transfer;
};

struct Port {
    uint32_t address;
    VeskSimGpdmaPort port;
};

struct Window {
    uint8_t* memory;
    size_t size;
};

struct Model {
    std::array<uint32_t, 0x50u / 4> global{};
    std::array<Channel, VESK_GPDMA_CHANNELS> channels{};
    std::vector<Port> ports;
    std::array<VeskSimGpdmaTrigger, kTriggers> triggers{};
    // Buffers of the image by the names the GPDMA is given for them.
    std::map<uint32_t, Window> windows;
};

Model model;
vesk::sim::ClockGate gate(VESK_RCC_AHB1ENR, VESK_RCC_AHB1RSTR, 0);

uint32_t& reg(uint32_t channel, uint32_t offset) {
    return model.channels[channel].regs[offset / 4];
}

void stop_transfer(uint32_t channel) {
    Transfer& t = model.channels[channel].transfer;
    if(t.action != 0) vesk_sim_cancel(t.action);
    t = Transfer{};
}

void clear_channel(uint32_t channel) {
    stop_transfer(channel);
    const uint32_t resets = model.channels[channel].resets;
    model.channels[channel] = Channel{};
    model.channels[channel].resets = resets;
    reg(channel, VESK_GPDMA_CSR) = VESK_GPDMA_CSR_IDLEF;
}

void update_irq(uint32_t channel) {
    const bool raised = reg(channel, VESK_GPDMA_CSR) & reg(channel, VESK_GPDMA_CCR) & VESK_GPDMA_CCR_IE_ALL;
    raised ? vesk_sim_irq_raise(kIrqn[channel]) : vesk_sim_irq_clear(kIrqn[channel]);
}

void reset_all(void*) {
    model.global.fill(0);
    for(uint32_t c = 0; c < VESK_GPDMA_CHANNELS; c++) {
        clear_channel(c);
        vesk_sim_irq_clear(kIrqn[c]);
    }
    gate.forget_resets();
}

bool running() {
    if(!gate.running()) return false;
    if(gate.reset_asserted()) reset_all(nullptr);
    return true;
}

// ---- transfers ----

uint64_t cycles_to_ns(uint64_t cycles) {
    return (cycles * 1000000000ull + vesk_sim_core_clock_hz() - 1) / vesk_sim_core_clock_hz();
}

uint8_t* memory_at(uint32_t address, size_t size) {
    auto it = model.windows.upper_bound(address);
    if(it == model.windows.begin()) return nullptr;
    --it;
    const uint64_t offset = uint64_t{address} - it->first;
    if(offset + size > it->second.size) return nullptr;
    return it->second.memory + offset;
}

const VeskSimGpdmaPort* port_at(uint32_t address) {
    for(const Port& p : model.ports) {
        if(p.address == address) return &p.port;
    }
    return nullptr;
}

const VeskSimGpdmaTrigger* trigger_of(uint32_t channel) {
    const uint32_t ctr2 = reg(channel, VESK_GPDMA_CTR2);
    if((ctr2 & VESK_GPDMA_CTR2_TRIGPOL) == 0) return nullptr;
    const uint32_t number = (ctr2 & VESK_GPDMA_CTR2_TRIGSEL) >> VESK_GPDMA_CTR2_TRIGSEL_SHIFT;
    return model.triggers[number].count != nullptr ? &model.triggers[number] : nullptr;
}

// The peripheral a channel writes to, when it asks this channel for data.
const VeskSimGpdmaPort* requesting_port(uint32_t channel) {
    const uint32_t ctr2 = reg(channel, VESK_GPDMA_CTR2);
    if(ctr2 & VESK_GPDMA_CTR2_SWREQ) return nullptr;
    const VeskSimGpdmaPort* port = port_at(reg(channel, VESK_GPDMA_CDAR));
    if(port == nullptr || !(ctr2 & VESK_GPDMA_CTR2_DREQ)) return nullptr;
    return port->request == (ctr2 & VESK_GPDMA_CTR2_REQSEL) ? port : nullptr;
}

uint32_t block_remaining(uint32_t channel) {
    return reg(channel, VESK_GPDMA_CBR1) & VESK_GPDMA_CBR1_BNDT;
}

void finish(uint32_t channel) {
    stop_transfer(channel);
    reg(channel, VESK_GPDMA_CCR) &= ~VESK_GPDMA_CCR_EN;
    reg(channel, VESK_GPDMA_CSR) |= VESK_GPDMA_CSR_IDLEF;
}

void fail(uint32_t channel, uint32_t flag) {
    finish(channel);
    reg(channel, VESK_GPDMA_CSR) |= flag;
}

bool has_next_node(uint32_t channel) {
    return (reg(channel, VESK_GPDMA_CLLR) & (VESK_GPDMA_CLLR_UPDATE_ALL | VESK_GPDMA_CLLR_LA)) != 0;
}

// Loads the channel's registers from the linked-list node CLLR names. False when the node is
// out of reach (link update error) or gives an empty block; the transfer then ends.
bool load_node(uint32_t channel) {
    Transfer& t = model.channels[channel].transfer;
    static constexpr std::array<std::pair<uint32_t, uint32_t>, 6> kNode = {{
        {VESK_GPDMA_CLLR_UT1, VESK_GPDMA_CTR1},
        {VESK_GPDMA_CLLR_UT2, VESK_GPDMA_CTR2},
        {VESK_GPDMA_CLLR_UB1, VESK_GPDMA_CBR1},
        {VESK_GPDMA_CLLR_USA, VESK_GPDMA_CSAR},
        {VESK_GPDMA_CLLR_UDA, VESK_GPDMA_CDAR},
        {VESK_GPDMA_CLLR_ULL, VESK_GPDMA_CLLR},
    }};
    const uint32_t cllr = reg(channel, VESK_GPDMA_CLLR);
    uint32_t address = (reg(channel, VESK_GPDMA_CLBAR) & VESK_GPDMA_CLBAR_LBA) | (cllr & VESK_GPDMA_CLLR_LA);
    std::array<uint32_t, 6> loaded{};
    for(size_t i = 0; i < kNode.size(); i++) {
        if(!(cllr & kNode[i].first)) continue;
        const uint8_t* word = memory_at(address, 4);
        if(word == nullptr) {
            fail(channel, VESK_GPDMA_CSR_ULEF);
            return false;
        }
        std::memcpy(&loaded[i], word, 4);
        reg(channel, kNode[i].second) = loaded[i];
        address += 4;
    }
    t.steady = loaded == t.last_reload;
    t.last_reload = loaded;
    t.block_size = block_remaining(channel);
    if(!(cllr & VESK_GPDMA_CLLR_ULL)) reg(channel, VESK_GPDMA_CLLR) = 0;
    if(block_remaining(channel) == 0) {
        finish(channel);
        return false;
    }
    return true;
}

// The end of a block: its event, then the next node of the list or the end of the transfer.
// False when the transfer ended.
bool end_block(uint32_t channel) {
    if((reg(channel, VESK_GPDMA_CTR2) & VESK_GPDMA_CTR2_TCEM) == 0) reg(channel, VESK_GPDMA_CSR) |= VESK_GPDMA_CSR_TCF;
    if(!has_next_node(channel)) {
        finish(channel);
        return false;
    }
    return load_node(channel);
}

// One burst (a byte) of a triggered channel, released at `time_ns`.
bool move_burst(uint32_t channel, const VeskSimGpdmaPort* port, uint64_t time_ns) {
    const uint32_t source = reg(channel, VESK_GPDMA_CSAR);
    const uint8_t* byte = memory_at(source, 1);
    if(byte == nullptr) {
        fail(channel, VESK_GPDMA_CSR_DTEF);
        return false;
    }
    // A peripheral that does not take DMA data now loses the byte: nothing waits for it.
    if(port != nullptr) port->write(port->context, byte, 1, time_ns);
    if(reg(channel, VESK_GPDMA_CTR1) & VESK_GPDMA_CTR1_SINC) reg(channel, VESK_GPDMA_CSAR) = source + 1;
    const uint32_t remaining = block_remaining(channel) - 1;
    reg(channel, VESK_GPDMA_CBR1) = (reg(channel, VESK_GPDMA_CBR1) & ~VESK_GPDMA_CBR1_BNDT) | remaining;
    return remaining != 0 || end_block(channel);
}

// A triggered channel takes the events of its trigger up to now.
void catch_up(uint32_t channel) {
    Transfer& t = model.channels[channel].transfer;
    if(!t.active || !t.triggered) return;
    const VeskSimGpdmaTrigger* trigger = trigger_of(channel);
    if(trigger == nullptr) return;
    const uint64_t events = trigger->count(trigger->context, vesk_sim_now_cycles());
    const VeskSimGpdmaPort* port = requesting_port(channel);
    while(t.active && t.events_seen < events) {
        // A steady circular list repeats itself: whole blocks in between are skipped, so a
        // long unobserved run costs at most two blocks.
        const uint64_t block = block_remaining(channel);
        if(t.steady && block == t.block_size && events - t.events_seen > 2 * block) {
            const uint64_t skipped = (events - t.events_seen) / block - 1;
            t.events_seen += skipped * block;
            reg(channel, VESK_GPDMA_CSR) |= VESK_GPDMA_CSR_TCF;
            continue;
        }
        t.events_seen++;
        const uint64_t cycles = trigger->time_of(trigger->context, t.events_seen);
        if(!move_burst(channel, port, cycles_to_ns(cycles))) break;
    }
}

void transfer_event(void* context);
void start_block(uint32_t channel);

// The next event a channel needs: the end of its block when its interrupt wants it.
void schedule(uint32_t channel) {
    Transfer& t = model.channels[channel].transfer;
    if(!t.active || !t.triggered) return;
    if(t.action != 0) vesk_sim_cancel(t.action);
    t.action = 0;
    const uint32_t wanted = reg(channel, VESK_GPDMA_CCR) & (VESK_GPDMA_CSR_TCF | VESK_GPDMA_CSR_HTF);
    const VeskSimGpdmaTrigger* trigger = trigger_of(channel);
    if(wanted == 0 || trigger == nullptr) return;
    const uint64_t due = trigger->time_of(trigger->context, t.events_seen + block_remaining(channel));
    if(due == kNever) return;
    const uint64_t now = vesk_sim_now_cycles();
    t.action = vesk_sim_schedule_cycles(due > now ? due - now : 0, transfer_event,
                                        reinterpret_cast<void*>(uintptr_t{channel}));
}

// A block handed to its peripheral whole: it has been taken.
void block_taken(uint32_t channel) {
    Transfer& t = model.channels[channel].transfer;
    t.action = 0;
    if(reg(channel, VESK_GPDMA_CTR1) & VESK_GPDMA_CTR1_SINC) {
        reg(channel, VESK_GPDMA_CSAR) += static_cast<uint32_t>(t.block_bytes);
    }
    reg(channel, VESK_GPDMA_CBR1) &= ~VESK_GPDMA_CBR1_BNDT;
    t.block_bytes = 0;
    if(end_block(channel)) start_block(channel);
}

void transfer_event(void* context) {
    const auto channel = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
    Transfer& t = model.channels[channel].transfer;
    if(!running() || !t.active) return;
    if(t.triggered) {
        t.action = 0;
        catch_up(channel);
        schedule(channel);
    } else {
        block_taken(channel);
    }
    update_irq(channel);
}

// A channel without a trigger hands its whole block to the peripheral, which takes it at its
// own pace; one that waits for its peripheral tries again at the next sync.
void start_block(uint32_t channel) {
    Transfer& t = model.channels[channel].transfer;
    const VeskSimGpdmaPort* port = requesting_port(channel);
    const uint32_t bytes = block_remaining(channel);
    t.waiting = true;
    if(port == nullptr) return;
    const uint8_t* source = memory_at(reg(channel, VESK_GPDMA_CSAR), bytes);
    if(source == nullptr) {
        fail(channel, VESK_GPDMA_CSR_DTEF);
        return;
    }
    const uint64_t now = vesk_sim_now_ns();
    const uint64_t taken = port->write(port->context, source, bytes, now);
    if(taken == kNever) return;
    t.waiting = false;
    t.block_bytes = bytes;
    t.action = vesk_sim_schedule_ns(taken > now ? taken - now : 0, transfer_event,
                                    reinterpret_cast<void*>(uintptr_t{channel}));
}

void start_transfer(uint32_t channel) {
    Transfer& t = model.channels[channel].transfer;
    t = Transfer{};
    t.active = true;
    t.block_size = block_remaining(channel);
    // A channel started on an empty block takes its first block from the list.
    if(block_remaining(channel) == 0) {
        if(!has_next_node(channel)) {
            fail(channel, VESK_GPDMA_CSR_USEF);
            return;
        }
        if(!load_node(channel)) return;
    }
    const VeskSimGpdmaTrigger* trigger = trigger_of(channel);
    if(trigger != nullptr && (reg(channel, VESK_GPDMA_CTR2) & VESK_GPDMA_CTR2_TRIGM) == VESK_GPDMA_CTR2_TRIGM_BURST) {
        t.triggered = true;
        t.events_seen = trigger->count(trigger->context, vesk_sim_now_cycles());
        schedule(channel);
        return;
    }
    start_block(channel);
}

void sync_all() {
    for(uint32_t c = 0; c < VESK_GPDMA_CHANNELS; c++) {
        Transfer& t = model.channels[c].transfer;
        if(!t.active) continue;
        if(t.triggered) {
            catch_up(c);
            schedule(c);
        } else if(t.waiting) {
            start_block(c);
        }
        update_irq(c);
    }
}

void write_ccr(uint32_t channel, uint32_t value) {
    // A reset stops the channel (its FIFO, its state, EN, SUSP and SUSPF); its settings and
    // other flags stay for the next use.
    if(value & VESK_GPDMA_CCR_RESET) {
        model.channels[channel].resets++;
        stop_transfer(channel);
        reg(channel, VESK_GPDMA_CCR) = value & ~(VESK_GPDMA_CCR_RESET | VESK_GPDMA_CCR_EN | VESK_GPDMA_CCR_SUSP);
        reg(channel, VESK_GPDMA_CSR) = (reg(channel, VESK_GPDMA_CSR) & ~VESK_GPDMA_CSR_SUSPF) | VESK_GPDMA_CSR_IDLEF;
        return;
    }
    catch_up(channel);
    const uint32_t old = reg(channel, VESK_GPDMA_CCR);
    reg(channel, VESK_GPDMA_CCR) = value;
    uint32_t& csr = reg(channel, VESK_GPDMA_CSR);
    if(value & VESK_GPDMA_CCR_EN) {
        csr &= ~VESK_GPDMA_CSR_IDLEF;
        // A suspension takes effect at once: what was moved stays moved.
        if((value & VESK_GPDMA_CCR_SUSP) && !(old & VESK_GPDMA_CCR_SUSP)) {
            stop_transfer(channel);
            csr |= VESK_GPDMA_CSR_SUSPF | VESK_GPDMA_CSR_IDLEF;
        } else if(!(old & VESK_GPDMA_CCR_EN) && !(value & VESK_GPDMA_CCR_SUSP)) {
            start_transfer(channel);
        } else {
            schedule(channel);
        }
    } else {
        stop_transfer(channel);
        csr |= VESK_GPDMA_CSR_IDLEF;
    }
}

uint32_t read(void*, uint32_t offset, unsigned size) {
    if(!running()) return 0;
    uint32_t value = 0;
    if(offset < 0x50u) {
        if(offset / 4 == VESK_GPDMA_MISR / 4) {
            for(uint32_t c = 0; c < VESK_GPDMA_CHANNELS; c++) catch_up(c);
            for(uint32_t c = 0; c < VESK_GPDMA_CHANNELS; c++) {
                if(reg(c, VESK_GPDMA_CSR) & reg(c, VESK_GPDMA_CCR) & VESK_GPDMA_CCR_IE_ALL) value |= 1u << c;
            }
        } else {
            value = model.global[offset / 4];
        }
    } else {
        const uint32_t channel = (offset - 0x50u) / 0x80u;
        if(channel >= VESK_GPDMA_CHANNELS) return 0;
        catch_up(channel);
        update_irq(channel);
        value = reg(channel, (offset - vesk_gpdma_channel(channel)) & ~3u);
    }
    return vesk::sim::lane_read(value, offset, size);
}

void write(void*, uint32_t offset, uint32_t value, unsigned size) {
    if(!running()) return;
    if(offset < 0x50u) {
        model.global[offset / 4] = vesk::sim::lane_merge(model.global[offset / 4], offset, value, size);
        return;
    }
    const uint32_t channel = (offset - 0x50u) / 0x80u;
    if(channel >= VESK_GPDMA_CHANNELS) return;
    const uint32_t local = (offset - vesk_gpdma_channel(channel)) & ~3u;
    // Flags of events already past are set before a write may clear them.
    catch_up(channel);
    const uint32_t merged = vesk::sim::lane_merge(reg(channel, local), offset, value, size);
    switch(local) {
    case VESK_GPDMA_CCR:
        write_ccr(channel, merged);
        break;
    case VESK_GPDMA_CFCR:
        reg(channel, VESK_GPDMA_CSR) &= ~(merged & VESK_GPDMA_CSR_FLAGS);
        break;
    case VESK_GPDMA_CSR:
        break;
    case VESK_GPDMA_CTR3:
    case VESK_GPDMA_CBR2:
        if(channel >= VESK_GPDMA_FIRST_2D_CHANNEL) reg(channel, local) = merged;
        break;
    default:
        reg(channel, local) = merged;
        break;
    }
    update_irq(channel);
}

void attach() {
    model = Model{};
    reset_all(nullptr);
    vesk_sim_bus_map("GPDMA1", VESK_GPDMA1_BASE, VESK_GPDMA_SIZE, read, write, nullptr);
    vesk_sim_on_reset(reset_all, nullptr);
}

} // namespace

extern "C" {

uint32_t vesk_sim_gpdma_register(uint32_t channel, uint32_t offset) {
    if(channel >= VESK_GPDMA_CHANNELS || offset >= 0x80u) return 0;
    catch_up(channel);
    return reg(channel, offset & ~3u);
}

uint32_t vesk_sim_gpdma_channel_resets(uint32_t channel) {
    return channel < VESK_GPDMA_CHANNELS ? model.channels[channel].resets : 0;
}

void vesk_sim_gpdma_raise(uint32_t channel, uint32_t flags) {
    if(channel >= VESK_GPDMA_CHANNELS) return;
    reg(channel, VESK_GPDMA_CSR) |= flags & VESK_GPDMA_CSR_FLAGS;
    update_irq(channel);
}

void vesk_sim_gpdma_add_port(uint32_t address, const VeskSimGpdmaPort* port) {
    model.ports.push_back({address, *port});
}

void vesk_sim_gpdma_add_trigger(uint32_t trigger, const VeskSimGpdmaTrigger* source) {
    if(trigger < kTriggers) model.triggers[trigger] = *source;
}

void vesk_sim_gpdma_sync(void) {
    sync_all();
}

bool vesk_sim_gpdma_block_position(uint32_t channel, uint64_t time_ns, uint32_t* moved) {
    if(channel >= VESK_GPDMA_CHANNELS) return false;
    const Transfer& t = model.channels[channel].transfer;
    const VeskSimGpdmaTrigger* trigger = trigger_of(channel);
    if(!t.active || !t.triggered || trigger == nullptr || t.block_size == 0) return false;
    const uint64_t events = trigger->count(trigger->context, vesk_sim_ns_to_cycles(time_ns));
    const uint64_t pending = events > t.events_seen ? events - t.events_seen : 0;
    *moved = static_cast<uint32_t>((t.block_size - block_remaining(channel) + pending) % t.block_size);
    return true;
}

int32_t vesk_sim_gpdma_channel_to(uint32_t destination) {
    for(uint32_t c = 0; c < VESK_GPDMA_CHANNELS; c++) {
        if(model.channels[c].transfer.active && reg(c, VESK_GPDMA_CDAR) == destination) return static_cast<int32_t>(c);
    }
    return -1;
}

// The name the GPDMA is given for a buffer of the image: on the board the buffer's own
// address; here the low half of the host address, which the model turns back into the buffer.
uint32_t vesk_hal_gpdma_address(const void* buffer, size_t size) {
    const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer));
    // A name that now covers other memory replaces what the windows said before.
    auto it = model.windows.lower_bound(address);
    if(it != model.windows.begin()) --it;
    while(it != model.windows.end() && it->first < uint64_t{address} + size) {
        if(uint64_t{it->first} + it->second.size > address) {
            it = model.windows.erase(it);
        } else {
            ++it;
        }
    }
    model.windows[address] = {static_cast<uint8_t*>(const_cast<void*>(buffer)), size};
    return address;
}

} // extern "C"

VESK_SIM_MODEL(gpdma, attach)
