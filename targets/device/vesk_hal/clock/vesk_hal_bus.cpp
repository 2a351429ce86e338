// Each operation is a read-modify-write of registers every driver shares, so it runs in a
// critical section; the APB checks read the state inside it.

#include "vesk_hal_bus.h"

#include <array>

#include <vesk_mmio.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_common_defines.h>

#include "vesk_hal_rcc_regs.h"

namespace {

// One entry per VeskHalBus value: the register pair of its group and the peripheral's bit. Entries
// for group values carry mask 0, and enable, reset and disable return at once for them.
struct BusBit {
    const VeskRccBusGroup* group;
    uint32_t mask; // 0: a group value, nothing to switch
};

constexpr BusBit group(const VeskRccBusGroup& g) {
    return {&g, 0};
}
// Turns a bit number into a one-bit mask, e.g. bit(kAhb1, 12) gives 0x1000, the CRC entry.
constexpr BusBit bit(const VeskRccBusGroup& g, uint32_t n) {
    return {&g, 1u << n};
}

// apb_mask compares group pointers, so every entry must point at these same header objects rather
// than at copies.
constexpr const VeskRccBusGroup& kAhb1 = VESK_RCC_GROUP_AHB1;
constexpr const VeskRccBusGroup& kAhb21 = VESK_RCC_GROUP_AHB2_1;
constexpr const VeskRccBusGroup& kAhb22 = VESK_RCC_GROUP_AHB2_2;
constexpr const VeskRccBusGroup& kAhb3 = VESK_RCC_GROUP_AHB3;
constexpr const VeskRccBusGroup& kApb11 = VESK_RCC_GROUP_APB1_1;
constexpr const VeskRccBusGroup& kApb12 = VESK_RCC_GROUP_APB1_2;
constexpr const VeskRccBusGroup& kApb2 = VESK_RCC_GROUP_APB2;
constexpr const VeskRccBusGroup& kApb3 = VESK_RCC_GROUP_APB3;

// Every bus value's bit in its group's enable and reset registers, in value order.
constexpr std::array<BusBit, VeskHalBusMAX> vesk_hal_bus = {{
    group(kAhb1),    bit(kAhb1, 0),   bit(kAhb1, 1),   bit(kAhb1, 2),   bit(kAhb1, 3),   bit(kAhb1, 8),
    bit(kAhb1, 12),  bit(kAhb1, 16),  bit(kAhb1, 17),  bit(kAhb1, 18),  bit(kAhb1, 19),  bit(kAhb1, 20),
    bit(kAhb1, 24),  bit(kAhb1, 28),  bit(kAhb1, 31),

    group(kAhb21),   bit(kAhb21, 0),  bit(kAhb21, 1),  bit(kAhb21, 2),  bit(kAhb21, 3),  bit(kAhb21, 4),
    bit(kAhb21, 5),  bit(kAhb21, 6),  bit(kAhb21, 7),  bit(kAhb21, 8),  bit(kAhb21, 9),  bit(kAhb21, 10),
    bit(kAhb21, 12), bit(kAhb21, 14), bit(kAhb21, 16), bit(kAhb21, 15), bit(kAhb21, 18), bit(kAhb21, 17),
    bit(kAhb21, 21), bit(kAhb21, 23), bit(kAhb21, 27), bit(kAhb21, 28), bit(kAhb21, 30), bit(kAhb21, 31),

    group(kAhb3),    bit(kAhb3, 0),   bit(kAhb3, 2),   bit(kAhb3, 5),   bit(kAhb3, 6),   bit(kAhb3, 9),
    bit(kAhb3, 10),  bit(kAhb3, 12),  bit(kAhb3, 31),

    group(kAhb22),   bit(kAhb22, 0),  bit(kAhb22, 4),  bit(kAhb22, 8),  bit(kAhb22, 12), bit(kAhb22, 31),

    group(kApb11),   bit(kApb11, 0),  bit(kApb11, 1),  bit(kApb11, 2),  bit(kApb11, 3),  bit(kApb11, 4),
    bit(kApb11, 5),  bit(kApb11, 11), bit(kApb11, 14), bit(kApb11, 17), bit(kApb11, 18), bit(kApb11, 19),
    bit(kApb11, 20), bit(kApb11, 21), bit(kApb11, 22), bit(kApb11, 24), bit(kApb11, 25),

    group(kApb12),   bit(kApb12, 1),  bit(kApb12, 5),  bit(kApb12, 9),  bit(kApb12, 23), bit(kApb12, 24),
    bit(kApb12, 25),

    group(kApb2),    bit(kApb2, 11),  bit(kApb2, 12),  bit(kApb2, 13),  bit(kApb2, 14),  bit(kApb2, 16),
    bit(kApb2, 17),  bit(kApb2, 18),  bit(kApb2, 21),  bit(kApb2, 22),

    group(kApb3),    bit(kApb3, 1),   bit(kApb3, 5),   bit(kApb3, 6),   bit(kApb3, 7),   bit(kApb3, 11),
    bit(kApb3, 12),  bit(kApb3, 13),  bit(kApb3, 14),  bit(kApb3, 15),  bit(kApb3, 20),  bit(kApb3, 21),
}};

// The values other parts of the system rely on.
static_assert(vesk_hal_bus[VeskHalBusGPDMA1].mask == 1u << 0 && vesk_hal_bus[VeskHalBusCRC].mask == 1u << 12);
// These pin the enum so its positions match the table rows. For example, GPIOA is 16, right after
// AHB2_GRP1 at 15, and the last APB3 entry is 99 with MAX at 100. A missing initializer would
// otherwise zero-fill the tail of the array without any error.
static_assert(VeskHalBusSRAM1 == 14 && VeskHalBusGPIOA == 16 && VeskHalBusGPIOJ == 25 && VeskHalBusOTG_HS == 28);
static_assert(VeskHalBusUSBPHY == 30 && VeskHalBusRNG == 31 && VeskHalBusOCTOSPIM == 33 && VeskHalBusSDMMC1 == 35);
static_assert(VeskHalBusPWR == 41 && VeskHalBusLPDMA1 == 44 && VeskHalBusOCTOSPI1 == 50 && VeskHalBusTIM5 == 58);
static_assert(VeskHalBusSPI2 == 62 && VeskHalBusI2C1 == 67 && VeskHalBusUCPD1 == 75 && VeskHalBusSPI1 == 80);
static_assert(VeskHalBusTIM8 == 81 && VeskHalBusUSART1 == 82 && VeskHalBusSAI1 == 86 && VeskHalBusSYSCFG == 89);
static_assert(VeskHalBusAHB2_GRP1 == 15 && VeskHalBusAHB3_GRP1 == 39 && VeskHalBusAHB2_GRP2 == 48);
static_assert(VeskHalBusAPB1_GRP1 == 54 && VeskHalBusAPB1_GRP2 == 71 && VeskHalBusAPB2_GRP1 == 78);
static_assert(VeskHalBusAPB3_GRP1 == 88 && VeskHalBusMAX == 100);

// The groups that the early init and deinit sweep in one go; AHB groups are left as they are.
constexpr const VeskRccBusGroup* kApbGroups[] = {&kApb11, &kApb12, &kApb2, &kApb3};

uint32_t rcc(uint32_t offset) {
    return VESK_RCC_BASE + offset;
}

// True when any bit of mask is set; with the one-bit masks used here, that is the peripheral's own
// bit.
bool is_set(uint32_t offset, uint32_t mask) {
    return (vesk_mmio_read32(rcc(offset)) & mask) != 0;
}

// The cast makes a negative value fail the same check as one past the end.
const BusBit& bus_bit(VeskHalBus bus) {
    vesk_check(static_cast<uint32_t>(bus) < VeskHalBusMAX);
    return vesk_hal_bus[bus];
}

// APB: the peripheral must be clocked and out of reset (or, for enabling, the opposite).
void check_running(const BusBit& b, bool running) {
    // AHB groups are not checked. For running == true the clock bit must be set and the reset bit
    // clear; for false, the reverse.
    if(!b.group->apb) return;
    vesk_check(is_set(b.group->enable, b.mask) == running);
    vesk_check(is_set(b.group->reset, b.mask) != running);
}

// Mask of every APB peripheral of a group.
uint32_t apb_mask(const VeskRccBusGroup* g) {
    // ORs every entry that points at g; group entries add 0. For APB1_2, bits 1, 5, 9, 23, 24 and
    // 25 give 0x03800222.
    uint32_t mask = 0;
    for(const BusBit& b : vesk_hal_bus) {
        if(b.group == g) mask |= b.mask;
    }
    return mask;
}

} // namespace

extern "C" {

// Asserts reset before switching the clock off, the same order as disable. This leaves every APB
// peripheral in the state that vesk_hal_bus_enable checks for.
void vesk_hal_bus_init_early(void) {
    vesk::CriticalSection critical;
    for(const VeskRccBusGroup* g : kApbGroups) {
        const uint32_t mask = apb_mask(g);
        vesk_mmio_modify32(rcc(g->reset), 0, mask);
        vesk_mmio_modify32(rcc(g->enable), mask, 0);
    }
}

// Clock on before reset is released, the same order as enable. After this, an enable on an APB
// peripheral crashes until that peripheral is disabled.
void vesk_hal_bus_deinit_early(void) {
    vesk::CriticalSection critical;
    for(const VeskRccBusGroup* g : kApbGroups) {
        const uint32_t mask = apb_mask(g);
        vesk_mmio_modify32(rcc(g->enable), 0, mask);
        vesk_mmio_modify32(rcc(g->reset), mask, 0);
    }
}

void vesk_hal_bus_enable(VeskHalBus bus) {
    const BusBit& b = bus_bit(bus);
    if(b.mask == 0) return;
    vesk::CriticalSection critical;
    check_running(b, false);
    vesk_mmio_modify32(rcc(b.group->enable), 0, b.mask);
    // The clock must run before the peripheral leaves reset.
    (void)vesk_mmio_read32(rcc(b.group->enable));
    vesk_mmio_modify32(rcc(b.group->reset), b.mask, 0);
}

// A pulse: reset is asserted and then released, with the clock left running, so the check before
// and the state after are the same.
void vesk_hal_bus_reset(VeskHalBus bus) {
    const BusBit& b = bus_bit(bus);
    if(b.mask == 0) return;
    vesk::CriticalSection critical;
    check_running(b, true);
    vesk_mmio_modify32(rcc(b.group->reset), 0, b.mask);
    vesk_mmio_modify32(rcc(b.group->reset), b.mask, 0);
}

// Ends in reset with the clock off, which is the state enable checks for, so an enable, disable,
// enable sequence passes.
void vesk_hal_bus_disable(VeskHalBus bus) {
    const BusBit& b = bus_bit(bus);
    if(b.mask == 0) return;
    vesk::CriticalSection critical;
    check_running(b, true);
    vesk_mmio_modify32(rcc(b.group->reset), 0, b.mask);
    vesk_mmio_modify32(rcc(b.group->enable), b.mask, 0);
}

} // extern "C"
