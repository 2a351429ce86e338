// Register access on the simulated board: every access goes to the bus of the simulator,
// which dispatches it to the peripheral model mapped at that address. An access is a
// preemption point: pending interrupts are taken there and virtual time moves on.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint8_t vesk_mmio_read8(uint32_t address);
uint16_t vesk_mmio_read16(uint32_t address);
uint32_t vesk_mmio_read32(uint32_t address);
void vesk_mmio_write8(uint32_t address, uint8_t value);
void vesk_mmio_write16(uint32_t address, uint16_t value);
void vesk_mmio_write32(uint32_t address, uint32_t value);
// Read-modify-write: clears clear_mask, then sets set_mask. Not atomic against interrupts.
void vesk_mmio_modify32(uint32_t address, uint32_t clear_mask, uint32_t set_mask);

#ifdef __cplusplus
}
#endif
