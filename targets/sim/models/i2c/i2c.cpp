// The I2C peripheral I2C1 as a master: start and repeated start with the address byte,
// data bytes that take nine bit times at the rate of its timing register, the byte count of
// each programming with reload (TCR), automatic end (stop) or software end (TC), the
// master's missing acknowledge on the last byte it reads, a missing acknowledge from the
// bus that stops the transfer by itself (NACKF, then STOPF), clock stretching while the
// driver has not written or read the data register, the busy flag, the interrupts as a
// level. Devices are models attached to the bus; an outside hold of SCL stalls everything.

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "../../../device/vesk_hal/clock/vesk_hal_rcc_regs.h"
#include "../../../device/vesk_hal/gpio/vesk_hal_gpio_regs.h"
#include "../../../device/vesk_hal/i2c/vesk_hal_i2c_regs.h"
#include "../rcc/clock_gate.hpp"
#include "vesk_sim.h"
#include "vesk_sim_gpio.h"
#include "vesk_sim_i2c.h"

namespace {

constexpr size_t kWireKept = size_t{1} << 20;
constexpr uint32_t kStickyFlags =
    VESK_I2C_ISR_NACKF | VESK_I2C_ISR_STOPF | VESK_I2C_ISR_BERR | VESK_I2C_ISR_ARLO | VESK_I2C_ISR_OVR;

struct Pin {
    uint8_t port;
    uint8_t pin;
};

struct Info {
    const char* name;
    uint32_t base;
    uint32_t event_irqn;
    uint32_t error_irqn;
    uint32_t enable_offset;
    uint32_t reset_offset;
    uint32_t bit;
    Pin scl, sda;
    uint8_t alt_fn;
};

constexpr Info kInfo[VeskSimI2cCount] = {
    {"I2C1",
     VESK_I2C1_BASE,
     VESK_I2C1_EV_IRQN,
     VESK_I2C1_ER_IRQN,
     VESK_RCC_APB1ENR1,
     VESK_RCC_APB1RSTR1,
     21,
     {1, 8},
     {1, 9},
     4},
};

enum class Phase {
    Idle,
    Address,  // start and address byte on their way
    Data,     // bytes of the programmed count moving
    Reload,   // count done in reload mode: TCR, waiting for the next count
    SoftEnd,  // count done without automatic end: TC, waiting for a start or a stop
    Stopping, // stop condition on its way
};

enum class Step {
    None,
    Address,
    Byte,
    Stop,
};

// What the peripheral holds; turning it off (PE) or its reset puts it back.
struct Registers {
    uint32_t cr1 = 0, cr2 = 0, oar1 = 0, oar2 = 0, timingr = 0, timeoutr = 0;
    uint32_t flags = 0; // the sticky ones
    bool busy = false;
    Phase phase = Phase::Idle;
    bool restart = false;
    bool read = false;
    int device = -1;
    uint32_t remaining = 0; // bytes of the count not yet taken (write) or received (read)
    bool reload = false, autoend = false;
    uint8_t txdr = 0;
    bool txdr_full = false;
    uint8_t shifting = 0;
    bool shifter_busy = false;
    uint8_t rxdr = 0;
    bool rxdr_full = false;
    bool waiting_read = false; // clock stretched until the driver reads the data register
    Step step = Step::None;
    VeskSimActionId action = 0;
    Step stalled = Step::None; // waits for SCL
};

struct Bus {
    uint32_t index = 0;
    Registers regs;
    std::vector<VeskSimI2cDevice> devices;
    std::deque<VeskSimI2cEvent> wire;
    bool held = false;
    vesk::sim::ClockGate gate;
};

std::array<Bus, VeskSimI2cCount> buses;

const Info& info(const Bus& b) {
    return kInfo[b.index];
}

bool running(Bus& b) {
    return b.gate.running();
}

bool enabled(const Registers& r) {
    return r.cr1 & VESK_I2C_CR1_PE;
}

void record(Bus& b, VeskSimI2cEventKind kind, uint8_t byte = 0, bool ack = false, uint8_t count = 0,
            bool reload = false) {
    b.wire.push_back({kind, byte, ack, count, reload, vesk_sim_now_ns()});
    if(b.wire.size() > kWireKept) b.wire.pop_front();
}

uint32_t status(const Bus& b) {
    const Registers& r = b.regs;
    uint32_t isr = r.flags & kStickyFlags;
    if(!r.txdr_full) isr |= VESK_I2C_ISR_TXE;
    if(r.phase == Phase::Data && !r.read && !r.txdr_full && r.remaining > 0) isr |= VESK_I2C_ISR_TXIS;
    if(r.rxdr_full) isr |= VESK_I2C_ISR_RXNE;
    if(r.phase == Phase::SoftEnd) isr |= VESK_I2C_ISR_TC;
    if(r.phase == Phase::Reload) isr |= VESK_I2C_ISR_TCR;
    if(r.busy || b.held) isr |= VESK_I2C_ISR_BUSY;
    if(r.read) isr |= 1u << 16; // DIR
    return isr;
}

void update_irq(const Bus& b) {
    const uint32_t isr = status(b);
    const uint32_t cr1 = b.regs.cr1;
    const bool event = ((isr & VESK_I2C_ISR_TXIS) && (cr1 & VESK_I2C_CR1_TXIE)) ||
                       ((isr & VESK_I2C_ISR_RXNE) && (cr1 & VESK_I2C_CR1_RXIE)) ||
                       ((isr & VESK_I2C_ISR_NACKF) && (cr1 & VESK_I2C_CR1_NACKIE)) ||
                       ((isr & VESK_I2C_ISR_STOPF) && (cr1 & VESK_I2C_CR1_STOPIE)) ||
                       ((isr & (VESK_I2C_ISR_TC | VESK_I2C_ISR_TCR)) && (cr1 & VESK_I2C_CR1_TCIE));
    const bool error = (isr & (VESK_I2C_ISR_BERR | VESK_I2C_ISR_ARLO | VESK_I2C_ISR_OVR)) && (cr1 & VESK_I2C_CR1_ERRIE);
    event ? vesk_sim_irq_raise(info(b).event_irqn) : vesk_sim_irq_clear(info(b).event_irqn);
    error ? vesk_sim_irq_raise(info(b).error_irqn) : vesk_sim_irq_clear(info(b).error_irqn);
}

void cancel(Registers& r) {
    if(r.action != 0) vesk_sim_cancel(r.action);
    r.action = 0;
    r.step = Step::None;
    r.stalled = Step::None;
    r.waiting_read = false;
}

void clear_registers(Bus& b) {
    cancel(b.regs);
    b.regs = Registers{};
}

void sync(Bus& b) {
    if(b.gate.reset_asserted()) clear_registers(b);
}

// SCL period from the timing register: (PRESC + 1) kernel clocks per unit, SCLL + 1 units
// low and SCLH + 1 units high.
uint64_t bit_ns(const Registers& r) {
    const uint64_t presc = ((r.timingr >> 28) & 0xFu) + 1;
    const uint64_t low = (r.timingr & 0xFFu) + 1;
    const uint64_t high = ((r.timingr >> 8) & 0xFFu) + 1;
    return std::max<uint64_t>(1, presc * (low + high) * 1000000000ull / vesk_sim_core_clock_hz());
}

bool routed(const Bus& b, const Pin& pin) {
    if(vesk_sim_gpio_mode(pin.port, pin.pin) != VeskSimGpioModeAlternate) return false;
    const uint32_t afr = vesk_sim_gpio_register(pin.port, pin.pin < 8 ? VESK_GPIO_AFRL : VESK_GPIO_AFRH);
    return ((afr >> ((pin.pin % 8) * 4)) & 0xFu) == info(b).alt_fn;
}

void run_step(Bus& b, Step step);

void step_due(void* context) {
    Bus& b = buses[reinterpret_cast<uintptr_t>(context)];
    sync(b);
    const Step step = b.regs.step;
    b.regs.action = 0;
    b.regs.step = Step::None;
    if(step == Step::None || !running(b) || !enabled(b.regs)) return;
    run_step(b, step);
    update_irq(b);
}

void schedule(Bus& b, Step step, uint32_t bits) {
    Registers& r = b.regs;
    if(r.action != 0) vesk_sim_cancel(r.action);
    r.step = step;
    r.action = vesk_sim_schedule_ns(bits * bit_ns(r), step_due, reinterpret_cast<void*>(uintptr_t{b.index}));
}

// The next thing on the wire, or a stall until the driver or SCL lets it go on.
void advance(Bus& b, Step step, uint32_t bits) {
    if(b.held) {
        b.regs.stalled = step;
        return;
    }
    schedule(b, step, bits);
}

void begin_stop(Bus& b) {
    b.regs.phase = Phase::Stopping;
    advance(b, Step::Stop, 1);
}

void end_of_count(Bus& b) {
    Registers& r = b.regs;
    if(r.reload) {
        r.phase = Phase::Reload;
    } else if(r.autoend) {
        begin_stop(b);
    } else {
        r.phase = Phase::SoftEnd;
    }
}

void take_count(Bus& b) {
    Registers& r = b.regs;
    r.remaining = (r.cr2 & VESK_I2C_CR2_NBYTES) >> VESK_I2C_CR2_NBYTES_SHIFT;
    r.reload = r.cr2 & VESK_I2C_CR2_RELOAD;
    r.autoend = r.cr2 & VESK_I2C_CR2_AUTOEND;
    record(b, VeskSimI2cEventCount, 0, false, static_cast<uint8_t>(r.remaining), r.reload);
}

// A write moves the data register into the shifter; a read starts receiving.
void next_byte(Bus& b) {
    Registers& r = b.regs;
    if(r.phase != Phase::Data || r.shifter_busy) return;
    if(r.remaining == 0) {
        end_of_count(b);
        return;
    }
    if(r.read) {
        if(r.rxdr_full) {
            r.waiting_read = true;
            return;
        }
        r.shifter_busy = true;
        advance(b, Step::Byte, 9);
    } else if(r.txdr_full) {
        r.shifting = r.txdr;
        r.txdr_full = false;
        r.remaining--;
        r.shifter_busy = true;
        advance(b, Step::Byte, 9);
    }
}

VeskSimI2cDevice* addressed(Bus& b) {
    return b.regs.device >= 0 ? &b.devices[static_cast<size_t>(b.regs.device)] : nullptr;
}

void missing_acknowledge(Bus& b) {
    b.regs.flags |= VESK_I2C_ISR_NACKF;
    begin_stop(b);
}

void run_step(Bus& b, Step step) {
    Registers& r = b.regs;
    switch(step) {
    case Step::Address: {
        r.cr2 &= ~VESK_I2C_CR2_START;
        record(b, r.restart ? VeskSimI2cEventRestart : VeskSimI2cEventStart);
        const uint8_t address = static_cast<uint8_t>((r.cr2 >> 1) & 0x7Fu);
        r.device = -1;
        const bool heard = routed(b, info(b).scl) && routed(b, info(b).sda) && !(r.cr2 & VESK_I2C_CR2_ADD10);
        for(size_t i = 0; heard && i < b.devices.size(); i++) {
            if(b.devices[i].address == address) r.device = static_cast<int>(i);
        }
        VeskSimI2cDevice* device = addressed(b);
        const bool ack = device != nullptr && (device->start == nullptr || device->start(device->context, r.read));
        record(b, VeskSimI2cEventAddress, static_cast<uint8_t>((address << 1) | (r.read ? 1 : 0)), ack);
        if(!ack) {
            missing_acknowledge(b);
            break;
        }
        r.phase = Phase::Data;
        take_count(b);
        next_byte(b);
        break;
    }
    case Step::Byte: {
        r.shifter_busy = false;
        VeskSimI2cDevice* device = addressed(b);
        if(r.read) {
            const uint8_t byte = device != nullptr && device->read != nullptr ? device->read(device->context) : 0xFF;
            r.remaining--;
            // The master leaves the last byte before its end unacknowledged.
            const bool ack = r.remaining > 0 || r.reload;
            record(b, VeskSimI2cEventRead, byte, ack);
            r.rxdr = byte;
            r.rxdr_full = true;
        } else {
            const bool ack =
                device != nullptr && (device->write == nullptr || device->write(device->context, r.shifting));
            record(b, VeskSimI2cEventWrite, r.shifting, ack);
            if(!ack) {
                missing_acknowledge(b);
                break;
            }
        }
        next_byte(b);
        break;
    }
    case Step::Stop:
        record(b, VeskSimI2cEventStop);
        for(const VeskSimI2cDevice& device : b.devices) {
            if(device.stop != nullptr) device.stop(device.context);
        }
        r.cr2 &= ~VESK_I2C_CR2_STOP;
        r.flags |= VESK_I2C_ISR_STOPF;
        r.busy = false;
        r.phase = Phase::Idle;
        r.device = -1;
        break;
    case Step::None:
        break;
    }
}

void write_cr2(Bus& b, uint32_t value) {
    Registers& r = b.regs;
    r.cr2 = value;
    if(!enabled(r)) return;
    if((value & VESK_I2C_CR2_START) && (r.phase == Phase::Idle || r.phase == Phase::SoftEnd)) {
        r.restart = r.phase == Phase::SoftEnd;
        r.read = value & VESK_I2C_CR2_RD_WRN;
        r.busy = true;
        r.phase = Phase::Address;
        advance(b, Step::Address, 10); // start condition and the address byte
    } else if((value & VESK_I2C_CR2_STOP) && r.phase == Phase::SoftEnd) {
        begin_stop(b);
    } else if(r.phase == Phase::Reload && (value & VESK_I2C_CR2_NBYTES) != 0) {
        r.phase = Phase::Data;
        take_count(b);
        next_byte(b);
    }
}

void write_cr1(Bus& b, uint32_t value) {
    Registers& r = b.regs;
    const bool was = enabled(r);
    // Filters take writes only while the peripheral is off.
    const uint32_t locked = VESK_I2C_CR1_ANFOFF | VESK_I2C_CR1_DNF;
    r.cr1 = was ? (value & ~locked) | (r.cr1 & locked) : value;
    if(was && !enabled(r)) {
        // Off: the state machine and the flags go back, the bus is let go.
        const Registers kept = r;
        clear_registers(b);
        r.cr1 = kept.cr1;
        r.cr2 = kept.cr2 & ~(VESK_I2C_CR2_START | VESK_I2C_CR2_STOP);
        r.oar1 = kept.oar1;
        r.oar2 = kept.oar2;
        r.timingr = kept.timingr;
        r.timeoutr = kept.timeoutr;
    }
}

uint32_t read(void* context, uint32_t offset, unsigned size) {
    Bus& b = *static_cast<Bus*>(context);
    if(!running(b)) return 0;
    sync(b);
    Registers& r = b.regs;
    uint32_t value = 0;
    switch(offset & ~3u) {
    case VESK_I2C_CR1:
        value = r.cr1;
        break;
    case VESK_I2C_CR2:
        value = r.cr2;
        break;
    case VESK_I2C_OAR1:
        value = r.oar1;
        break;
    case VESK_I2C_OAR2:
        value = r.oar2;
        break;
    case VESK_I2C_TIMINGR:
        value = r.timingr;
        break;
    case 0x14u:
        value = r.timeoutr;
        break;
    case VESK_I2C_ISR:
        value = status(b);
        break;
    case VESK_I2C_RXDR:
        value = r.rxdr;
        if(r.rxdr_full) {
            r.rxdr_full = false;
            if(r.waiting_read) {
                r.waiting_read = false;
                next_byte(b);
            }
            update_irq(b);
        }
        break;
    default:
        break;
    }
    return size == 4 ? value : (value >> ((offset & 3u) * 8)) & ((1u << (size * 8)) - 1u);
}

void write(void* context, uint32_t offset, uint32_t value, unsigned) {
    Bus& b = *static_cast<Bus*>(context);
    if(!running(b)) return;
    sync(b);
    Registers& r = b.regs;
    switch(offset & ~3u) {
    case VESK_I2C_CR1:
        write_cr1(b, value);
        break;
    case VESK_I2C_CR2:
        write_cr2(b, value);
        break;
    // Addresses and timing take writes only while the peripheral is off.
    case VESK_I2C_OAR1:
        if(!enabled(r)) r.oar1 = value;
        break;
    case VESK_I2C_OAR2:
        if(!enabled(r)) r.oar2 = value;
        break;
    case VESK_I2C_TIMINGR:
        if(!enabled(r)) r.timingr = value;
        break;
    case 0x14u:
        r.timeoutr = value;
        break;
    case VESK_I2C_ISR:
        if(value & VESK_I2C_ISR_TXE) r.txdr_full = false; // flushes the data register
        break;
    case VESK_I2C_ICR:
        r.flags &= ~(value & kStickyFlags);
        break;
    case VESK_I2C_TXDR:
        if(enabled(r) && !r.txdr_full) {
            r.txdr = static_cast<uint8_t>(value);
            r.txdr_full = true;
            next_byte(b);
        }
        break;
    default:
        break;
    }
    update_irq(b);
}

void reset(void*) {
    for(Bus& b : buses) {
        b.regs = Registers{};
        b.gate.forget_resets();
    }
}

void attach() {
    for(uint32_t i = 0; i < VeskSimI2cCount; i++) {
        buses[i] = Bus{};
        buses[i].index = i;
        buses[i].gate = vesk::sim::ClockGate(kInfo[i].enable_offset, kInfo[i].reset_offset, kInfo[i].bit);
        buses[i].gate.forget_resets();
        vesk_sim_bus_map(kInfo[i].name, kInfo[i].base, VESK_I2C_SIZE, read, write, &buses[i]);
    }
    vesk_sim_on_reset(reset, nullptr);
}

Bus* bus_of(VeskSimI2cBus bus) {
    return bus < VeskSimI2cCount ? &buses[bus] : nullptr;
}

} // namespace

extern "C" {

void vesk_sim_i2c_attach(VeskSimI2cBus bus, const VeskSimI2cDevice* device) {
    if(Bus* b = bus_of(bus)) b->devices.push_back(*device);
}

void vesk_sim_i2c_detach_all(VeskSimI2cBus bus) {
    if(Bus* b = bus_of(bus)) {
        b->devices.clear();
        b->regs.device = -1;
    }
}

size_t vesk_sim_i2c_wire(VeskSimI2cBus bus, VeskSimI2cEvent* out, size_t max) {
    Bus* b = bus_of(bus);
    if(b == nullptr) return 0;
    for(size_t i = 0; i < max && i < b->wire.size(); i++) out[i] = b->wire[i];
    return b->wire.size();
}

void vesk_sim_i2c_clear_wire(VeskSimI2cBus bus) {
    if(Bus* b = bus_of(bus)) b->wire.clear();
}

void vesk_sim_i2c_hold_clock(VeskSimI2cBus bus, bool held) {
    Bus* b = bus_of(bus);
    if(b == nullptr) return;
    b->held = held;
    Registers& r = b->regs;
    // Let go: what waited for SCL goes on.
    if(!held && r.stalled != Step::None) {
        constexpr uint32_t kBits[] = {0, 10, 9, 1}; // by step: none, address, byte, stop
        const Step step = r.stalled;
        r.stalled = Step::None;
        schedule(*b, step, kBits[static_cast<int>(step)]);
    }
    update_irq(*b);
}

} // extern "C"
VESK_SIM_MODEL(i2c, attach)
