#pragma once
// Register map of the general-purpose DMA controller GPDMA1 (16 channels; 12 to 15 are the
// two-dimensional ones). Shared by the driver and the simulated board.

#include <stdint.h>

inline constexpr uint32_t VESK_GPDMA1_BASE = 0x40020000u;
inline constexpr uint32_t VESK_GPDMA_SIZE = 0x1000u;
inline constexpr uint32_t VESK_GPDMA_CHANNELS = 16;
inline constexpr uint32_t VESK_GPDMA_FIRST_2D_CHANNEL = 12;

// Global registers.
inline constexpr uint32_t VESK_GPDMA_MISR = 0x0Cu; // masked interrupt status, one bit per channel

// Channel n's registers start here; offsets below are from that start.
inline constexpr uint32_t vesk_gpdma_channel(uint32_t channel) {
    return 0x50u + channel * 0x80u;
}
inline constexpr uint32_t VESK_GPDMA_CLBAR = 0x00u;
inline constexpr uint32_t VESK_GPDMA_CFCR = 0x0Cu;
inline constexpr uint32_t VESK_GPDMA_CSR = 0x10u;
inline constexpr uint32_t VESK_GPDMA_CCR = 0x14u;
inline constexpr uint32_t VESK_GPDMA_CTR1 = 0x40u;
inline constexpr uint32_t VESK_GPDMA_CTR2 = 0x44u;
inline constexpr uint32_t VESK_GPDMA_CBR1 = 0x48u;
inline constexpr uint32_t VESK_GPDMA_CSAR = 0x4Cu;
inline constexpr uint32_t VESK_GPDMA_CDAR = 0x50u;
inline constexpr uint32_t VESK_GPDMA_CTR3 = 0x54u; // two-dimensional channels only
inline constexpr uint32_t VESK_GPDMA_CBR2 = 0x58u; // two-dimensional channels only
inline constexpr uint32_t VESK_GPDMA_CLLR = 0x7Cu;

// CCR: enable, reset, suspend; interrupt enables at the positions of their flags in CSR.
inline constexpr uint32_t VESK_GPDMA_CCR_EN = 1u << 0;
inline constexpr uint32_t VESK_GPDMA_CCR_RESET = 1u << 1;
inline constexpr uint32_t VESK_GPDMA_CCR_SUSP = 1u << 2;
inline constexpr uint32_t VESK_GPDMA_CCR_IE_ALL = 0x7Fu << 8;

// CSR: idle, and the event flags transfer complete, half transfer, data transfer error,
// link update error, user setting error, suspended, trigger overrun (CFCR clears them).
inline constexpr uint32_t VESK_GPDMA_CSR_IDLEF = 1u << 0;
inline constexpr uint32_t VESK_GPDMA_CSR_TCF = 1u << 8;
inline constexpr uint32_t VESK_GPDMA_CSR_HTF = 1u << 9;
inline constexpr uint32_t VESK_GPDMA_CSR_DTEF = 1u << 10;
inline constexpr uint32_t VESK_GPDMA_CSR_ULEF = 1u << 11;
inline constexpr uint32_t VESK_GPDMA_CSR_USEF = 1u << 12;
inline constexpr uint32_t VESK_GPDMA_CSR_SUSPF = 1u << 13;
inline constexpr uint32_t VESK_GPDMA_CSR_TOF = 1u << 14;
inline constexpr uint32_t VESK_GPDMA_CSR_FLAGS = 0x7Fu << 8;
