// The microcontroller's serial ports: the registers the driver uses, eight-byte transmit
// and receive FIFOs, frames that take their time on the wire at the programmed rate
// (prescaler, divider, oversampling, word length, stop bits), the receive and error
// interrupts, and automatic rate detection from the peer's first frame. USART6 is the log
// port: each byte reaches the log as it is written, so a report written just before a halt
// is never cut short; the FIFO level alone paces the writer as the wire would.

#include <array>
#include <cmath>
#include <cstdint>
#include <deque>

#include "../../../device/vesk_hal/vesk_hal_usart_regs.h"
#include "fifo.hpp"
#include "vesk_sim.h"
#include "vesk_sim_usart.h"
#include "wire_record.hpp"

namespace {

constexpr size_t kFifoDepth = 8;
constexpr uint32_t kLogPort = 5;
// A long run's log would otherwise grow the record without bound.
constexpr size_t kSentKept = size_t{1} << 20;

struct PortInfo {
    const char* name;
    uint32_t base;
    uint32_t irqn;
};

constexpr PortInfo kPorts[VESK_SIM_USART_PORTS] = {
    {"USART1", VESK_USART1_BASE, VESK_USART1_IRQN}, {"USART2", VESK_USART2_BASE, VESK_USART2_IRQN},
    {"USART3", VESK_USART3_BASE, VESK_USART3_IRQN}, {"UART4", VESK_UART4_BASE, VESK_UART4_IRQN},
    {"UART5", VESK_UART5_BASE, VESK_UART5_IRQN},    {"USART6", VESK_USART6_BASE, VESK_USART6_IRQN},
};

// What the port's registers and wire hold; a reset puts it back.
struct Registers {
    uint32_t cr1 = 0, cr2 = 0, cr3 = 0, brr = 0, presc = 0;
    uint32_t flags = VESK_USART_ISR_TC; // PE FE NE ORE ABRE ABRF TC
    bool shifting = false;
    uint64_t frame_end = 0;           // virtual time (cycles) the frame on the wire ends
    uint64_t frame_length = 0;        // cycles a frame takes at the settings it started with
    VeskSimActionId frame_action = 0; // catches the wire up while the CPU does not look
    bool detect_pending = false;
    vesk::sim::Fifo<uint8_t, kFifoDepth> tx_fifo;
    vesk::sim::Fifo<uint8_t, kFifoDepth> rx_fifo;
};

// What the far end holds; kept across resets.
// A byte on its way from the peer, due at the end of its frame.
struct Arrival {
    uint8_t byte;
    uint32_t baud_rate;
};

struct Peer {
    uint32_t baud_rate = 0;
    VeskSimUsartListener listener = nullptr;
    void* listener_context = nullptr;
    vesk::sim::WireRecord<VeskSimUsartByte, kSentKept> sent;
    uint64_t send_done_ns = 0;
    std::deque<Arrival> arriving; // in the order their actions are scheduled
};

// How the frames of the current settings reach the peer, worked out once for them.
struct Timing {
    uint32_t brr = 0, presc = 0, over8 = 0, peer_rate = 0, clock_hz = 0; // the settings
    uint32_t rate = 0;
    double bit = 0, peer_bit = 0;
    bool sampled = false; // the peer listens at a rate of its own
    bool exact = false;   // ... close enough that every byte arrives as sent
};

struct Port {
    uint32_t index = 0;
    Registers regs;
    Peer peer;
    Timing timing;
};

std::array<Port, VESK_SIM_USART_PORTS> ports;

bool enabled(const Port& p, uint32_t direction_bit) {
    return (p.regs.cr1 & (VESK_USART_CR1_UE | direction_bit)) == (VESK_USART_CR1_UE | direction_bit);
}

uint32_t prescaler(const Registers& r) {
    return vesk_usart_prescaler_divider[r.presc < 12 ? r.presc : 11];
}

// Kernel clock cycles of one bit, in 1/16 (over 16) or 1/8 (over 8) steps folded in.
double bit_cycles(const Registers& r) {
    if(r.cr1 & VESK_USART_CR1_OVER8) {
        const uint32_t div = (r.brr & 0xFFF0u) | ((r.brr & 0x7u) << 1);
        return prescaler(r) * (div ? div : 1) / 2.0;
    }
    return double(prescaler(r)) * (r.brr ? r.brr : 1);
}

uint32_t baud_rate(const Registers& r) {
    if(r.brr == 0) return 0;
    return static_cast<uint32_t>(std::lround(vesk_sim_core_clock_hz() / bit_cycles(r)));
}

// Frame length in half bits: start, word (parity included), stop.
uint32_t frame_half_bits(const Registers& r) {
    const uint32_t word = (r.cr1 & VESK_USART_CR1_M1) ? 7 : (r.cr1 & VESK_USART_CR1_M0) ? 9 : 8;
    constexpr uint32_t kStopHalves[] = {2, 1, 4, 3};
    return 2 * (1 + word) + kStopHalves[(r.cr2 & VESK_USART_CR2_STOP) >> VESK_USART_CR2_STOP_SHIFT];
}

struct Sampled {
    uint8_t byte;
    bool framing_error;
};

// Rates this close put every sample point inside its own bit (the 8th data bit sets the limits:
// 8 / 8.5 and 9 / 8.5): the byte arrives as sent, as it does on almost every frame.
bool samples_exactly(double sender_bit, double receiver_bit) {
    const double ratio = receiver_bit / sender_bit;
    return ratio >= 0.95 && ratio < 1.05;
}

// The receiver takes the start edge, then samples each bit in the middle of its own bit
// time; the sender's bits last `sender_bit` each (start, 8 data bits LSB first, stop, idle).
Sampled sample(uint8_t byte, double sender_bit, double receiver_bit) {
    if(samples_exactly(sender_bit, receiver_bit)) return {byte, false};
    auto level = [&](double t) {
        const auto index = static_cast<long>(t / sender_bit);
        if(index <= 0) return 0;
        if(index <= 8) return (byte >> (index - 1)) & 1;
        return 1;
    };
    Sampled out{0, false};
    for(int bit = 0; bit < 8; bit++) {
        if(level((bit + 1.5) * receiver_bit)) out.byte |= static_cast<uint8_t>(1u << bit);
    }
    out.framing_error = level(9.5 * receiver_bit) == 0;
    return out;
}

void update_irq(const Port& p) {
    const Registers& r = p.regs;
    bool raise = false;
    // An overrun raises the receive interrupt as well as the error interrupt.
    if((r.cr1 & VESK_USART_CR1_RXFNEIE) && (!r.rx_fifo.empty() || (r.flags & VESK_USART_ISR_ORE))) raise = true;
    if((r.cr1 & VESK_USART_CR1_TXFNFIE) && r.tx_fifo.size() < kFifoDepth) raise = true;
    if((r.cr1 & VESK_USART_CR1_TCIE) && (r.flags & VESK_USART_ISR_TC)) raise = true;
    if((r.cr1 & VESK_USART_CR1_PEIE) && (r.flags & VESK_USART_ISR_PE)) raise = true;
    if((r.cr3 & VESK_USART_CR3_EIE) && (r.flags & (VESK_USART_ISR_FE | VESK_USART_ISR_NE | VESK_USART_ISR_ORE))) {
        raise = true;
    }
    const uint32_t irqn = kPorts[p.index].irqn;
    if(raise) {
        vesk_sim_irq_raise(irqn);
    } else {
        vesk_sim_irq_clear(irqn);
    }
}

uint64_t frame_cycles(const Registers& r) {
    return static_cast<uint64_t>(std::ceil(bit_cycles(r) * frame_half_bits(r) / 2.0));
}

void start_next_frame(Port& p, uint64_t at) {
    p.regs.shifting = true;
    p.regs.frame_length = frame_cycles(p.regs);
    p.regs.frame_end = at + p.regs.frame_length;
}

const Timing& timing_of(Port& p) {
    const Registers& r = p.regs;
    Timing& t = p.timing;
    const uint32_t over8 = r.cr1 & VESK_USART_CR1_OVER8, clock_hz = vesk_sim_core_clock_hz();
    if(t.brr == r.brr && t.presc == r.presc && t.over8 == over8 && t.peer_rate == p.peer.baud_rate &&
       t.clock_hz == clock_hz) {
        return t;
    }
    t = Timing{r.brr, r.presc, over8, p.peer.baud_rate, clock_hz};
    t.rate = baud_rate(r);
    t.bit = bit_cycles(r);
    t.sampled = p.peer.baud_rate != 0 && t.rate != 0;
    t.peer_bit = t.sampled ? double(clock_hz) / p.peer.baud_rate : 0;
    t.exact = !t.sampled || samples_exactly(t.bit, t.peer_bit);
    return t;
}

void catch_up_frames(Port& p, uint64_t now) {
    Registers& r = p.regs;
    // The settings cannot change while the frames that have ended are handed over.
    const Timing& t = timing_of(p);
    while(r.shifting && r.frame_end <= now) {
        const uint64_t end = r.frame_end;
        const uint8_t byte = r.tx_fifo.front();
        r.tx_fifo.pop_front();
        VeskSimUsartByte out{};
        out.sent = byte;
        out.baud_rate = t.rate;
        out.time_ns = vesk_sim_cycles_to_ns(end);
        out.byte = byte;
        if(!t.exact) {
            const Sampled heard = sample(byte, t.bit, t.peer_bit);
            out.byte = heard.byte;
            out.garbled = heard.byte != byte || heard.framing_error;
        }
        p.peer.sent.push(out);
        if(p.peer.listener) p.peer.listener(p.peer.listener_context, p.index, &out);
        if(r.tx_fifo.empty()) {
            r.shifting = false;
            r.flags |= VESK_USART_ISR_TC;
        } else {
            r.frame_end = end + r.frame_length;
        }
    }
}

// Frames end without anyone looking: whatever has ended by now reaches the peer here, frame by
// frame with the time it ended, and the next one starts right behind it. Every access and the
// action catch up first; a CPU waiting for room in the FIFO costs a look per frame.
inline void catch_up(Port& p) {
    if(const uint64_t now = vesk_sim_now_cycles(); p.regs.shifting && p.regs.frame_end <= now) catch_up_frames(p, now);
}

void arm(Port& p);

void wire_action(void* context) {
    Port& p = *static_cast<Port*>(context);
    p.regs.frame_action = 0;
    catch_up(p);
    update_irq(p);
    arm(p);
}

// While frames are on their way an action catches up at the end of the last one queued (the
// peer hears a packet's last byte on time), or at the end of each frame when a transmit
// interrupt may follow the FIFO.
void arm(Port& p) {
    Registers& r = p.regs;
    if(!r.shifting || r.frame_action != 0) return;
    const bool each = r.cr1 & (VESK_USART_CR1_TXFNFIE | VESK_USART_CR1_TCIE);
    const uint64_t due = r.frame_end + (each ? 0 : (r.tx_fifo.size() - 1) * r.frame_length);
    r.frame_action = vesk_sim_schedule_cycles(due - vesk_sim_now_cycles(), wire_action, &p);
}

// The peer's first frame after a detection request sets the divider, when it has the
// pattern the method measures.
void detect_rate(Port& p, uint8_t byte, uint32_t peer_rate) {
    Registers& r = p.regs;
    r.detect_pending = false;
    const uint32_t mode = (r.cr2 & VESK_USART_CR2_ABRMOD) >> VESK_USART_CR2_ABRMOD_SHIFT;
    const bool fits[] = {(byte & 1) != 0, (byte & 3) == 1, byte == 0x7F, byte == 0x55};
    const double divided = double(vesk_sim_core_clock_hz()) / prescaler(r);
    uint32_t brr = 0;
    if(r.cr1 & VESK_USART_CR1_OVER8) {
        const auto div = static_cast<uint32_t>(std::lround(2 * divided / peer_rate));
        brr = (div & 0xFFF0u) | ((div & 0xFu) >> 1);
    } else {
        brr = static_cast<uint32_t>(std::lround(divided / peer_rate));
    }
    if(!fits[mode] || brr < 16 || brr > 0xFFFFu) {
        r.flags |= VESK_USART_ISR_ABRE;
        return;
    }
    r.brr = brr;
    r.flags |= VESK_USART_ISR_ABRF;
}

void arrive(void* context) {
    Port& p = *static_cast<Port*>(context);
    const uint8_t byte = p.peer.arriving.front().byte;
    const uint32_t rate = p.peer.arriving.front().baud_rate;
    p.peer.arriving.pop_front();
    if(!enabled(p, VESK_USART_CR1_RE)) return;
    Registers& r = p.regs;
    if(r.detect_pending && (r.cr2 & VESK_USART_CR2_ABREN)) detect_rate(p, byte, rate);
    const double clock = vesk_sim_core_clock_hz();
    const Sampled s = sample(byte, clock / rate, bit_cycles(r));
    if(s.framing_error) r.flags |= VESK_USART_ISR_FE;
    if(r.rx_fifo.size() >= kFifoDepth) {
        r.flags |= VESK_USART_ISR_ORE;
    } else {
        r.rx_fifo.push_back(s.byte);
    }
    update_irq(p);
}

uint32_t read(void* context, uint32_t offset, unsigned) {
    const Port& p = *static_cast<Port*>(context);
    const Registers& r = p.regs;
    switch(offset) {
    case VESK_USART_CR1:
        return r.cr1;
    case VESK_USART_CR2:
        return r.cr2;
    case VESK_USART_CR3:
        return r.cr3;
    case VESK_USART_BRR:
        return r.brr;
    case VESK_USART_PRESC:
        return r.presc;
    case VESK_USART_ISR: {
        // Transmit flags change when the frame on the wire ends; received bytes arrive in actions.
        if(r.shifting) {
            vesk_sim_bus_read_stable_until(r.frame_end);
        } else {
            vesk_sim_bus_read_steady();
        }
        uint32_t isr = r.flags;
        if(!r.rx_fifo.empty()) isr |= VESK_USART_ISR_RXFNE;
        if(r.tx_fifo.size() < kFifoDepth) isr |= VESK_USART_ISR_TXFNF;
        if(r.tx_fifo.empty()) isr |= VESK_USART_ISR_TXFE;
        if(enabled(p, VESK_USART_CR1_TE)) isr |= VESK_USART_ISR_TEACK;
        if(enabled(p, VESK_USART_CR1_RE)) isr |= VESK_USART_ISR_REACK;
        return isr;
    }
    default:
        return 0;
    }
}

// Reading the receive register takes a byte: a side effect the bus read cannot have, so
// the data register is served here.
uint32_t read_data(Port& p) {
    Registers& r = p.regs;
    if(r.rx_fifo.empty()) return 0;
    const uint8_t byte = r.rx_fifo.front();
    r.rx_fifo.pop_front();
    update_irq(p);
    return byte;
}

uint32_t bus_read(void* context, uint32_t offset, unsigned size) {
    Port& p = *static_cast<Port*>(context);
    catch_up(p);
    arm(p);
    if(offset == VESK_USART_RDR) return read_data(p);
    return read(context, offset, size);
}

// Bits the hardware only takes while the port is off.
constexpr uint32_t kCr1Locked = VESK_USART_CR1_OVER8 | VESK_USART_CR1_M0 | VESK_USART_CR1_M1 | VESK_USART_CR1_PCE |
                                VESK_USART_CR1_PS | VESK_USART_CR1_FIFOEN;

void write(void* context, uint32_t offset, uint32_t value, unsigned) {
    Port& p = *static_cast<Port*>(context);
    catch_up(p);
    Registers& r = p.regs;
    const bool on = r.cr1 & VESK_USART_CR1_UE;
    switch(offset) {
    case VESK_USART_CR1:
        if(on && (value & VESK_USART_CR1_UE)) value = (value & ~kCr1Locked) | (r.cr1 & kCr1Locked);
        if(!(value & VESK_USART_CR1_UE) && on) {
            // Switching the port off cuts the frame on the wire and drops what the FIFOs hold.
            if(r.frame_action != 0) vesk_sim_cancel(r.frame_action);
            r.frame_action = 0;
            r.shifting = false;
            r.flags |= VESK_USART_ISR_TC;
            r.tx_fifo.clear();
            r.rx_fifo.clear();
            r.flags &= ~(VESK_USART_ISR_ABRF | VESK_USART_ISR_ABRE);
            r.detect_pending = false;
        }
        if((value & VESK_USART_CR1_UE) && !on && (r.cr2 & VESK_USART_CR2_ABREN)) r.detect_pending = true;
        r.cr1 = value;
        break;
    case VESK_USART_CR2:
        if(!on) r.cr2 = value;
        break;
    case VESK_USART_CR3:
        r.cr3 = value;
        break;
    case VESK_USART_BRR:
        if(!on) r.brr = value & 0xFFFFu;
        break;
    case VESK_USART_PRESC:
        if(!on) r.presc = value & 0xFu;
        break;
    case VESK_USART_RQR:
        if(value & VESK_USART_RQR_ABRRQ) {
            r.flags &= ~(VESK_USART_ISR_ABRF | VESK_USART_ISR_ABRE);
            r.detect_pending = (r.cr2 & VESK_USART_CR2_ABREN) != 0;
        }
        if(value & VESK_USART_RQR_RXFRQ) r.rx_fifo.clear();
        if(value & VESK_USART_RQR_TXFRQ) {
            // The frame on the wire finishes; the ones waiting behind it are dropped.
            while(r.tx_fifo.size() > (r.shifting ? 1u : 0u)) r.tx_fifo.pop_back();
        }
        break;
    case VESK_USART_ICR:
        r.flags &= ~(value & (VESK_USART_ICR_PECF | VESK_USART_ICR_FECF | VESK_USART_ICR_NECF | VESK_USART_ICR_ORECF |
                              VESK_USART_ICR_TCCF));
        break;
    case VESK_USART_TDR:
        if(!enabled(p, VESK_USART_CR1_TE) || r.tx_fifo.size() >= kFifoDepth) break;
        if(p.index == kLogPort) vesk_sim_log_port_put(static_cast<uint8_t>(value));
        r.tx_fifo.push_back(static_cast<uint8_t>(value));
        r.flags &= ~VESK_USART_ISR_TC;
        if(!r.shifting) start_next_frame(p, vesk_sim_now_cycles());
        break;
    default:
        break;
    }
    arm(p);
    update_irq(p);
}

void reset(void* context) {
    Port& p = *static_cast<Port*>(context);
    p.regs = Registers{};
    p.peer.send_done_ns = 0;
    p.peer.arriving.clear();
}

void attach() {
    for(uint32_t i = 0; i < VESK_SIM_USART_PORTS; i++) {
        ports[i] = Port{};
        ports[i].index = i;
        vesk_sim_bus_map(kPorts[i].name, kPorts[i].base, VESK_USART_REGS_SIZE, bus_read, write, &ports[i]);
        vesk_sim_on_reset(reset, &ports[i]);
    }
}

Port& port(uint32_t index) {
    return ports.at(index);
}

} // namespace

extern "C" {

void vesk_sim_usart_set_peer_baud_rate(uint32_t index, uint32_t baud_rate) {
    port(index).peer.baud_rate = baud_rate;
}

void vesk_sim_usart_set_listener(uint32_t index, VeskSimUsartListener listener, void* context) {
    port(index).peer.listener = listener;
    port(index).peer.listener_context = context;
}

size_t vesk_sim_usart_sent(uint32_t index, VeskSimUsartByte* out, size_t max) {
    catch_up(port(index));
    const auto& sent = port(index).peer.sent;
    for(size_t i = 0; i < sent.size() && i < max; i++) out[i] = sent[i];
    return sent.size();
}

void vesk_sim_usart_clear_sent(uint32_t index) {
    port(index).peer.sent.clear();
}

void vesk_sim_usart_send(uint32_t index, const uint8_t* data, size_t size, uint32_t baud_rate) {
    Port& p = port(index);
    if(baud_rate == 0) return;
    const uint64_t now = vesk_sim_now_ns();
    uint64_t start = p.peer.send_done_ns > now ? p.peer.send_done_ns : now;
    const double frame_ns = 10.0 * 1e9 / baud_rate;
    for(size_t i = 0; i < size; i++) {
        const auto end = static_cast<uint64_t>(std::llround(double(start) + frame_ns));
        p.peer.arriving.push_back(Arrival{data[i], baud_rate});
        vesk_sim_schedule_ns(end - now, arrive, &p);
        start = end;
    }
    p.peer.send_done_ns = start;
}

uint64_t vesk_sim_usart_send_done_ns(uint32_t index) {
    return port(index).peer.send_done_ns;
}

uint32_t vesk_sim_usart_baud_rate(uint32_t index) {
    return baud_rate(port(index).regs);
}

uint32_t vesk_sim_usart_register(uint32_t index, uint32_t offset) {
    return read(&port(index), offset, 4);
}

} // extern "C"

VESK_SIM_MODEL(usart, attach)
