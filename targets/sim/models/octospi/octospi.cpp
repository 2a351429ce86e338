// OCTOSPI1 in indirect write mode with the I/O manager's port 1: configuration registers, the
// data register fed by the CPU or the GPDMA (request 40, DMAEN), bytes on the wire at the
// kernel clock / (prescaler + 1) over the data lines of the data phase (8 / lines clocks a
// byte), back to back while data keeps coming. The 32-byte FIFO paces the GPDMA: a block is
// taken when its last byte fits in the FIFO.

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "../../../device/vesk_hal/clock/vesk_hal_rcc_regs.h"
#include "../../../device/vesk_hal/dma/vesk_hal_gpdma_regs.h"
#include "../../../device/vesk_hal/front_display/vesk_hal_octospi_regs.h"
#include "../../../device/vesk_hal/gpio/vesk_hal_gpio_regs.h"
#include "../gpio/register_lanes.hpp"
#include "vesk_sim.h"
#include "vesk_sim_gpdma.h"
#include "vesk_sim_gpio.h"
#include "vesk_sim_octospi.h"
#include "vesk_sim_rcc.h"

namespace {

constexpr uint32_t kSpiBit = 4;      // AHB2ENR2 / AHB2RSTR2
constexpr uint32_t kManagerBit = 21; // AHB2ENR1 / AHB2RSTR1
constexpr uint8_t kPortB = 1;
constexpr uint8_t kAltFn = 10;
constexpr uint8_t kPins[] = {1, 0, 10}; // IO0 (serial data), IO1 (latch), clock

struct Registers {
    uint32_t cr = 0, dcr1 = 0, dcr2 = 0, dlr = 0, ccr = 0;
    bool open = false;       // an indirect write has begun (data written) and not ended
    uint64_t busy_until = 0; // the wire has sent everything by then
};

struct Model {
    Registers regs;
    uint32_t p1cr = 0;
    uint32_t spi_resets = 0, manager_resets = 0;
    uint64_t bytes = 0, unrouted = 0;
    VeskSimOctospiListener listener = nullptr;
    void* listener_context = nullptr;
};

Model model;

bool spi_running() {
    return vesk_sim_rcc_peripheral_running(VESK_RCC_AHB2ENR2, VESK_RCC_AHB2RSTR2, kSpiBit);
}

bool manager_running() {
    return vesk_sim_rcc_peripheral_running(VESK_RCC_AHB2ENR1, VESK_RCC_AHB2RSTR1, kManagerBit);
}

void sync_resets() {
    const uint32_t spi = vesk_sim_rcc_reset_count(VESK_RCC_AHB2RSTR2, kSpiBit);
    const uint32_t manager = vesk_sim_rcc_reset_count(VESK_RCC_AHB2RSTR1, kManagerBit);
    if(spi != model.spi_resets) model.regs = Registers{};
    if(manager != model.manager_resets) model.p1cr = 0;
    model.spi_resets = spi;
    model.manager_resets = manager;
}

uint32_t data_lines(const Registers& r) {
    switch((r.ccr & VESK_OCTOSPI_CCR_DMODE) >> VESK_OCTOSPI_CCR_DMODE_SHIFT) {
    case 1:
        return 1;
    case 2:
        return 2;
    case 3:
        return 4;
    case 4:
        return 8;
    default:
        return 0;
    }
}

// Indirect write with a data phase only: every byte written goes out.
bool writes(const Registers& r) {
    return (r.cr & VESK_OCTOSPI_CR_EN) && (r.cr & VESK_OCTOSPI_CR_FMODE) == 0 && data_lines(r) != 0 &&
           (r.ccr & (VESK_OCTOSPI_CCR_IMODE | VESK_OCTOSPI_CCR_ADMODE)) == 0;
}

uint64_t byte_ns(const Registers& r) {
    const uint64_t clocks = 8 / data_lines(r);
    const uint64_t cycles = clocks * ((r.dcr2 & VESK_OCTOSPI_DCR2_PRESCALER) + 1);
    return cycles * 1000000000ull / vesk_sim_core_clock_hz();
}

bool pin_routed(uint8_t pin) {
    if(vesk_sim_gpio_mode(kPortB, pin) != VeskSimGpioModeAlternate) return false;
    const uint32_t afr = vesk_sim_gpio_register(kPortB, pin < 8 ? VESK_GPIO_AFRL : VESK_GPIO_AFRH);
    return ((afr >> ((pin % 8) * 4)) & 0xFu) == kAltFn;
}

// The lines reach the pins: the manager's port 1 with its clock and low data lines, the
// pins in their alternate function, two data lines.
bool routed(const Registers& r) {
    const uint32_t port = VESK_OCTOSPIM_PCR_CLKEN | VESK_OCTOSPIM_PCR_IOLEN;
    if(!manager_running() || (model.p1cr & port) != port || data_lines(r) != 2) return false;
    return std::all_of(std::begin(kPins), std::end(kPins), pin_routed);
}

// Bytes written at `time_ns` go out after what is still on its way; returns their start.
uint64_t send(const uint8_t* bytes, size_t count, uint64_t time_ns) {
    Registers& r = model.regs;
    const uint64_t start = std::max(time_ns, r.busy_until);
    const uint64_t each = byte_ns(r);
    r.busy_until = start + count * each;
    r.open = true;
    if(!routed(r)) {
        model.unrouted += count;
    } else {
        model.bytes += count;
        if(model.listener != nullptr) model.listener(model.listener_context, bytes, count, start, each);
    }
    return start;
}

uint64_t dma_write(void*, const uint8_t* bytes, size_t count, uint64_t time_ns) {
    if(!spi_running()) return UINT64_MAX;
    sync_resets();
    const Registers& r = model.regs;
    if(!writes(r) || !(r.cr & VESK_OCTOSPI_CR_DMAEN)) return UINT64_MAX;
    send(bytes, count, time_ns);
    // The last byte is taken when it fits in the FIFO behind the bytes still going out.
    const uint64_t fifo = VESK_OCTOSPI_FIFO_BYTES * byte_ns(r);
    return r.busy_until > fifo ? std::max(time_ns, r.busy_until - fifo) : time_ns;
}

uint32_t status() {
    const Registers& r = model.regs;
    const uint64_t now = vesk_sim_now_ns();
    uint32_t sr = 0;
    uint64_t level = 0;
    if(r.busy_until > now && writes(r)) {
        level = std::min<uint64_t>(VESK_OCTOSPI_FIFO_BYTES, (r.busy_until - now + byte_ns(r) - 1) / byte_ns(r));
    }
    const uint64_t threshold = ((r.cr & VESK_OCTOSPI_CR_FTHRES) >> VESK_OCTOSPI_CR_FTHRES_SHIFT) + 1;
    if(VESK_OCTOSPI_FIFO_BYTES - level >= threshold) sr |= VESK_OCTOSPI_SR_FTF;
    if(r.open) sr |= VESK_OCTOSPI_SR_BUSY;
    return sr | static_cast<uint32_t>(level << VESK_OCTOSPI_SR_FLEVEL_SHIFT);
}

uint32_t read_spi(void*, uint32_t offset, unsigned size) {
    if(!spi_running()) return 0;
    sync_resets();
    const Registers& r = model.regs;
    uint32_t value = 0;
    switch(offset & ~3u) {
    case VESK_OCTOSPI_CR:
        value = r.cr;
        break;
    case VESK_OCTOSPI_DCR1:
        value = r.dcr1;
        break;
    case VESK_OCTOSPI_DCR2:
        value = r.dcr2;
        break;
    case VESK_OCTOSPI_SR:
        value = status();
        break;
    case VESK_OCTOSPI_DLR:
        value = r.dlr;
        break;
    case VESK_OCTOSPI_CCR:
        value = r.ccr;
        break;
    default:
        break;
    }
    return vesk::sim::lane_read(value, offset, size);
}

void write_spi(void*, uint32_t offset, uint32_t value, unsigned size) {
    if(!spi_running()) return;
    sync_resets();
    Registers& r = model.regs;
    const uint32_t aligned = offset & ~3u;
    if(aligned == VESK_OCTOSPI_DR) {
        if(!writes(r)) return;
        uint8_t bytes[4];
        for(unsigned i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
        send(bytes, size, vesk_sim_now_ns());
        return;
    }
    const bool busy = r.open;
    switch(aligned) {
    case VESK_OCTOSPI_CR: {
        const uint32_t merged = vesk::sim::lane_merge(r.cr, offset, value, size);
        // An abort or switching off ends the transfer: what was not yet out is lost.
        if((merged & VESK_OCTOSPI_CR_ABORT) || !(merged & VESK_OCTOSPI_CR_EN)) {
            r.open = false;
            r.busy_until = std::min(r.busy_until, vesk_sim_now_ns());
        }
        r.cr = merged & ~VESK_OCTOSPI_CR_ABORT;
        // A peripheral now ready for DMA lets a waiting channel go on.
        vesk_sim_gpdma_sync();
        break;
    }
    // The configuration is fixed while a transfer runs.
    case VESK_OCTOSPI_DCR1:
        if(!busy) r.dcr1 = vesk::sim::lane_merge(r.dcr1, offset, value, size);
        break;
    case VESK_OCTOSPI_DCR2:
        if(!busy) r.dcr2 = vesk::sim::lane_merge(r.dcr2, offset, value, size);
        break;
    case VESK_OCTOSPI_DLR:
        if(!busy) r.dlr = vesk::sim::lane_merge(r.dlr, offset, value, size);
        break;
    case VESK_OCTOSPI_CCR:
        if(!busy) r.ccr = vesk::sim::lane_merge(r.ccr, offset, value, size);
        break;
    default:
        break;
    }
}

uint32_t read_manager(void*, uint32_t offset, unsigned size) {
    if(!manager_running()) return 0;
    sync_resets();
    return (offset & ~3u) == VESK_OCTOSPIM_P1CR ? vesk::sim::lane_read(model.p1cr, offset, size) : 0;
}

void write_manager(void*, uint32_t offset, uint32_t value, unsigned size) {
    if(!manager_running()) return;
    sync_resets();
    if((offset & ~3u) == VESK_OCTOSPIM_P1CR) model.p1cr = vesk::sim::lane_merge(model.p1cr, offset, value, size);
}

void reset(void*) {
    model.regs = Registers{};
    model.p1cr = 0;
    model.spi_resets = vesk_sim_rcc_reset_count(VESK_RCC_AHB2RSTR2, kSpiBit);
    model.manager_resets = vesk_sim_rcc_reset_count(VESK_RCC_AHB2RSTR1, kManagerBit);
}

void attach() {
    model = Model{};
    reset(nullptr);
    vesk_sim_bus_map("OCTOSPI1", VESK_OCTOSPI1_BASE, VESK_OCTOSPI_SIZE, read_spi, write_spi, nullptr);
    vesk_sim_bus_map("OCTOSPIM", VESK_OCTOSPIM_BASE, VESK_OCTOSPIM_SIZE, read_manager, write_manager, nullptr);
    const VeskSimGpdmaPort port = {VESK_GPDMA_REQUEST_OCTOSPI1, nullptr, dma_write};
    vesk_sim_gpdma_add_port(VESK_OCTOSPI1_BASE + VESK_OCTOSPI_DR, &port);
    vesk_sim_on_reset(reset, nullptr);
}

} // namespace

extern "C" {

void vesk_sim_octospi_set_listener(VeskSimOctospiListener listener, void* context) {
    model.listener = listener;
    model.listener_context = context;
}

uint64_t vesk_sim_octospi_bytes(void) {
    return model.bytes;
}

uint64_t vesk_sim_octospi_unrouted_bytes(void) {
    return model.unrouted;
}

uint64_t vesk_sim_octospi_busy_until_ns(void) {
    return model.regs.busy_until;
}

} // extern "C"

VESK_SIM_MODEL(octospi, attach)
