#pragma once
// Register map of OCTOSPI1 and the OCTOSPI I/O manager, as far as the front display's stream
// uses them (indirect write). Shared by the driver and the simulated board.

#include <stdint.h>

inline constexpr uint32_t VESK_OCTOSPI1_BASE = 0x420D1400u;
inline constexpr uint32_t VESK_OCTOSPI_SIZE = 0x400u;
inline constexpr uint32_t VESK_OCTOSPIM_BASE = 0x420C4000u;
inline constexpr uint32_t VESK_OCTOSPIM_SIZE = 0x400u;
inline constexpr uint32_t VESK_OCTOSPI_FIFO_BYTES = 32;

// Register offsets.
inline constexpr uint32_t VESK_OCTOSPI_CR = 0x000u;
inline constexpr uint32_t VESK_OCTOSPI_DCR1 = 0x008u;
inline constexpr uint32_t VESK_OCTOSPI_DCR2 = 0x00Cu;
inline constexpr uint32_t VESK_OCTOSPI_SR = 0x020u;
inline constexpr uint32_t VESK_OCTOSPI_FCR = 0x024u;
inline constexpr uint32_t VESK_OCTOSPI_DLR = 0x040u;
inline constexpr uint32_t VESK_OCTOSPI_DR = 0x050u;
inline constexpr uint32_t VESK_OCTOSPI_CCR = 0x100u;

// CR: enable, abort, DMA requests, FIFO threshold, functional mode (0: indirect write).
inline constexpr uint32_t VESK_OCTOSPI_CR_EN = 1u << 0;
inline constexpr uint32_t VESK_OCTOSPI_CR_ABORT = 1u << 1;
inline constexpr uint32_t VESK_OCTOSPI_CR_DMAEN = 1u << 2;
inline constexpr uint32_t VESK_OCTOSPI_CR_FTHRES_SHIFT = 8;
inline constexpr uint32_t VESK_OCTOSPI_CR_FTHRES = 0x1Fu << VESK_OCTOSPI_CR_FTHRES_SHIFT;
inline constexpr uint32_t VESK_OCTOSPI_CR_FMODE = 3u << 28;
// DCR1: device size (memory bytes as a power of two); DCR2: clock prescaler (kernel / (n + 1)).
inline constexpr uint32_t VESK_OCTOSPI_DCR1_DEVSIZE_SHIFT = 16;
inline constexpr uint32_t VESK_OCTOSPI_DCR1_DEVSIZE = 0x1Fu << VESK_OCTOSPI_DCR1_DEVSIZE_SHIFT;
inline constexpr uint32_t VESK_OCTOSPI_DCR2_PRESCALER = 0xFFu;
// SR: transfer complete, FIFO threshold, busy, FIFO level.
inline constexpr uint32_t VESK_OCTOSPI_SR_TCF = 1u << 1;
inline constexpr uint32_t VESK_OCTOSPI_SR_FTF = 1u << 2;
inline constexpr uint32_t VESK_OCTOSPI_SR_BUSY = 1u << 5;
inline constexpr uint32_t VESK_OCTOSPI_SR_FLEVEL_SHIFT = 8;
// CCR: instruction, address and data phases: 0 none, 1 one line, 2 two lines, 3 four, 4 eight.
inline constexpr uint32_t VESK_OCTOSPI_CCR_IMODE = 7u << 0;
inline constexpr uint32_t VESK_OCTOSPI_CCR_ADMODE = 7u << 8;
inline constexpr uint32_t VESK_OCTOSPI_CCR_DMODE_SHIFT = 24;
inline constexpr uint32_t VESK_OCTOSPI_CCR_DMODE = 7u << VESK_OCTOSPI_CCR_DMODE_SHIFT;
inline constexpr uint32_t VESK_OCTOSPI_CCR_DMODE_TWO_LINES = 2u << VESK_OCTOSPI_CCR_DMODE_SHIFT;
// DLR: data length - 1; all ones leaves the length open (the transfer ends only on abort).
inline constexpr uint32_t VESK_OCTOSPI_DLR_UNDEFINED = 0xFFFFFFFFu;

// I/O manager: port 1's clock and its low four data lines (IO0 to IO3) on.
inline constexpr uint32_t VESK_OCTOSPIM_P1CR = 0x004u;
inline constexpr uint32_t VESK_OCTOSPIM_PCR_CLKEN = 1u << 0;
inline constexpr uint32_t VESK_OCTOSPIM_PCR_IOLEN = 1u << 16;
