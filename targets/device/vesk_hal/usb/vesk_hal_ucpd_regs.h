#pragma once
// Register map of the USB Type-C / Power Delivery interface UCPD1. Shared by the USB PD sink
// and the simulated board.

#include <stdint.h>

inline constexpr uint32_t VESK_UCPD1_BASE = 0x4000DC00u;
inline constexpr uint32_t VESK_UCPD_SIZE = 0x400u;
inline constexpr int32_t VESK_UCPD1_IRQN = 106;

// Register offsets.
inline constexpr uint32_t VESK_UCPD_CFG1 = 0x00u;
inline constexpr uint32_t VESK_UCPD_CFG2 = 0x04u;
inline constexpr uint32_t VESK_UCPD_CFG3 = 0x08u;
inline constexpr uint32_t VESK_UCPD_CR = 0x0Cu;
inline constexpr uint32_t VESK_UCPD_IMR = 0x10u;
inline constexpr uint32_t VESK_UCPD_SR = 0x14u;
inline constexpr uint32_t VESK_UCPD_ICR = 0x18u;
inline constexpr uint32_t VESK_UCPD_TX_ORDSET = 0x1Cu;
inline constexpr uint32_t VESK_UCPD_TX_PAYSZ = 0x20u;
inline constexpr uint32_t VESK_UCPD_TXDR = 0x24u;
inline constexpr uint32_t VESK_UCPD_RX_ORDSET = 0x28u;
inline constexpr uint32_t VESK_UCPD_RX_PAYSZ = 0x2Cu;
inline constexpr uint32_t VESK_UCPD_RXDR = 0x30u;
inline constexpr uint32_t VESK_UCPD_RX_ORDEXT1 = 0x34u;
inline constexpr uint32_t VESK_UCPD_RX_ORDEXT2 = 0x38u;

// CFG1: half-bit clock divider, inter-frame gap, transition window, clock prescaler, the
// ordered sets the receiver detects, DMA requests and the peripheral's enable. Only the
// enable may change while the peripheral is enabled.
inline constexpr uint32_t VESK_UCPD_CFG1_HBITCLKDIV_SHIFT = 0;
inline constexpr uint32_t VESK_UCPD_CFG1_HBITCLKDIV = 0x3Fu << VESK_UCPD_CFG1_HBITCLKDIV_SHIFT;
inline constexpr uint32_t VESK_UCPD_CFG1_IFRGAP_SHIFT = 6;
inline constexpr uint32_t VESK_UCPD_CFG1_IFRGAP = 0x1Fu << VESK_UCPD_CFG1_IFRGAP_SHIFT;
inline constexpr uint32_t VESK_UCPD_CFG1_TRANSWIN_SHIFT = 11;
inline constexpr uint32_t VESK_UCPD_CFG1_TRANSWIN = 0x1Fu << VESK_UCPD_CFG1_TRANSWIN_SHIFT;
inline constexpr uint32_t VESK_UCPD_CFG1_PSC_SHIFT = 17;
inline constexpr uint32_t VESK_UCPD_CFG1_PSC = 7u << VESK_UCPD_CFG1_PSC_SHIFT;
inline constexpr uint32_t VESK_UCPD_CFG1_RXORDSETEN_SHIFT = 20;
inline constexpr uint32_t VESK_UCPD_CFG1_RXORDSETEN = 0x1FFu << VESK_UCPD_CFG1_RXORDSETEN_SHIFT;
inline constexpr uint32_t VESK_UCPD_CFG1_TXDMAEN = 1u << 29;
inline constexpr uint32_t VESK_UCPD_CFG1_RXDMAEN = 1u << 30;
inline constexpr uint32_t VESK_UCPD_CFG1_UCPDEN = 1u << 31;
// RXORDSETEN bits: SOP, SOP', SOP'', Hard Reset, Cable Reset, SOP'_Debug, SOP''_Debug,
// extension 1, extension 2.
inline constexpr uint32_t VESK_UCPD_ORDSETEN_SOP = 1u << 0;
inline constexpr uint32_t VESK_UCPD_ORDSETEN_HARD_RESET = 1u << 3;

// CR: transmission (mode, send, hard reset), the receiver, the PHY's line, the analog
// front end (sink mode with the Rd pull-downs, lines enabled), the Type-C detectors.
inline constexpr uint32_t VESK_UCPD_CR_TXMODE = 3u << 0;
inline constexpr uint32_t VESK_UCPD_CR_TXSEND = 1u << 2;
inline constexpr uint32_t VESK_UCPD_CR_TXHRST = 1u << 3;
inline constexpr uint32_t VESK_UCPD_CR_RXMODE = 1u << 4;
inline constexpr uint32_t VESK_UCPD_CR_PHYRXEN = 1u << 5;
inline constexpr uint32_t VESK_UCPD_CR_PHYCCSEL = 1u << 6; // 0 CC1, 1 CC2
inline constexpr uint32_t VESK_UCPD_CR_ANASUBMODE = 3u << 7;
inline constexpr uint32_t VESK_UCPD_CR_ANAMODE = 1u << 9; // 1: sink
inline constexpr uint32_t VESK_UCPD_CR_CCENABLE_SHIFT = 10;
inline constexpr uint32_t VESK_UCPD_CR_CCENABLE = 3u << VESK_UCPD_CR_CCENABLE_SHIFT;
inline constexpr uint32_t VESK_UCPD_CR_FRSRXEN = 1u << 16;
inline constexpr uint32_t VESK_UCPD_CR_FRSTX = 1u << 17;
inline constexpr uint32_t VESK_UCPD_CR_RDCH = 1u << 18;
inline constexpr uint32_t VESK_UCPD_CR_CC1TCDIS = 1u << 20;
inline constexpr uint32_t VESK_UCPD_CR_CC2TCDIS = 1u << 21;

// SR flags (IMR enables at the same positions, ICR clears the event flags).
inline constexpr uint32_t VESK_UCPD_SR_TXIS = 1u << 0;
inline constexpr uint32_t VESK_UCPD_SR_TXMSGDISC = 1u << 1;
inline constexpr uint32_t VESK_UCPD_SR_TXMSGSENT = 1u << 2;
inline constexpr uint32_t VESK_UCPD_SR_TXMSGABT = 1u << 3;
inline constexpr uint32_t VESK_UCPD_SR_HRSTDISC = 1u << 4;
inline constexpr uint32_t VESK_UCPD_SR_HRSTSENT = 1u << 5;
inline constexpr uint32_t VESK_UCPD_SR_TXUND = 1u << 6;
inline constexpr uint32_t VESK_UCPD_SR_RXNE = 1u << 8;
inline constexpr uint32_t VESK_UCPD_SR_RXORDDET = 1u << 9;
inline constexpr uint32_t VESK_UCPD_SR_RXHRSTDET = 1u << 10;
inline constexpr uint32_t VESK_UCPD_SR_RXOVR = 1u << 11;
inline constexpr uint32_t VESK_UCPD_SR_RXMSGEND = 1u << 12;
inline constexpr uint32_t VESK_UCPD_SR_RXERR = 1u << 13;
inline constexpr uint32_t VESK_UCPD_SR_TYPECEVT1 = 1u << 14;
inline constexpr uint32_t VESK_UCPD_SR_TYPECEVT2 = 1u << 15;
inline constexpr uint32_t VESK_UCPD_SR_VSTATE_CC1_SHIFT = 16;
inline constexpr uint32_t VESK_UCPD_SR_VSTATE_CC2_SHIFT = 18;
inline constexpr uint32_t VESK_UCPD_SR_VSTATE_MASK = 3u;
inline constexpr uint32_t VESK_UCPD_SR_FRSEVT = 1u << 20;

// RX_ORDSET: the detected ordered set (0 SOP, 1 SOP', 2 SOP'', ...).
inline constexpr uint32_t VESK_UCPD_RX_ORDSET_MASK = 7u;

// The SOP ordered set's code for TX_ORDSET: Sync-1, Sync-1, Sync-1, Sync-2.
inline constexpr uint32_t VESK_UCPD_TX_ORDSET_SOP = 0x8E318u;

// The UCPD kernel clock (HSI16).
inline constexpr uint32_t VESK_UCPD_KERNEL_CLOCK_HZ = 16000000u;
