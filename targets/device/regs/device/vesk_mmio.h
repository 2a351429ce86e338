// Register access of the real core: plain volatile memory accesses.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Each helper is a single volatile access of the given width at the absolute address, so the
// compiler neither drops, merges nor reorders it against other volatile accesses.
static inline uint8_t vesk_mmio_read8(uint32_t address) {
    return *(volatile uint8_t*)(uintptr_t)address;
}
static inline uint16_t vesk_mmio_read16(uint32_t address) {
    return *(volatile uint16_t*)(uintptr_t)address;
}
static inline uint32_t vesk_mmio_read32(uint32_t address) {
    return *(volatile uint32_t*)(uintptr_t)address;
}
static inline void vesk_mmio_write8(uint32_t address, uint8_t value) {
    *(volatile uint8_t*)(uintptr_t)address = value;
}
static inline void vesk_mmio_write16(uint32_t address, uint16_t value) {
    *(volatile uint16_t*)(uintptr_t)address = value;
}
static inline void vesk_mmio_write32(uint32_t address, uint32_t value) {
    *(volatile uint32_t*)(uintptr_t)address = value;
}
// Read-modify-write: clears clear_mask, then sets set_mask. Not atomic against interrupts.
static inline void vesk_mmio_modify32(uint32_t address, uint32_t clear_mask, uint32_t set_mask) {
    // set_mask is applied after the clear, so a bit in both masks ends up set. A clear_mask of 0
    // only ORs in set_mask, as with SystemInit's CPACR call, which sets bits 20 to 23 and keeps
    // the rest.
    vesk_mmio_write32(address, (vesk_mmio_read32(address) & ~clear_mask) | set_mask);
}

#ifdef __cplusplus
}
#endif
