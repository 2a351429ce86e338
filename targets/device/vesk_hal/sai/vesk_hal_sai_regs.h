#pragma once
// Register map of the serial audio interface SAI1 (block A, the global register and the PDM
// switch). Shared by the driver and the simulated board.

#include <stdint.h>

inline constexpr uint32_t VESK_SAI1_BASE = 0x40015400u;
inline constexpr uint32_t VESK_SAI_SIZE = 0x400u;

inline constexpr uint32_t VESK_SAI_GCR = 0x00u;
inline constexpr uint32_t VESK_SAI_ACR1 = 0x04u;
inline constexpr uint32_t VESK_SAI_ACR2 = 0x08u;
inline constexpr uint32_t VESK_SAI_AFRCR = 0x0Cu;
inline constexpr uint32_t VESK_SAI_ASLOTR = 0x10u;
inline constexpr uint32_t VESK_SAI_PDMCR = 0x44u;

// ACR1: mode (0 = master transmitter), protocol (0 = free), data size (4 = 16 bits), clock
// strobing (set: data out changes on the falling edge), synchronisation (0 = asynchronous), mono, block
// enable, DMA requests, master clock divider (6 bits).
inline constexpr uint32_t VESK_SAI_ACR1_MODE_SHIFT = 0;
inline constexpr uint32_t VESK_SAI_ACR1_PRTCFG_SHIFT = 2;
inline constexpr uint32_t VESK_SAI_ACR1_DS_SHIFT = 5;
inline constexpr uint32_t VESK_SAI_ACR1_DS_16BIT = 4u << VESK_SAI_ACR1_DS_SHIFT;
inline constexpr uint32_t VESK_SAI_ACR1_CKSTR = 1u << 9;
inline constexpr uint32_t VESK_SAI_ACR1_SYNCEN_SHIFT = 10;
inline constexpr uint32_t VESK_SAI_ACR1_MONO = 1u << 12;
inline constexpr uint32_t VESK_SAI_ACR1_SAIEN = 1u << 16;
inline constexpr uint32_t VESK_SAI_ACR1_DMAEN = 1u << 17;
inline constexpr uint32_t VESK_SAI_ACR1_MCKDIV_SHIFT = 20;
inline constexpr uint32_t VESK_SAI_ACR1_MCKDIV = 0x3Fu << VESK_SAI_ACR1_MCKDIV_SHIFT;

// ACR2: FIFO threshold (0 = empty).
inline constexpr uint32_t VESK_SAI_ACR2_FTH = 7u;

// AFRCR: frame length - 1, active frame-sync length - 1, frame sync as channel side,
// polarity (0 = active low), offset (set: one bit before the first bit).
inline constexpr uint32_t VESK_SAI_AFRCR_FRL_SHIFT = 0;
inline constexpr uint32_t VESK_SAI_AFRCR_FSALL_SHIFT = 8;
inline constexpr uint32_t VESK_SAI_AFRCR_FSDEF = 1u << 16;
inline constexpr uint32_t VESK_SAI_AFRCR_FSPOL = 1u << 17;
inline constexpr uint32_t VESK_SAI_AFRCR_FSOFF = 1u << 18;

// ASLOTR: first-bit offset, slot size (1 = 16 bits), slot count - 1, slot enables.
inline constexpr uint32_t VESK_SAI_ASLOTR_FBOFF_SHIFT = 0;
inline constexpr uint32_t VESK_SAI_ASLOTR_SLOTSZ_16BIT = 1u << 6;
inline constexpr uint32_t VESK_SAI_ASLOTR_NBSLOT_SHIFT = 8;
inline constexpr uint32_t VESK_SAI_ASLOTR_SLOTEN_SHIFT = 16;

// PDMCR: the PDM interface on.
inline constexpr uint32_t VESK_SAI_PDMCR_PDMEN = 1u << 0;
