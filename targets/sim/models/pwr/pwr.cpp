// The power controller below its standby pull registers (those are the pin model's): the
// voltage range, whose ready flag drops while the regulator settles on a new range, the
// supply monitoring bits, and the backup domain's write access. The write access, like the
// backup domain itself, survives resets; only a new world clears it.

#include <array>
#include <cstdint>

#include "../../../device/vesk_hal/clock/vesk_hal_pwr_regs.h"
#include "../gpio/register_lanes.hpp"
#include "vesk_sim.h"
#include "vesk_sim_pwr.h"

namespace {

constexpr uint32_t kMappedSize = VESK_PWR_PUCRA;
constexpr uint64_t kVoltageSettleNs = 20000;
constexpr uint32_t kVosrBoostEn = 1u << 18;
constexpr uint32_t kVosrBoostRdy = 1u << 14;

struct Model {
    std::array<uint32_t, kMappedSize / 4> regs{};
    uint32_t range = 4; // in force
    uint32_t generation = 0;
};

Model model;

uint32_t& reg(uint32_t offset) {
    return model.regs[offset / 4];
}

uint32_t range_of(uint32_t vosr) {
    return 4 - ((vosr & VESK_PWR_VOSR_VOS) >> VESK_PWR_VOSR_VOS_SHIFT);
}

void voltage_settled(void* context) {
    if(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)) != model.generation) return;
    reg(VESK_PWR_VOSR) |= VESK_PWR_VOSR_VOSRDY;
    if(reg(VESK_PWR_VOSR) & kVosrBoostEn) reg(VESK_PWR_VOSR) |= kVosrBoostRdy;
    model.range = range_of(reg(VESK_PWR_VOSR));
}

void write_vosr(uint32_t value) {
    const uint32_t old = reg(VESK_PWR_VOSR);
    const uint32_t next = (value & (VESK_PWR_VOSR_VOS | kVosrBoostEn)) | (old & (VESK_PWR_VOSR_VOSRDY | kVosrBoostRdy));
    reg(VESK_PWR_VOSR) = next;
    if((next ^ old) & (VESK_PWR_VOSR_VOS | kVosrBoostEn)) {
        // Until the regulator settles the slower of the two ranges holds.
        if(range_of(next) > model.range) model.range = range_of(next);
        reg(VESK_PWR_VOSR) &= ~(VESK_PWR_VOSR_VOSRDY | kVosrBoostRdy);
        model.generation++;
        vesk_sim_schedule_ns(kVoltageSettleNs, voltage_settled, reinterpret_cast<void*>(uintptr_t{model.generation}));
    }
}

uint32_t read(void*, uint32_t offset, unsigned size) {
    return vesk::sim::lane_read(reg(offset & ~3u), offset, size);
}

void write(void*, uint32_t offset, uint32_t value, unsigned size) {
    const uint32_t word = offset & ~3u;
    const uint32_t merged = vesk::sim::lane_merge(reg(word), offset, value, size);
    switch(word) {
    case VESK_PWR_VOSR:
        write_vosr(merged);
        break;
    case VESK_PWR_DBPR:
        reg(word) = merged & VESK_PWR_DBPR_DBP;
        break;
    default:
        reg(word) = merged;
        break;
    }
}

void reset(void*) {
    const uint32_t dbpr = reg(VESK_PWR_DBPR);
    model.regs.fill(0);
    reg(VESK_PWR_VOSR) = VESK_PWR_VOSR_RESET;
    reg(VESK_PWR_DBPR) = dbpr;
    model.range = 4;
    model.generation++;
}

void attach() {
    model = Model{};
    reset(nullptr);
    vesk_sim_bus_map("PWR", VESK_PWR_BASE, kMappedSize, read, write, nullptr);
    vesk_sim_on_reset(reset, nullptr);
}

} // namespace

extern "C" {

uint32_t vesk_sim_pwr_register(uint32_t offset) {
    return offset < kMappedSize ? reg(offset & ~3u) : 0;
}

uint32_t vesk_sim_pwr_voltage_range(void) {
    return model.range;
}

bool vesk_sim_pwr_backup_writable(void) {
    return (reg(VESK_PWR_DBPR) & VESK_PWR_DBPR_DBP) != 0;
}

} // extern "C"

VESK_SIM_MODEL(pwr, attach)
