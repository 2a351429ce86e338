// The random number generator: enabled, it makes a word after its start-up time and the
// next one after each read (data ready); it needs its kernel clock (HSI48 for selection 0
// or 1, HSI16 for 2), else, like with the clock error switch on, it flags a clock error and
// makes nothing. A seed error stops it until the interrupt flag is cleared and the 12 words
// of its pipeline are read. Words come from a fixed pseudo-random sequence, so runs repeat.

#include <cstdint>
#include <vector>

#include "../../../device/vesk_hal/clock/vesk_hal_rcc_regs.h"
#include "../../../device/vesk_hal/clock/vesk_hal_rng_regs.h"
#include "vesk_sim.h"
#include "vesk_sim_rcc.h"
#include "../rcc/clock_gate.hpp"
#include "vesk_sim_rng.h"

namespace {

constexpr uint64_t kFirstWordNs = 5000;
constexpr uint64_t kNextWordNs = 1000;

struct Model {
    // Registers; a reset puts them back.
    uint32_t cr = 0;
    uint32_t latched = 0; // CEIS, SEIS
    bool clock_error = false;
    bool seed_error = false;
    uint32_t discard_left = 0;
    bool ready = false;
    bool first = true;
    uint32_t data = 0;
    VeskSimActionId action = 0;
    // The generator's state and the switches; kept across resets.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    bool clock_error_switch = false;
    std::vector<VeskSimRngRead> reads;
};

Model model;
vesk::sim::ClockGate gate(VESK_RCC_AHB2ENR1, VESK_RCC_AHB2RSTR1, 18);

uint32_t next_word() {
    model.state ^= model.state >> 12;
    model.state ^= model.state << 25;
    model.state ^= model.state >> 27;
    return static_cast<uint32_t>((model.state * 0x2545F4914F6CDD1Dull) >> 32);
}

bool kernel_clock_runs() {
    const uint32_t cr = vesk_sim_rcc_register(VESK_RCC_CR);
    switch((vesk_sim_rcc_register(VESK_RCC_CCIPR2) & VESK_RCC_CCIPR2_RNGSEL) >> 12) {
    case 0:
    case 1:
        return cr & VESK_RCC_CR_HSI48RDY;
    case 2:
        return cr & VESK_RCC_CR_HSIRDY;
    default:
        return false;
    }
}

bool enabled() {
    return model.cr & VESK_RNG_CR_RNGEN;
}

void cancel() {
    if(model.action != 0) vesk_sim_cancel(model.action);
    model.action = 0;
}

void word_made(void*) {
    model.action = 0;
    if(!enabled() || model.clock_error || model.seed_error) return;
    model.data = next_word();
    model.ready = true;
    model.first = false;
}

// Brings the clock error flags up to date, then makes the next word if nothing stops it.
void update() {
    const bool error = enabled() && !(model.cr & VESK_RNG_CR_CED) && (model.clock_error_switch || !kernel_clock_runs());
    if(error && !model.clock_error) model.latched |= VESK_RNG_SR_CEIS;
    model.clock_error = error;
    const bool can_make = enabled() && !model.clock_error && !model.seed_error && !model.ready;
    if(can_make && model.action == 0) {
        model.action = vesk_sim_schedule_ns(model.first ? kFirstWordNs : kNextWordNs, word_made, nullptr);
    } else if(!can_make) {
        cancel();
    }
}

void reset_registers(void*) {
    cancel();
    model.cr = 0;
    model.latched = 0;
    model.clock_error = model.seed_error = model.ready = false;
    model.discard_left = 0;
    model.first = true;
    gate.forget_resets();
}

bool running() {
    if(!gate.running()) return false;
    if(gate.reset_asserted()) reset_registers(nullptr);
    return true;
}

uint32_t read_data() {
    const bool valid = model.ready && !model.seed_error;
    const uint32_t value = model.data;
    model.reads.push_back({value, valid});
    model.ready = false;
    if(model.seed_error && !(model.latched & VESK_RNG_SR_SEIS) && model.discard_left > 0 && --model.discard_left == 0) {
        model.seed_error = false;
        model.first = true;
    }
    update();
    return value;
}

uint32_t read(void*, uint32_t offset, unsigned) {
    if(!running()) return 0;
    update();
    switch(offset) {
    case VESK_RNG_CR:
        return model.cr;
    case VESK_RNG_SR:
        return (model.ready && !model.seed_error ? VESK_RNG_SR_DRDY : 0) | (model.clock_error ? VESK_RNG_SR_CECS : 0) |
               (model.seed_error ? VESK_RNG_SR_SECS : 0) | model.latched;
    case VESK_RNG_DR:
        return read_data();
    default:
        return 0;
    }
}

void write(void*, uint32_t offset, uint32_t value, unsigned) {
    if(!running()) return;
    switch(offset) {
    case VESK_RNG_CR:
        model.cr = value;
        if(!enabled()) {
            model.ready = false;
            model.first = true;
        }
        break;
    case VESK_RNG_SR:
        // The interrupt flags clear on a written 0.
        model.latched &= value | ~(VESK_RNG_SR_CEIS | VESK_RNG_SR_SEIS);
        break;
    default:
        break;
    }
    update();
}

void attach() {
    model = Model{};
    reset_registers(nullptr);
    vesk_sim_bus_map("RNG", VESK_RNG_BASE, VESK_RNG_SIZE, read, write, nullptr);
    vesk_sim_on_reset(reset_registers, nullptr);
}

} // namespace

extern "C" {

void vesk_sim_rng_set_clock_error(bool on) {
    model.clock_error_switch = on;
    update();
}

void vesk_sim_rng_seed_error(void) {
    model.seed_error = true;
    model.ready = false;
    model.discard_left = VESK_RNG_SEED_ERROR_WORDS;
    model.latched |= VESK_RNG_SR_SEIS;
    update();
}

size_t vesk_sim_rng_reads(VeskSimRngRead* out, size_t max) {
    for(size_t i = 0; i < max && i < model.reads.size(); i++) out[i] = model.reads[i];
    return model.reads.size();
}

} // extern "C"

VESK_SIM_MODEL(rng, attach)
