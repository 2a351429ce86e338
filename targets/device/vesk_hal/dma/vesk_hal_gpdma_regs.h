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

// Transfers. CCR: link step mode, priority.
inline constexpr uint32_t VESK_GPDMA_CCR_LSM = 1u << 16;
inline constexpr uint32_t VESK_GPDMA_CCR_PRIO_SHIFT = 22;
inline constexpr uint32_t VESK_GPDMA_CCR_PRIO_HIGH = 3u << VESK_GPDMA_CCR_PRIO_SHIFT;
inline constexpr uint32_t VESK_GPDMA_CCR_TCIE = VESK_GPDMA_CSR_TCF;
// CTR1: source and destination data width (log2 of bytes), address increment.
inline constexpr uint32_t VESK_GPDMA_CTR1_SDW_LOG2 = 3u << 0;
inline constexpr uint32_t VESK_GPDMA_CTR1_SINC = 1u << 3;
inline constexpr uint32_t VESK_GPDMA_CTR1_DDW_LOG2_SHIFT = 16;
inline constexpr uint32_t VESK_GPDMA_CTR1_DDW_LOG2 = 3u << VESK_GPDMA_CTR1_DDW_LOG2_SHIFT;
inline constexpr uint32_t VESK_GPDMA_CTR1_DINC = 1u << 19;
// CTR2: hardware request, software request (memory to memory), destination request, block
// request, trigger mode (2: each burst waits for a trigger), trigger input, trigger polarity
// (1: rising edge), transfer complete event mode (0: at the end of each block).
inline constexpr uint32_t VESK_GPDMA_CTR2_REQSEL = 0x7Fu << 0;
inline constexpr uint32_t VESK_GPDMA_CTR2_SWREQ = 1u << 9;
inline constexpr uint32_t VESK_GPDMA_CTR2_DREQ = 1u << 10;
inline constexpr uint32_t VESK_GPDMA_CTR2_BREQ = 1u << 11;
inline constexpr uint32_t VESK_GPDMA_CTR2_TRIGM_SHIFT = 14;
inline constexpr uint32_t VESK_GPDMA_CTR2_TRIGM = 3u << VESK_GPDMA_CTR2_TRIGM_SHIFT;
inline constexpr uint32_t VESK_GPDMA_CTR2_TRIGM_BURST = 2u << VESK_GPDMA_CTR2_TRIGM_SHIFT;
inline constexpr uint32_t VESK_GPDMA_CTR2_TRIGSEL_SHIFT = 16;
inline constexpr uint32_t VESK_GPDMA_CTR2_TRIGSEL = 0x3Fu << VESK_GPDMA_CTR2_TRIGSEL_SHIFT;
inline constexpr uint32_t VESK_GPDMA_CTR2_TRIGPOL_SHIFT = 24;
inline constexpr uint32_t VESK_GPDMA_CTR2_TRIGPOL = 3u << VESK_GPDMA_CTR2_TRIGPOL_SHIFT;
inline constexpr uint32_t VESK_GPDMA_CTR2_TRIGPOL_RISING = 1u << VESK_GPDMA_CTR2_TRIGPOL_SHIFT;
inline constexpr uint32_t VESK_GPDMA_CTR2_TCEM = 3u << 30;
// CBR1: bytes of the block.
inline constexpr uint32_t VESK_GPDMA_CBR1_BNDT = 0xFFFFu;
// CLBAR: the upper half of the linked-list nodes' addresses; CLLR: the next node's lower half
// and which registers it updates (one word each, in this order: CTR1, CTR2, CBR1, CSAR, CDAR,
// CLLR).
inline constexpr uint32_t VESK_GPDMA_CLBAR_LBA = 0xFFFF0000u;
inline constexpr uint32_t VESK_GPDMA_CLLR_LA = 0xFFFCu;
inline constexpr uint32_t VESK_GPDMA_CLLR_ULL = 1u << 16;
inline constexpr uint32_t VESK_GPDMA_CLLR_UDA = 1u << 27;
inline constexpr uint32_t VESK_GPDMA_CLLR_USA = 1u << 28;
inline constexpr uint32_t VESK_GPDMA_CLLR_UB1 = 1u << 29;
inline constexpr uint32_t VESK_GPDMA_CLLR_UT2 = 1u << 30;
inline constexpr uint32_t VESK_GPDMA_CLLR_UT1 = 1u << 31;
inline constexpr uint32_t VESK_GPDMA_CLLR_UPDATE_ALL = VESK_GPDMA_CLLR_UT1 | VESK_GPDMA_CLLR_UT2 | VESK_GPDMA_CLLR_UB1 |
                                                       VESK_GPDMA_CLLR_USA | VESK_GPDMA_CLLR_UDA | VESK_GPDMA_CLLR_ULL;

// Hardware requests and triggers of this board's users.
inline constexpr uint32_t VESK_GPDMA_REQUEST_SPI2_TX = 9;
inline constexpr uint32_t VESK_GPDMA_REQUEST_OCTOSPI1 = 40;
// The event that releases one row byte of the front display per scan line: the scan timer's
// (TIM5's) trigger output.
inline constexpr uint32_t VESK_GPDMA_TRIGGER_TIM5_TRGO = 46;
