// The SPI peripherals SPI1 and SPI2 as masters: configuration registers that take writes
// only while the peripheral is off, the mode fault of a master whose software slave select
// is low, 16-byte transmit and receive FIFOs with data packing by access size, frames that
// take their time on the wire at the kernel clock divided by the prescaler (started by
// CSTART), the transfer-size counter with its end of transfer, overrun of a full receive
// FIFO, the status flags and the interrupt as a level. A frame reaches the wire (the record
// and the attached device models) only when the clock and data pins are routed to the
// peripheral; the chip-select and data/command levels are sampled from the pins. The
// transmit register takes GPDMA transfers (TXDMAEN): a frame the DMA writes goes out at once.
// Frames whose answer nobody takes (a transmit-only peripheral, or no MISO pin) reach the
// devices in batches, each with its own levels and time: at the latest when the CPU writes any
// register but the data register, a pin changes, a device asks (vesk_sim_spi_catch_up), or a
// little after the last frame ended.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "../../../device/vesk_hal/clock/vesk_hal_rcc_regs.h"
#include "../../../device/vesk_hal/dma/vesk_hal_gpdma_regs.h"
#include "../../../device/vesk_hal/gpio/vesk_hal_gpio_regs.h"
#include "../../../device/vesk_hal/spi/vesk_hal_spi_regs.h"
#include "../rcc/clock_gate.hpp"
#include "fifo.hpp"
#include "vesk_sim.h"
#include "vesk_sim_gpdma.h"
#include "vesk_sim_gpio.h"
#include "vesk_sim_run.h"
#include "vesk_sim_spi.h"
#include "wire_record.hpp"

namespace {

constexpr size_t kWireKept = size_t{1} << 16;
// How many frames' time the devices may hear the wire late when the CPU stops looking (each
// frame still carries its own time).
constexpr uint64_t kCatchUpFrames = 32;
constexpr uint8_t kNotWired = VESK_SIM_SPI_NOT_WIRED;
constexpr uint32_t kCr1Hddir = 1u << 11;
constexpr uint32_t kStickyFlags = VESK_SPI_IFCR_ALL;
constexpr uint32_t kIerBits = 0x3FFu | VESK_SPI_SR_SUSP;

struct Info {
    const char* name;
    uint32_t base;
    uint32_t irqn;
    uint32_t enable_offset;
    uint32_t reset_offset;
    uint32_t bit;
    VeskSimSpiWiring wiring;
};

constexpr Info kInfo[VeskSimSpiCount] = {
    {"SPI1",
     VESK_SPI1_BASE,
     VESK_SPI1_IRQN,
     VESK_RCC_APB2ENR,
     VESK_RCC_APB2RSTR,
     12,
     {{0, 5, 5}, {0, 7, 5}, {kNotWired, 0, 0}, {0, 6, 0}, {2, 4, 0}}},
    {"SPI2",
     VESK_SPI2_BASE,
     VESK_SPI2_IRQN,
     VESK_RCC_APB1ENR1,
     VESK_RCC_APB1RSTR1,
     14,
     {{1, 13, 5}, {2, 1, 3}, {kNotWired, 0, 0}, {kNotWired, 0, 0}, {kNotWired, 0, 0}}},
};

// What the configuration makes of every frame; worked out when the configuration is written
// (it changes only while the peripheral is off, and with the direction bit).
struct Shape {
    uint32_t bits;
    uint32_t bytes; // of a frame in the FIFOs
    uint32_t ones;
    uint32_t capacity; // frames the FIFOs hold
    uint32_t packet;   // frames of the FIFO threshold
    uint64_t frame_cycles;
    uint8_t mode; // SPI mode 0 to 3
    bool lsb_first;
    bool master;
    bool receiving;
};

struct Registers;
void shape_frames(Registers& r);

// What the peripheral holds; its reset puts it back.
struct Registers {
    Registers() { shape_frames(*this); }

    uint32_t cr1 = 0, cr2 = 0, cfg1 = 0x00070007u, cfg2 = 0, ier = 0, crcpoly = 0x107u;
    uint32_t flags = 0; // the sticky ones
    uint32_t ctsize = 0;
    vesk::sim::Fifo<uint32_t, VESK_SPI_FIFO_BYTES> tx, rx;
    bool shifting = false;
    uint32_t shifted = 0;
    uint64_t shift_end = 0;     // virtual time (cycles) the frame on the wire ends
    VeskSimActionId action = 0; // catches the wire up while the CPU does not look
    Shape shape;
};

struct Bus {
    uint32_t index = 0;
    Registers regs;
    VeskSimSpiWiring wiring{};
    std::vector<VeskSimSpiDevice> devices;
    vesk::sim::WireRecord<VeskSimSpiFrame, kWireKept> wire;
    // The pins as last looked at: valid while the pins' generation stays the same.
    uint64_t pins_generation = UINT64_MAX;
    bool sck_routed = false, mosi_routed = false, miso_routed = false, cs_level = true, dc_level = false;
    uint32_t unrouted = 0;
    vesk::sim::ClockGate gate;
    bool cs_seen = true; // the chip-select level the devices were last told
    bool irq_high = false;
    // Frames that ended on the wire whose answer nobody needs: the devices hear them later.
    std::vector<VeskSimSpiFrame> heard; // oldest first
    std::vector<VeskSimSpiFrame> run;   // the frames being delivered
    bool delivering = false;
};

std::array<Bus, VeskSimSpiCount> buses;

const Info& info(const Bus& b) {
    return kInfo[b.index];
}

bool running(Bus& b) {
    return b.gate.running();
}

void deliver(Bus& b);

void clear_registers(Bus& b) {
    deliver(b); // what ended before the reset was on the wire
    if(b.regs.action != 0) vesk_sim_cancel(b.regs.action);
    b.regs = Registers{};
    vesk_sim_irq_clear(info(b).irqn);
    b.irq_high = false;
}

// A reset of the peripheral through the clock controller puts it back.
inline void sync(Bus& b) {
    if(b.gate.reset_asserted()) clear_registers(b);
}

uint32_t frame_bits(const Registers& r) {
    return (r.cfg1 & VESK_SPI_CFG1_DSIZE) + 1;
}

uint32_t frame_bytes(const Registers& r) {
    const uint32_t bits = frame_bits(r);
    return bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
}

uint32_t comm(const Registers& r) {
    return (r.cfg2 & VESK_SPI_CFG2_COMM) >> VESK_SPI_CFG2_COMM_SHIFT;
}

// The kernel clock runs at the core clock.
uint64_t frame_cycles(const Registers& r) {
    const uint32_t divider = (r.cfg1 & VESK_SPI_CFG1_BPASS) ? 1u : 2u << ((r.cfg1 & VESK_SPI_CFG1_MBR) >> 28);
    return uint64_t{frame_bits(r)} * divider;
}

void shape_frames(Registers& r) {
    Shape& f = r.shape;
    f.bits = frame_bits(r);
    f.bytes = frame_bytes(r);
    f.ones = f.bits == 32 ? 0xFFFFFFFFu : (1u << f.bits) - 1u;
    f.capacity = VESK_SPI_FIFO_BYTES / f.bytes;
    f.packet = ((r.cfg1 & VESK_SPI_CFG1_FTHLV) >> VESK_SPI_CFG1_FTHLV_SHIFT) + 1;
    f.frame_cycles = frame_cycles(r);
    f.mode = static_cast<uint8_t>(((r.cfg2 & VESK_SPI_CFG2_CPOL) ? 2 : 0) | ((r.cfg2 & VESK_SPI_CFG2_CPHA) ? 1 : 0));
    f.lsb_first = r.cfg2 & VESK_SPI_CFG2_LSBFRST;
    f.master = r.cfg2 & VESK_SPI_CFG2_MASTER;
    f.receiving = comm(r) == 0 || comm(r) == 2 || (comm(r) == 3 && !(r.cr1 & kCr1Hddir));
}

bool enabled(const Registers& r) {
    return r.cr1 & VESK_SPI_CR1_SPE;
}

uint32_t status(const Registers& r) {
    if(!enabled(r)) return VESK_SPI_SR_TXC | VESK_SPI_SR_TXP | (r.flags & kStickyFlags);
    uint32_t sr = r.flags & kStickyFlags;
    const bool tx_room = r.shape.capacity - r.tx.size() >= r.shape.packet;
    const bool rx_packet = r.rx.size() >= r.shape.packet;
    if(tx_room) sr |= VESK_SPI_SR_TXP;
    if(rx_packet) sr |= VESK_SPI_SR_RXP;
    if(tx_room && rx_packet) sr |= VESK_SPI_SR_DXP;
    if(r.tx.empty() && !r.shifting) sr |= VESK_SPI_SR_TXC;
    const uint32_t rx_frames = std::min<uint32_t>(static_cast<uint32_t>(r.rx.size()), 3);
    sr |= rx_frames << VESK_SPI_SR_RXPLVL_SHIFT;
    sr |= r.ctsize << VESK_SPI_SR_CTSIZE_SHIFT;
    return sr;
}

// The interrupt line follows the enabled flags; with none enabled it stays low, and the status
// need not be worked out at every access.
inline void update_irq(Bus& b) {
    if((b.regs.ier & kIerBits) == 0 && !b.irq_high) return;
    const bool high = (b.regs.ier & kIerBits) != 0 && (status(b.regs) & b.regs.ier & kIerBits) != 0;
    if(high) {
        vesk_sim_irq_raise(info(b).irqn);
    } else if(b.irq_high) {
        vesk_sim_irq_clear(info(b).irqn);
    }
    b.irq_high = high;
}

bool wired(const VeskSimSpiPin& pin) {
    return pin.port != kNotWired;
}

bool routed(const VeskSimSpiPin& pin) {
    if(!wired(pin) || vesk_sim_gpio_mode(pin.port, pin.pin) != VeskSimGpioModeAlternate) return false;
    const uint32_t afr = vesk_sim_gpio_register(pin.port, pin.pin < 8 ? VESK_GPIO_AFRL : VESK_GPIO_AFRH);
    return ((afr >> ((pin.pin % 8) * 4)) & 0xFu) == pin.alt_fn;
}

bool level(const VeskSimSpiPin& pin) {
    return wired(pin) && vesk_sim_gpio_level(pin.port, pin.pin);
}

// The lowest `bits` bits of `value` in the opposite order.
uint32_t reverse_bits(uint32_t value, uint32_t bits) {
    value = ((value >> 1) & 0x55555555u) | ((value & 0x55555555u) << 1);
    value = ((value >> 2) & 0x33333333u) | ((value & 0x33333333u) << 2);
    value = ((value >> 4) & 0x0F0F0F0Fu) | ((value & 0x0F0F0F0Fu) << 4);
    value = ((value >> 8) & 0x00FF00FFu) | ((value & 0x00FF00FFu) << 8);
    value = (value >> 16) | (value << 16);
    return bits == 0 ? 0 : value >> (32 - bits);
}

uint64_t frame_ns(const Registers& r) {
    return std::max<uint64_t>(1, r.shape.frame_cycles * 1000000000ull / vesk_sim_core_clock_hz());
}

void start_frame(Bus& b, uint64_t at);

// Every frame needs the routing and the select lines; they change far less often.
void look_at_pins(Bus& b) {
    const uint64_t generation = vesk_sim_gpio_generation();
    if(b.pins_generation == generation) return;
    b.pins_generation = generation;
    b.sck_routed = routed(b.wiring.sck);
    b.mosi_routed = routed(b.wiring.mosi);
    b.miso_routed = routed(b.wiring.miso);
    b.cs_level = wired(b.wiring.cs) ? level(b.wiring.cs) : false;
    b.dc_level = level(b.wiring.dc);
}

VeskSimSpiFrame frame_of(const Bus& b, uint32_t sent, bool cs, bool dc, uint64_t time_ns) {
    const Shape& f = b.regs.shape;
    VeskSimSpiFrame frame{};
    frame.mosi = f.lsb_first ? reverse_bits(sent & f.ones, f.bits) : sent & f.ones;
    frame.miso = f.ones;
    frame.bits = static_cast<uint8_t>(f.bits);
    frame.mode = f.mode;
    frame.cs = cs;
    frame.dc = dc;
    frame.time_ns = time_ns;
    return frame;
}

// What `device` drives on MISO when it hears `frame` (all ones when it drives nothing).
uint32_t answer_of(const VeskSimSpiDevice& device, const VeskSimSpiFrame& frame) {
    uint32_t answer = 0;
    return device.frame != nullptr && device.frame(device.context, &frame, &answer) ? answer : UINT32_MAX;
}

// A frame on the wire as the devices hear it at `time_ns`; they may answer on MISO.
uint32_t tell_devices(Bus& b, uint32_t sent, bool cs, bool dc, uint64_t time_ns) {
    const Shape& f = b.regs.shape;
    VeskSimSpiFrame frame = frame_of(b, sent, cs, dc, time_ns);
    uint32_t miso = f.ones;
    for(const VeskSimSpiDevice& device : b.devices) miso &= answer_of(device, frame);
    frame.miso = miso & f.ones;
    b.wire.push(frame);
    return f.lsb_first ? reverse_bits(frame.miso, f.bits) : frame.miso;
}

// The devices hear the frames that ended and wait for them, in order, a run at a time (a device
// that answers sees each frame before the record keeps it, as on a wire nobody reads back). A
// device that changes a pin meanwhile brings the frames that ended meanwhile behind them.
void deliver(Bus& b) {
    if(b.delivering || b.heard.empty()) return;
    b.delivering = true;
    while(!b.heard.empty()) {
        b.run.clear();
        std::swap(b.run, b.heard);
        for(const VeskSimSpiDevice& device : b.devices) {
            if(device.frames != nullptr) {
                device.frames(device.context, b.run.data(), b.run.size());
            } else if(device.frame != nullptr) {
                for(VeskSimSpiFrame& frame : b.run) frame.miso &= answer_of(device, frame);
            }
        }
        if(vesk_sim_wire_records()) {
            for(const VeskSimSpiFrame& frame : b.run) b.wire.push(frame);
        }
    }
    b.delivering = false;
}

constexpr size_t kHeardBatch = 256;

void arm(Bus& b);
void arm_action(Bus& b);

// Frames end without anyone looking: whatever has ended by now happens here, frame by frame at
// the time it ended (the devices and the record get each frame's own time), and the next one
// starts right behind it. Every access and the action catch up first, so nothing sees a frame
// late; a polling CPU costs one look per frame, not an action. The pins cannot change while
// this runs, unless a device that answers changes them.
void catch_up_frames(Bus& b, uint64_t now) {
    Registers& r = b.regs;
    if(!running(b)) return;
    look_at_pins(b);
    while(r.shifting && r.shift_end <= now) {
        const uint64_t end = r.shift_end;
        r.shifting = false;
        uint32_t received = 0;
        if(!b.sck_routed || !b.mosi_routed) {
            b.unrouted++;
        } else if(r.shape.receiving && b.miso_routed) {
            deliver(b);
            received = tell_devices(b, r.shifted, b.cs_level, b.dc_level, vesk_sim_cycles_to_ns(end));
            look_at_pins(b);
        } else {
            b.heard.push_back(frame_of(b, r.shifted, b.cs_level, b.dc_level, vesk_sim_cycles_to_ns(end)));
        }
        if(r.shape.receiving) {
            if(r.rx.size() >= r.shape.capacity) {
                r.flags |= VESK_SPI_SR_OVR;
            } else {
                r.rx.push_back(received);
            }
        }
        if(r.ctsize > 0 && --r.ctsize == 0) {
            r.flags |= VESK_SPI_SR_EOT | VESK_SPI_SR_TXTF;
            r.cr1 &= ~VESK_SPI_CR1_CSTART;
        }
        start_frame(b, end);
    }
    if(b.heard.size() >= kHeardBatch) deliver(b);
}

// Most accesses come while the frame on the wire is still going.
inline void catch_up(Bus& b) {
    if(const uint64_t now = vesk_sim_now_cycles(); b.regs.shifting && b.regs.shift_end <= now) catch_up_frames(b, now);
}

// Every frame that has ended by now has reached the devices.
void hear_all(Bus& b) {
    catch_up(b);
    deliver(b);
}

// Brings the peripheral up to now before an access; false while it has no clock.
inline bool settle(Bus& b) {
    if(!running(b)) return false;
    sync(b);
    catch_up(b);
    return true;
}

void wire_action(void* context) {
    Bus& b = buses[reinterpret_cast<uintptr_t>(context)];
    b.regs.action = 0;
    sync(b);
    hear_all(b);
    update_irq(b);
    arm(b);
}

// While frames are on their way an action catches up a little after the last one queued (a
// CPU that keeps writing catches up itself, and the action comes once per many frames), or at
// the end of each frame when an interrupt may follow the flags.
void arm_action(Bus& b) {
    Registers& r = b.regs;
    const uint64_t later = (r.ier & kIerBits) ? 0 : r.tx.size() + kCatchUpFrames;
    const uint64_t due = r.shift_end + later * r.shape.frame_cycles;
    r.action =
        vesk_sim_schedule_cycles(due - vesk_sim_now_cycles(), wire_action, reinterpret_cast<void*>(uintptr_t{b.index}));
}

inline void arm(Bus& b) {
    if(b.regs.shifting && b.regs.action == 0) arm_action(b);
}

void start_frame(Bus& b, uint64_t at) {
    Registers& r = b.regs;
    if(r.shifting || !enabled(r) || !r.shape.master || !(r.cr1 & VESK_SPI_CR1_CSTART) || r.tx.empty()) return;
    r.shifted = r.tx.front();
    r.tx.pop_front();
    r.shifting = true;
    r.shift_end = at + r.shape.frame_cycles;
}

void write_cr1(Bus& b, uint32_t value) {
    Registers& r = b.regs;
    const bool was = enabled(r);
    r.cr1 = value;
    shape_frames(r);
    if(!was && enabled(r)) {
        const bool master = r.cfg2 & VESK_SPI_CFG2_MASTER;
        if(master && (r.cfg2 & VESK_SPI_CFG2_SSM) && !(r.cr1 & VESK_SPI_CR1_SSI)) {
            // Its own slave select low: another master drives the bus.
            r.flags |= VESK_SPI_SR_MODF;
            r.cr1 &= ~VESK_SPI_CR1_SPE;
        }
        r.ctsize = r.cr2 & VESK_SPI_CR2_TSIZE;
    }
    if(!enabled(r)) {
        // Off: the FIFOs empty and a frame on its way is cut.
        if(r.action != 0) vesk_sim_cancel(r.action);
        r.action = 0;
        r.shifting = false;
        r.tx.clear();
        r.rx.clear();
        r.cr1 &= ~VESK_SPI_CR1_CSTART;
    }
    start_frame(b, vesk_sim_now_cycles());
}

void write_tx(Bus& b, uint32_t value, unsigned size) {
    Registers& r = b.regs;
    if(!enabled(r)) return;
    const uint32_t width = r.shape.bytes;
    const uint32_t frames = std::max<uint32_t>(1, size / width);
    for(uint32_t i = 0; i < frames; i++) {
        const uint32_t frame = width == 4 ? value : (value >> (i * width * 8)) & ((1u << (width * 8)) - 1u);
        if(r.tx.size() < r.shape.capacity) r.tx.push_back(frame);
    }
    start_frame(b, vesk_sim_now_cycles());
}

uint32_t read_rx(Bus& b, unsigned size) {
    Registers& r = b.regs;
    const uint32_t width = r.shape.bytes;
    const uint32_t frames = std::max<uint32_t>(1, size / width);
    uint32_t value = 0;
    for(uint32_t i = 0; i < frames && !r.rx.empty(); i++) {
        value |= width == 4 ? r.rx.front() : r.rx.front() << (i * width * 8);
        r.rx.pop_front();
    }
    return value;
}

uint32_t read_status(Bus& b) {
    const Registers& r = b.regs;
    // The flags change when the frame on the wire ends, or else with a write.
    if(r.shifting) {
        vesk_sim_bus_read_stable_until(r.shift_end);
    } else {
        vesk_sim_bus_read_steady();
    }
    return status(r);
}

uint32_t read_register(Bus& b, uint32_t offset, unsigned size);

uint32_t read(void* context, uint32_t offset, unsigned size) {
    Bus& b = *static_cast<Bus*>(context);
    if(!settle(b)) return 0;
    arm(b);
    update_irq(b);
    // A driver's loop reads the status again and again.
    if(offset == VESK_SPI_SR && size == 4) return read_status(b);
    return read_register(b, offset, size);
}

[[gnu::noinline]] uint32_t read_register(Bus& b, uint32_t offset, unsigned size) {
    Registers& r = b.regs;
    uint32_t value = 0;
    switch(offset & ~3u) {
    case VESK_SPI_CR1:
        value = r.cr1;
        break;
    case VESK_SPI_CR2:
        value = r.cr2;
        break;
    case VESK_SPI_CFG1:
        value = r.cfg1;
        break;
    case VESK_SPI_CFG2:
        value = r.cfg2;
        break;
    case VESK_SPI_IER:
        value = r.ier;
        break;
    case VESK_SPI_SR:
        value = read_status(b);
        break;
    case VESK_SPI_CRCPOLY:
        value = r.crcpoly;
        break;
    case VESK_SPI_RXDR:
        value = read_rx(b, size);
        update_irq(b);
        return value;
    default:
        break;
    }
    return size == 4 ? value : (value >> ((offset & 3u) * 8)) & ((1u << (size * 8)) - 1u);
}

void write_register(Bus& b, uint32_t offset, uint32_t value);

void write(void* context, uint32_t offset, uint32_t value, unsigned size) {
    Bus& b = *static_cast<Bus*>(context);
    if(!settle(b)) return;
    // A driver's loop writes the data again and again.
    if((offset & ~3u) == VESK_SPI_TXDR) {
        write_tx(b, value, size);
    } else {
        write_register(b, offset, value);
    }
    arm(b);
    update_irq(b);
}

[[gnu::noinline]] void write_register(Bus& b, uint32_t offset, uint32_t value) {
    deliver(b);
    Registers& r = b.regs;
    switch(offset & ~3u) {
    case VESK_SPI_CR1:
        write_cr1(b, value);
        break;
    case VESK_SPI_CR2:
        if(!enabled(r)) r.cr2 = value & VESK_SPI_CR2_TSIZE;
        break;
    // The configuration is fixed while the peripheral runs.
    case VESK_SPI_CFG1:
        if(!enabled(r)) {
            r.cfg1 = value;
            shape_frames(r);
        }
        break;
    case VESK_SPI_CFG2:
        if(!enabled(r)) {
            r.cfg2 = value;
            shape_frames(r);
        }
        break;
    case VESK_SPI_CRCPOLY:
        if(!enabled(r)) r.crcpoly = value;
        break;
    case VESK_SPI_IER:
        r.ier = value & kIerBits;
        // Interrupts now follow the flags frame by frame (or no longer need to).
        if(r.action != 0) vesk_sim_cancel(r.action);
        r.action = 0;
        break;
    case VESK_SPI_IFCR:
        r.flags &= ~(value & kStickyFlags);
        break;
    default:
        break;
    }
}

void on_pin_change(void*, const VeskSimGpioChange* change) {
    for(Bus& b : buses) {
        const VeskSimSpiPin& cs = b.wiring.cs;
        if(!wired(cs) || change->port != cs.port || change->pin != cs.pin || change->level == b.cs_seen) continue;
        b.cs_seen = change->level;
        for(const VeskSimSpiDevice& device : b.devices) {
            if(device.chip_select != nullptr) device.chip_select(device.context, change->level);
        }
    }
}

void reset(void*) {
    for(Bus& b : buses) {
        deliver(b);
        b.regs = Registers{};
        b.irq_high = false;
        b.gate.forget_resets();
    }
}

// Frames the GPDMA writes into the transmit register (one per burst of a triggered channel):
// on the wire at once, when the peripheral transmits with its DMA request on.
uint64_t dma_write(void* context, const uint8_t* bytes, size_t count, uint64_t time_ns) {
    Bus& b = buses[reinterpret_cast<uintptr_t>(context)];
    if(!running(b)) return UINT64_MAX;
    sync(b);
    hear_all(b);
    const Registers& r = b.regs;
    const bool ready =
        enabled(r) && r.shape.master && (r.cr1 & VESK_SPI_CR1_CSTART) && (r.cfg1 & VESK_SPI_CFG1_TXDMAEN);
    if(!ready) return UINT64_MAX;
    look_at_pins(b);
    const uint64_t step = frame_ns(r);
    uint64_t at = time_ns;
    for(size_t i = 0; i < count; i++) {
        at += step;
        if(!b.sck_routed || !b.mosi_routed) {
            b.unrouted++;
        } else {
            tell_devices(b, bytes[i], b.cs_level, b.dc_level, at);
        }
    }
    return at;
}

void attach() {
    constexpr uint32_t kTxRequests[VeskSimSpiCount] = {7, VESK_GPDMA_REQUEST_SPI2_TX};
    for(uint32_t i = 0; i < VeskSimSpiCount; i++) {
        buses[i] = Bus{};
        buses[i].index = i;
        buses[i].gate = vesk::sim::ClockGate(kInfo[i].enable_offset, kInfo[i].reset_offset, kInfo[i].bit);
        buses[i].gate.forget_resets();
        buses[i].wiring = kInfo[i].wiring;
        buses[i].cs_seen = level(buses[i].wiring.cs);
        vesk_sim_bus_map(kInfo[i].name, kInfo[i].base, VESK_SPI_SIZE, read, write, &buses[i]);
        const VeskSimGpdmaPort port = {kTxRequests[i], reinterpret_cast<void*>(uintptr_t{i}), dma_write};
        vesk_sim_gpdma_add_port(kInfo[i].base + VESK_SPI_TXDR, &port);
    }
    vesk_sim_gpio_subscribe(on_pin_change, nullptr);
    // Frames that ended before a pin changes go out with the pins they had.
    vesk_sim_gpio_before_change(
        [](void*) {
            for(Bus& b : buses) hear_all(b);
        },
        nullptr);
    vesk_sim_on_reset(reset, nullptr);
}

Bus* bus_of(VeskSimSpiBus bus) {
    return bus < VeskSimSpiCount ? &buses[bus] : nullptr;
}

} // namespace

extern "C" {

void vesk_sim_spi_set_wiring(VeskSimSpiBus bus, const VeskSimSpiWiring* wiring) {
    if(Bus* b = bus_of(bus)) {
        b->wiring = *wiring;
        b->cs_seen = level(wiring->cs);
        b->pins_generation = UINT64_MAX;
    }
}

void vesk_sim_spi_get_wiring(VeskSimSpiBus bus, VeskSimSpiWiring* wiring) {
    if(Bus* b = bus_of(bus)) *wiring = b->wiring;
}

void vesk_sim_spi_attach(VeskSimSpiBus bus, const VeskSimSpiDevice* device) {
    if(Bus* b = bus_of(bus)) b->devices.push_back(*device);
}

void vesk_sim_spi_detach_all(VeskSimSpiBus bus) {
    if(Bus* b = bus_of(bus)) b->devices.clear();
}

size_t vesk_sim_spi_wire(VeskSimSpiBus bus, VeskSimSpiFrame* out, size_t max) {
    Bus* b = bus_of(bus);
    if(b == nullptr) return 0;
    vesk_sim_spi_catch_up(bus);
    for(size_t i = 0; i < max && i < b->wire.size(); i++) out[i] = b->wire[i];
    return b->wire.size();
}

void vesk_sim_spi_catch_up(VeskSimSpiBus bus) {
    if(Bus* b = bus_of(bus)) hear_all(*b);
}

void vesk_sim_spi_clear_wire(VeskSimSpiBus bus) {
    if(Bus* b = bus_of(bus)) b->wire.clear();
}

uint32_t vesk_sim_spi_unrouted_frames(VeskSimSpiBus bus) {
    Bus* b = bus_of(bus);
    return b == nullptr ? 0 : b->unrouted;
}

} // extern "C"

VESK_SIM_MODEL(spi, attach)
