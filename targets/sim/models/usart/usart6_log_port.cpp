// The log port's serial transmitter (USART6): the registers the image's driver uses, an
// eight-byte transmit FIFO and a shift register that empties it one frame time per byte
// at the programmed rate (start bit, 8 data bits, stop bit). Each byte reaches the log
// port as it is written, so a report written just before a halt is never cut short; the
// FIFO level alone paces the writer as the wire would.

#include <cstdint>
#include <deque>

#include "vesk_sim.h"

namespace {

constexpr uint32_t kBase = 0x40006400u;
constexpr uint32_t kSize = 0x400u;

enum : uint32_t {
    kCr1 = 0x00,
    kCr2 = 0x04,
    kCr3 = 0x08,
    kBrr = 0x0C,
    kIsr = 0x1C,
    kIcr = 0x20,
    kRdr = 0x24,
    kTdr = 0x28,
    kPresc = 0x2C,
};

constexpr uint32_t kCr1Ue = 1u << 0;
constexpr uint32_t kCr1Te = 1u << 3;
constexpr uint32_t kIsrTc = 1u << 6;
constexpr uint32_t kIsrTxfnf = 1u << 7;
constexpr uint32_t kIsrTeack = 1u << 21;
constexpr uint32_t kIcrTccf = 1u << 6;
constexpr size_t kFifoDepth = 8;
constexpr uint32_t kBitsPerFrame = 10;

struct Usart {
    uint32_t cr1 = 0, cr2 = 0, cr3 = 0, brr = 0, presc = 0;
    bool tc = true;
    bool shifting = false;
    std::deque<uint8_t> fifo;
};

Usart usart;

bool transmitter_on() {
    return (usart.cr1 & (kCr1Ue | kCr1Te)) == (kCr1Ue | kCr1Te);
}

void frame_done(void* context);

void start_next_frame() {
    usart.shifting = true;
    // The kernel clock of the port is the core clock: one bit lasts BRR clock cycles.
    vesk_sim_schedule_cycles(uint64_t{kBitsPerFrame} * (usart.brr ? usart.brr : 1), frame_done, nullptr);
}

void frame_done(void*) {
    usart.fifo.pop_front();
    if(usart.fifo.empty()) {
        usart.shifting = false;
        usart.tc = true;
    } else {
        start_next_frame();
    }
}

uint32_t read(void*, uint32_t offset, unsigned) {
    switch(offset) {
    case kCr1:
        return usart.cr1;
    case kCr2:
        return usart.cr2;
    case kCr3:
        return usart.cr3;
    case kBrr:
        return usart.brr;
    case kPresc:
        return usart.presc;
    case kIsr: {
        uint32_t isr = 0;
        if(usart.fifo.size() < kFifoDepth) isr |= kIsrTxfnf;
        if(usart.tc) isr |= kIsrTc;
        if(transmitter_on()) isr |= kIsrTeack;
        return isr;
    }
    default:
        return 0;
    }
}

void write(void*, uint32_t offset, uint32_t value, unsigned) {
    switch(offset) {
    case kCr1:
        usart.cr1 = value;
        break;
    case kCr2:
        usart.cr2 = value;
        break;
    case kCr3:
        usart.cr3 = value;
        break;
    case kBrr:
        usart.brr = value & 0xFFFFu;
        break;
    case kPresc:
        usart.presc = value & 0xFu;
        break;
    case kIcr:
        if(value & kIcrTccf) usart.tc = false;
        break;
    case kTdr:
        if(!transmitter_on() || usart.fifo.size() >= kFifoDepth) break;
        vesk_sim_log_port_put(static_cast<uint8_t>(value));
        usart.fifo.push_back(static_cast<uint8_t>(value));
        usart.tc = false;
        if(!usart.shifting) start_next_frame();
        break;
    default:
        break;
    }
}

void reset(void*) {
    usart = Usart{};
}

void attach() {
    usart = Usart{};
    vesk_sim_bus_map("USART6", kBase, kSize, read, write, nullptr);
    vesk_sim_on_reset(reset, nullptr);
}

} // namespace

VESK_SIM_MODEL(usart, attach)
