// The clock controller: oscillators whose ready flags rise after their start-up time, PLL1
// that locks once its source runs (its settings frozen while it is on), the system clock
// switch that follows only to a ready source, the bus prescalers, the peripherals' clock and
// reset bits, kernel clock selection, and the backup domain's 32.768 kHz crystal (kept
// across resets, writable only with the power controller's DBP). The CPU keeps the
// simulator's speed whatever the switch selects; the frequencies serve the model's checks:
// a system clock above what the flash wait states or the voltage range allow is the kind
// of setting a real chip does not survive, so it is counted as a violation.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "../../../device/vesk_hal/clock/vesk_hal_rcc_regs.h"
#include "../gpio/register_lanes.hpp"
#include "vesk_sim.h"
#include "vesk_sim_flash.h"
#include "vesk_sim_pwr.h"
#include "vesk_sim_rcc.h"

namespace {

// Times are in nanoseconds, the unit vesk_sim_schedule_ns takes; kHseHz is the fixed crystal
// frequency the PLL and system clock computations assume.
constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000 * kUs;
constexpr uint32_t kMHz = 1000000;
constexpr uint32_t kHseHz = 16 * kMHz;
constexpr uint32_t kHsi16Hz = 16 * kMHz;

// One CR oscillator: its enable bit, the ready bit that rises startup_ns after the enable goes
// from 0 to 1, and that delay.
struct Oscillator {
    uint32_t on;
    uint32_t ready;
    uint64_t startup_ns;
};

// The oscillators switched in CR.
constexpr Oscillator kOscillators[] = {
    {VESK_RCC_CR_MSISON, VESK_RCC_CR_MSISRDY, 5 * kUs}, {VESK_RCC_CR_MSIKON, VESK_RCC_CR_MSIKRDY, 5 * kUs},
    {VESK_RCC_CR_HSION, VESK_RCC_CR_HSIRDY, 4 * kUs},   {VESK_RCC_CR_HSI48ON, VESK_RCC_CR_HSI48RDY, 5 * kUs},
    {VESK_RCC_CR_HSEON, VESK_RCC_CR_HSERDY, 2 * kMs},
};
// The index into kOscillators is also the index into Model::generation and the low byte of a
// scheduled event's packed context, so the table must stay under 256 entries and in the same order
// as vesk_sim_rcc_fail_hse's index 4 (HSE).
constexpr size_t kOscillatorCount = std::size(kOscillators);
constexpr uint64_t kPllLockNs = 40 * kUs;
constexpr uint64_t kSwitchNs = 1 * kUs;
constexpr uint64_t kLseStartupNs = 20 * kMs;
constexpr uint64_t kLseSystemNs = 10 * kUs;

// Bits a CR write cannot change: write_cr keeps their old value, so only the scheduled events and
// the failure hooks set or clear them.
constexpr uint32_t kCrReadOnly = VESK_RCC_CR_MSISRDY | VESK_RCC_CR_MSIKRDY | VESK_RCC_CR_HSIRDY | VESK_RCC_CR_HSI48RDY |
                                 (1u << 15) | VESK_RCC_CR_HSERDY | VESK_RCC_CR_PLL1RDY | (1u << 27) | (1u << 29);
constexpr uint32_t kBdcrReadOnly = VESK_RCC_BDCR_LSERDY | VESK_RCC_BDCR_LSESYSRDY | VESK_RCC_BDCR_LSECSSD | (1u << 27);
// kNmi goes to vesk_sim_exception_raise on an HSE failure with CSSON; kTampIrqn goes to
// vesk_sim_irq_raise on an LSE failure with LSECSSON.
constexpr uint32_t kNmi = 2;
constexpr uint32_t kTampIrqn = 4;

struct ResetValue {
    uint32_t offset;
    uint32_t value;
};

// MSIS and MSIK on and ready at 4 MHz; the memories' and the flash interface's clocks on.
constexpr ResetValue kResetValues[] = {
    {VESK_RCC_CR, 0x00000035u},
    {VESK_RCC_ICSCR1, 0x44000000u},
    {VESK_RCC_ICSCR2, 0x00084210u},
    {VESK_RCC_ICSCR3, 0x00100000u},
    {VESK_RCC_PLL1DIVR, VESK_RCC_PLL1DIVR_RESET},
    {0x3Cu, VESK_RCC_PLL1DIVR_RESET},
    {0x44u, VESK_RCC_PLL1DIVR_RESET}, // PLL2DIVR, PLL3DIVR
    {VESK_RCC_AHB1ENR, 0xD0000100u},
    {VESK_RCC_AHB2ENR1, 0xC0000000u},
    {VESK_RCC_AHB2ENR2, 0xC0000000u},
    {VESK_RCC_AHB3ENR, 0x80000000u},
    {VESK_RCC_CSR, 0x00004400u},
};

// Words whose 0-to-1 bit writes are counted in Model::reset_counts, which peripheral models
// compare against the count they last saw.
constexpr uint32_t kResetRegisters[] = {VESK_RCC_AHB1RSTR,  VESK_RCC_AHB2RSTR1, VESK_RCC_AHB2RSTR2, VESK_RCC_AHB3RSTR,
                                        VESK_RCC_APB1RSTR1, VESK_RCC_APB1RSTR2, VESK_RCC_APB2RSTR,  VESK_RCC_APB3RSTR};

// MSIS frequencies by range.
constexpr uint32_t kMsiHz[16] = {48000000, 24000000, 16000000, 12000000, 4000000, 2000000, 1330000, 1000000,
                                 3072000,  1536000,  1024000,  768000,   400000,  200000,  133000,  100000};

// All register state except BDCR lives in regs; the generation counters tag scheduled events so
// that an event whose oscillator or PLL was switched off and on again since scheduling finds a
// newer generation and does nothing.
struct Model {
    std::array<uint32_t, VESK_RCC_SIZE / 4> regs{};
    // The backup domain: survives resets.
    uint32_t bdcr = 0;
    // Bumped whenever the LSE stops, restarts or the backup domain is reset, cancelling pending
    // lse_ready and lse_system_ready events.
    uint32_t lse_generation = 0;
    std::array<uint32_t, kOscillatorCount> generation{};
    uint32_t pll_generation = 0;
    // Assertions by register word and bit: models ask at every access whether their reset came.
    std::array<std::array<uint32_t, 32>, VESK_RCC_SIZE / 4> reset_counts{};
    // Every bus write with the value read back afterwards, so refused changes and read-only bits
    // appear as the register really holds them.
    std::vector<VeskSimRccWrite> writes;
    uint32_t violations = 0;
    std::string last_violation;
    // Ready bits of oscillators that never start: write_cr schedules no ready event for them.
    uint32_t dead_ready_bits = 0;
    bool lse_dead = false;
    uint32_t backup_domain_resets = 0;
};

Model model;

// Moves on with every change of the registers (never goes back, not even in a new world), so
// that a peripheral model may keep what it last worked out from them.
uint64_t register_generation = 1;

// The offset must be a word offset below VESK_RCC_SIZE; the bus mapping and the range checks of
// the exported functions keep it so.
uint32_t& reg(uint32_t offset) {
    return model.regs[offset / 4];
}

bool cr_has(uint32_t bit) {
    return (reg(VESK_RCC_CR) & bit) != 0;
}

// Every violation is counted, but only the latest message is kept.
void violation(std::string what) {
    model.violations++;
    model.last_violation = std::move(what);
}

uint32_t field(uint32_t value, uint32_t shift, uint32_t mask) {
    return (value >> shift) & mask;
}

// MSIRGSEL picks the range from ICSCR1 bits 28 to 31, otherwise from CSR bits 12 to 15; range 0
// gives 48 MHz, range 15 gives 100 kHz.
uint32_t msis_hz() {
    const uint32_t icscr1 = reg(VESK_RCC_ICSCR1);
    const uint32_t range =
        (icscr1 & VESK_RCC_ICSCR1_MSIRGSEL) ? field(icscr1, 28, 0xF) : field(reg(VESK_RCC_CSR), 12, 0xF);
    return kMsiHz[range];
}

// PLL1's input after the M divider; 0 without a source.
uint64_t pll1_input_hz() {
    const uint32_t cfgr = reg(VESK_RCC_PLL1CFGR);
    // The M field holds the divider minus one: field 1 divides by 2.
    const uint32_t m = field(cfgr, VESK_RCC_PLL1CFGR_PLL1M_SHIFT, 0xF) + 1;
    switch(cfgr & VESK_RCC_PLL1CFGR_PLL1SRC) {
    case 1:
        return msis_hz() / m;
    case 2:
        return kHsi16Hz / m;
    case 3:
        return kHseHz / m;
    default:
        return 0;
    }
}

// For example HSE 16 MHz with M field 1 gives an 8 MHz input; an N field of 39 multiplies by 40 to
// a 320 MHz VCO.
uint64_t pll1_vco_hz() {
    return pll1_input_hz() * (field(reg(VESK_RCC_PLL1DIVR), VESK_RCC_PLL1DIVR_N_SHIFT, 0x1FF) + 1);
}

// Divides the VCO by the 7-bit field at `shift` plus one: the 320 MHz VCO with an R field of 1
// gives 160 MHz.
uint32_t pll1_output_hz(uint32_t shift) {
    return static_cast<uint32_t>(pll1_vco_hz() / (field(reg(VESK_RCC_PLL1DIVR), shift, 0x7F) + 1));
}

// Indexed by the two-bit SW value in the order MSIS, HSI16, HSE, PLL1.
bool source_ready(uint32_t sysclk) {
    constexpr uint32_t kReady[] = {VESK_RCC_CR_MSISRDY, VESK_RCC_CR_HSIRDY, VESK_RCC_CR_HSERDY, VESK_RCC_CR_PLL1RDY};
    return cr_has(kReady[sysclk & 3]);
}

// PLL1SRC 0 maps to 0, which pll1_lock treats as no source.
uint32_t pll1_source_ready_bit() {
    constexpr uint32_t kReady[] = {0, VESK_RCC_CR_MSISRDY, VESK_RCC_CR_HSIRDY, VESK_RCC_CR_HSERDY};
    return kReady[reg(VESK_RCC_PLL1CFGR) & VESK_RCC_PLL1CFGR_PLL1SRC];
}

// Reads SWS, not SW, so the frequency changes only once a requested switch has completed.
uint32_t sysclk_hz() {
    switch(field(reg(VESK_RCC_CFGR1), VESK_RCC_CFGR1_SWS_SHIFT, 3)) {
    case VESK_RCC_SYSCLK_MSIS:
        return msis_hz();
    case VESK_RCC_SYSCLK_HSI16:
        return kHsi16Hz;
    case VESK_RCC_SYSCLK_HSE:
        return kHseHz;
    default:
        return pll1_output_hz(VESK_RCC_PLL1DIVR_R_SHIFT);
    }
}

uint32_t ahb_hz() {
    // HPRE below 8 leaves the clock undivided; 8 to 15 index kDivider, so 9 divides by 4.
    const uint32_t hpre = reg(VESK_RCC_CFGR2) & VESK_RCC_CFGR2_HPRE;
    constexpr uint32_t kDivider[8] = {2, 4, 8, 16, 64, 128, 256, 512};
    return hpre < 8 ? sysclk_hz() : sysclk_hz() / kDivider[hpre - 8];
}

// The highest AHB clock the flash wait states allow in the voltage range, and the range's own limit.
void check_limits() {
    // Tables are indexed by range 1 to 4. Example: range 1 with latency 3 allows (3 + 1) * 32 =
    // 128 MHz, so 160 MHz passes the range cap but is counted as too few wait states.
    const uint32_t range = vesk_sim_pwr_voltage_range();
    constexpr uint32_t kRangeMaxMHz[5] = {0, 160, 110, 55, 25};
    constexpr uint32_t kPerWaitStateMHz[5] = {0, 32, 30, 24, 12};
    // Only the low four bits of the flash controller's register at offset 0 are taken as the
    // latency.
    const uint32_t latency = vesk_sim_flash_register(0) & 0xFu;
    const uint32_t hz = ahb_hz();
    if(hz > kRangeMaxMHz[range] * kMHz) {
        violation("system clock " + std::to_string(hz) + " Hz above voltage range " + std::to_string(range));
    } else if(hz > (latency + 1) * kPerWaitStateMHz[range] * kMHz) {
        violation("system clock " + std::to_string(hz) + " Hz with " + std::to_string(latency) + " wait states");
    }
}

// Called 1 µs after a CFGR1 write and again whenever an oscillator or PLL1 becomes ready, so a
// switch requested to a source not yet ready completes once it is.
void try_switch() {
    const uint32_t sw = reg(VESK_RCC_CFGR1) & VESK_RCC_CFGR1_SW;
    const uint32_t sws = field(reg(VESK_RCC_CFGR1), VESK_RCC_CFGR1_SWS_SHIFT, 3);
    if(sw == sws || !source_ready(sw)) return;
    reg(VESK_RCC_CFGR1) = (reg(VESK_RCC_CFGR1) & ~VESK_RCC_CFGR1_SWS) | (sw << VESK_RCC_CFGR1_SWS_SHIFT);
    check_limits();
}

void switch_due(void*) {
    try_switch();
}

// A stale event (PLL1 turned off, or restarted, since scheduling) is ignored, as is one arriving
// after PLL1ON was cleared.
void pll1_lock(void* context) {
    if(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)) != model.pll_generation) return;
    if(!cr_has(VESK_RCC_CR_PLL1ON)) return;
    const uint32_t source = pll1_source_ready_bit();
    // Without a running source PLL1 never locks: PLL1RDY stays clear and the switch to it waits
    // forever.
    if(source == 0 || !cr_has(source)) {
        violation("PLL1 started without its source running");
        return;
    }
    // Out-of-range input or VCO is only recorded; PLL1 still locks and the switch proceeds.
    const uint64_t input = pll1_input_hz();
    const bool wide = (reg(VESK_RCC_PLL1CFGR) & VESK_RCC_PLL1CFGR_PLL1RGE) == VESK_RCC_PLL1CFGR_PLL1RGE_8_16;
    if(input < (wide ? 8 : 4) * kMHz || input > (wide ? 16 : 8) * kMHz) {
        violation("PLL1 input " + std::to_string(input) + " Hz outside its range setting");
    }
    if(pll1_vco_hz() < 128ull * kMHz || pll1_vco_hz() > 544ull * kMHz) {
        violation("PLL1 VCO " + std::to_string(pll1_vco_hz()) + " Hz out of range");
    }
    reg(VESK_RCC_CR) |= VESK_RCC_CR_PLL1RDY;
    try_switch();
}

// Example: index 4 with generation 3 packs to 0x304; oscillator_ready splits it back into the low
// byte and the rest.
uintptr_t pack(size_t index, uint32_t generation) {
    return (uintptr_t{generation} << 8) | index;
}

void oscillator_ready(void* context) {
    const auto packed = reinterpret_cast<uintptr_t>(context);
    const size_t index = packed & 0xFF;
    if((packed >> 8) != model.generation[index]) return;
    const Oscillator& osc = kOscillators[index];
    if(!cr_has(osc.on)) return;
    reg(VESK_RCC_CR) |= osc.ready;
    try_switch();
}

// What the system clock or PLL1 runs from cannot be switched off.
bool in_use(uint32_t ready_bit) {
    const uint32_t sws = field(reg(VESK_RCC_CFGR1), VESK_RCC_CFGR1_SWS_SHIFT, 3);
    constexpr uint32_t kSysclkReady[] = {VESK_RCC_CR_MSISRDY, VESK_RCC_CR_HSIRDY, VESK_RCC_CR_HSERDY,
                                         VESK_RCC_CR_PLL1RDY};
    if(kSysclkReady[sws] == ready_bit) return true;
    return cr_has(VESK_RCC_CR_PLL1ON) && pll1_source_ready_bit() == ready_bit;
}

// Per oscillator: a request to stop one in use is refused by restoring its on bit; a start bumps
// its generation and schedules its ready event unless it is marked dead; a stop bumps the
// generation, cancelling a pending ready, and drops its ready bit. PLL1 follows the same pattern
// with its lock event.
void write_cr(uint32_t value) {
    const uint32_t old = reg(VESK_RCC_CR);
    uint32_t next = (value & ~kCrReadOnly) | (old & kCrReadOnly);
    // The bypass is chosen only while the crystal's oscillator is off.
    if(old & VESK_RCC_CR_HSEON) next = (next & ~VESK_RCC_CR_HSEBYP) | (old & VESK_RCC_CR_HSEBYP);
    for(size_t i = 0; i < kOscillatorCount; i++) {
        const Oscillator& osc = kOscillators[i];
        const bool was = old & osc.on, now = next & osc.on;
        if(was && !now && in_use(osc.ready)) next |= osc.on;
        if(!was && now) {
            model.generation[i]++;
            if(!(model.dead_ready_bits & osc.ready)) {
                vesk_sim_schedule_ns(osc.startup_ns, oscillator_ready,
                                     reinterpret_cast<void*>(pack(i, model.generation[i])));
            }
        } else if(was && !(next & osc.on)) {
            model.generation[i]++;
            next &= ~osc.ready;
        }
    }
    const bool pll_was = old & VESK_RCC_CR_PLL1ON, pll_now = next & VESK_RCC_CR_PLL1ON;
    if(pll_was && !pll_now && in_use(VESK_RCC_CR_PLL1RDY)) next |= VESK_RCC_CR_PLL1ON;
    if(!pll_was && pll_now) {
        model.pll_generation++;
        vesk_sim_schedule_ns(kPllLockNs, pll1_lock, reinterpret_cast<void*>(uintptr_t{model.pll_generation}));
    } else if(pll_was && !(next & VESK_RCC_CR_PLL1ON)) {
        model.pll_generation++;
        next &= ~VESK_RCC_CR_PLL1RDY;
    }
    reg(VESK_RCC_CR) = next;
}

void lse_system_ready(void* context) {
    if(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)) != model.lse_generation) return;
    if(model.bdcr & VESK_RCC_BDCR_LSESYSEN) model.bdcr |= VESK_RCC_BDCR_LSESYSRDY;
}

void lse_ready(void* context) {
    if(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)) != model.lse_generation) return;
    if(!(model.bdcr & VESK_RCC_BDCR_LSEON)) return;
    model.bdcr |= VESK_RCC_BDCR_LSERDY;
    if(model.bdcr & VESK_RCC_BDCR_LSESYSEN) vesk_sim_schedule_ns(kLseSystemNs, lse_system_ready, context);
}

// Without DBP in the power controller the write is dropped whole.
void write_bdcr(uint32_t value) {
    if(!vesk_sim_pwr_backup_writable()) return;
    const uint32_t old = model.bdcr;
    // BDRST leaves only that bit set, stops the LSE by bumping its generation and counts a backup
    // domain reset; the next write without BDRST proceeds normally.
    if(value & VESK_RCC_BDCR_BDRST) {
        model.bdcr = VESK_RCC_BDCR_BDRST;
        model.lse_generation++;
        model.backup_domain_resets++;
        return;
    }
    uint32_t next = (value & ~kBdcrReadOnly) | (old & kBdcrReadOnly);
    // The failure flag goes with the clock security that raised it.
    if(!(next & VESK_RCC_BDCR_LSECSSON)) next &= ~VESK_RCC_BDCR_LSECSSD;
    void* generation = nullptr;
    if(!(old & VESK_RCC_BDCR_LSEON) && (next & VESK_RCC_BDCR_LSEON)) {
        model.lse_generation++;
        generation = reinterpret_cast<void*>(uintptr_t{model.lse_generation});
        if(!model.lse_dead) vesk_sim_schedule_ns(kLseStartupNs, lse_ready, generation);
    } else if(!(next & VESK_RCC_BDCR_LSEON)) {
        model.lse_generation++;
        next &= ~(VESK_RCC_BDCR_LSERDY | VESK_RCC_BDCR_LSESYSRDY);
    }
    // Enabling LSESYSEN after the LSE is already ready schedules LSESYSRDY here, since lse_ready
    // will not run again.
    if(!(next & VESK_RCC_BDCR_LSESYSEN)) {
        next &= ~VESK_RCC_BDCR_LSESYSRDY;
    } else if(!(old & VESK_RCC_BDCR_LSESYSEN) && (next & VESK_RCC_BDCR_LSERDY)) {
        vesk_sim_schedule_ns(kLseSystemNs, lse_system_ready, reinterpret_cast<void*>(uintptr_t{model.lse_generation}));
    }
    model.bdcr = next;
}

bool is_reset_register(uint32_t offset) {
    for(uint32_t r : kResetRegisters) {
        if(r == offset) return true;
    }
    return false;
}

void write_register(uint32_t offset, uint32_t value) {
    switch(offset) {
    case VESK_RCC_CR:
        write_cr(value);
        break;
    case VESK_RCC_CFGR1:
        // SWS is kept from the register; it changes only through try_switch, scheduled 1 µs later.
        reg(offset) = (value & ~VESK_RCC_CFGR1_SWS) | (reg(offset) & VESK_RCC_CFGR1_SWS);
        vesk_sim_schedule_ns(kSwitchNs, switch_due, nullptr);
        break;
    case VESK_RCC_CFGR2:
    case VESK_RCC_CFGR3:
        reg(offset) = value;
        check_limits();
        break;
    case VESK_RCC_PLL1CFGR:
    case VESK_RCC_PLL1DIVR:
    case VESK_RCC_PLL1FRACR:
        // PLL1's settings are frozen while PLL1ON is set: rewriting the same value is accepted
        // silently, a different one is ignored and counted as a violation.
        if(cr_has(VESK_RCC_CR_PLL1ON)) {
            if(value != reg(offset)) violation("PLL1 settings written while it runs");
            break;
        }
        reg(offset) = value;
        break;
    case VESK_RCC_BDCR:
        write_bdcr(value);
        break;
    // CIFR is read-only; its flags are cleared by writing ones to CICR.
    case VESK_RCC_CIFR:
        break;
    case VESK_RCC_CICR:
        reg(VESK_RCC_CIFR) &= ~value;
        break;
    default:
        if(is_reset_register(offset)) {
            // Only bits going from 0 to 1 count: with 0b0010 held, writing 0b0110 counts bit 2
            // once, and rewriting 0b0110 counts nothing.
            const uint32_t asserted = value & ~reg(offset);
            for(uint32_t bit = 0; bit < 32; bit++) {
                if(asserted & (1u << bit)) model.reset_counts[offset / 4][bit]++;
            }
        }
        reg(offset) = value;
        break;
    }
}

uint32_t read_register(uint32_t offset) {
    // BDCR is served from model.bdcr, outside regs, so reset's fill does not clear it.
    return offset == VESK_RCC_BDCR ? model.bdcr : reg(offset);
}

uint32_t read(void*, uint32_t offset, unsigned size) {
    return vesk::sim::lane_read(read_register(offset & ~3u), offset, size);
}

void write(void*, uint32_t offset, uint32_t value, unsigned size) {
    const uint32_t word = offset & ~3u;
    // Partial-width writes are merged into the current value before the register logic sees the
    // whole word.
    write_register(word, vesk::sim::lane_merge(read_register(word), offset, value, size));
    // Bumped on every write, changed or not, so ClockGate-style caches re-read the enable and
    // reset bits.
    register_generation++;
    model.writes.push_back({word, read_register(word), vesk_sim_now_ns()});
}

void reset(void*) {
    register_generation++;
    // The reset counts are not cleared, so models keep comparing against counts that only grow.
    model.regs.fill(0);
    for(const ResetValue& r : kResetValues) reg(r.offset) = r.value;
    model.generation.fill(0);
    // Cancels a pending PLL1 lock event.
    model.pll_generation++;
    // The crystal of the backup domain keeps running; a start that was under way goes on.
    if((model.bdcr & VESK_RCC_BDCR_LSEON) && !(model.bdcr & VESK_RCC_BDCR_LSERDY) && !model.lse_dead) {
        vesk_sim_schedule_ns(kLseStartupNs, lse_ready, reinterpret_cast<void*>(uintptr_t{model.lse_generation}));
    }
}

// A board whose battery has kept the backup domain since an earlier start: the crystal runs
// and clocks the RTC. A test that wants a fresh domain cuts its supply first
// (vesk_sim_backup_domain_power_loss).
constexpr uint32_t kBdcrRunningDomain =
    VESK_RCC_BDCR_LSEON | VESK_RCC_BDCR_LSERDY | VESK_RCC_BDCR_RTCSEL_LSE | VESK_RCC_BDCR_RTCEN;

// BDCR is set before reset so reset sees the LSE already ready and schedules no start-up.
void attach() {
    model = Model{};
    model.bdcr = kBdcrRunningDomain;
    reset(nullptr);
    vesk_sim_bus_map("RCC", VESK_RCC_BASE, VESK_RCC_SIZE, read, write, nullptr);
    vesk_sim_on_reset(reset, nullptr);
}

} // namespace

extern "C" {

uint32_t vesk_sim_rcc_register(uint32_t offset) {
    return offset < VESK_RCC_SIZE ? read_register(offset & ~3u) : 0;
}

// Copies at most `max` entries but returns the full count, so a caller can tell the log was cut
// short.
size_t vesk_sim_rcc_writes(VeskSimRccWrite* out, size_t max) {
    for(size_t i = 0; i < max && i < model.writes.size(); i++) out[i] = model.writes[i];
    return model.writes.size();
}

void vesk_sim_rcc_clear_writes(void) {
    model.writes.clear();
}

uint32_t vesk_sim_rcc_sysclk_hz(void) {
    return sysclk_hz();
}

uint32_t vesk_sim_rcc_violations(void) {
    return model.violations;
}

const char* vesk_sim_rcc_last_violation(void) {
    return model.last_violation.c_str();
}

// Models ask at every register access: enable and reset registers are plain words.
bool vesk_sim_rcc_peripheral_running(uint32_t enable_offset, uint32_t reset_offset, uint32_t bit) {
    // Out-of-range offsets or bits read as not running rather than indexing past the registers.
    if(enable_offset >= VESK_RCC_SIZE || reset_offset >= VESK_RCC_SIZE || bit >= 32) return false;
    return ((reg(enable_offset) >> bit) & 1u) && !((reg(reset_offset) >> bit) & 1u);
}

uint64_t vesk_sim_rcc_generation(void) {
    return register_generation;
}

uint32_t vesk_sim_rcc_reset_count(uint32_t reset_offset, uint32_t bit) {
    return reset_offset < VESK_RCC_SIZE && bit < 32 ? model.reset_counts[reset_offset / 4][bit] : 0;
}

// For the LSE, marking it dead also stops it and drops its ready flags; clearing the mark restarts
// nothing. For the others the mark only prevents future ready events and leaves a ready bit
// already set.
void vesk_sim_rcc_set_oscillator_dead(uint32_t ready_bit, bool dead) {
    if(ready_bit == VESK_SIM_RCC_LSE) {
        model.lse_dead = dead;
        if(dead) {
            model.lse_generation++;
            model.bdcr &= ~(VESK_RCC_BDCR_LSERDY | VESK_RCC_BDCR_LSESYSRDY);
        }
    } else if(dead) {
        model.dead_ready_bits |= ready_bit;
    } else {
        model.dead_ready_bits &= ~ready_bit;
    }
}

uint32_t vesk_sim_rcc_backup_domain_resets(void) {
    return model.backup_domain_resets;
}

// Clears BDCR without the DBP check and cancels pending LSE events, counting as a backup domain
// reset.
void vesk_sim_rcc_backup_domain_power_loss(void) {
    model.bdcr = 0;
    model.lse_generation++;
    model.backup_domain_resets++;
}

// Index 4 is HSE's entry in kOscillators: the bump cancels a pending ready event. The system clock
// selection is left as it is; with CSSON the failure flag is set and the NMI raised.
void vesk_sim_rcc_fail_hse(void) {
    model.dead_ready_bits |= VESK_RCC_CR_HSERDY;
    model.generation[4]++;
    reg(VESK_RCC_CR) &= ~VESK_RCC_CR_HSERDY;
    if(cr_has(VESK_RCC_CR_CSSON)) {
        reg(VESK_RCC_CIFR) |= VESK_RCC_CIFR_HSECSSF;
        vesk_sim_exception_raise(kNmi);
    }
}

// With `stops` the LSE is marked dead and its ready flags drop; either way, clock security on
// raises the failure flag and the TAMP interrupt.
void vesk_sim_rcc_fail_lse(bool stops) {
    if(stops) {
        model.lse_dead = true;
        model.lse_generation++;
        model.bdcr &= ~(VESK_RCC_BDCR_LSERDY | VESK_RCC_BDCR_LSESYSRDY);
    }
    if(model.bdcr & VESK_RCC_BDCR_LSECSSON) {
        model.bdcr |= VESK_RCC_BDCR_LSECSSD;
        vesk_sim_irq_raise(kTampIrqn);
    }
}

} // extern "C"

VESK_SIM_MODEL(rcc, attach)
