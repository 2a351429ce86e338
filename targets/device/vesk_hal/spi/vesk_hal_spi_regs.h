#pragma once
// Register map of the SPI peripherals (SPI1, SPI2), and the field values a bus preset is
// made of. Shared by the driver and the simulated board.

#include <stdint.h>

inline constexpr uint32_t VESK_SPI1_BASE = 0x40013000u;
inline constexpr uint32_t VESK_SPI2_BASE = 0x40003800u;
inline constexpr uint32_t VESK_SPI_SIZE = 0x400u;
inline constexpr int32_t VESK_SPI1_IRQN = 59;
inline constexpr int32_t VESK_SPI2_IRQN = 60;
// Both FIFOs of SPI1 and SPI2 hold 16 bytes.
inline constexpr uint32_t VESK_SPI_FIFO_BYTES = 16;

// Register offsets.
inline constexpr uint32_t VESK_SPI_CR1 = 0x00u;
inline constexpr uint32_t VESK_SPI_CR2 = 0x04u;
inline constexpr uint32_t VESK_SPI_CFG1 = 0x08u;
inline constexpr uint32_t VESK_SPI_CFG2 = 0x0Cu;
inline constexpr uint32_t VESK_SPI_IER = 0x10u;
inline constexpr uint32_t VESK_SPI_SR = 0x14u;
inline constexpr uint32_t VESK_SPI_IFCR = 0x18u;
inline constexpr uint32_t VESK_SPI_TXDR = 0x20u;
inline constexpr uint32_t VESK_SPI_RXDR = 0x30u;
inline constexpr uint32_t VESK_SPI_CRCPOLY = 0x40u;

// CR1.
inline constexpr uint32_t VESK_SPI_CR1_SPE = 1u << 0;
inline constexpr uint32_t VESK_SPI_CR1_CSTART = 1u << 9;
inline constexpr uint32_t VESK_SPI_CR1_SSI = 1u << 12;
// CR2: frames of the transfer (0: endless).
inline constexpr uint32_t VESK_SPI_CR2_TSIZE = 0xFFFFu;

// CFG1: frame size - 1 (DSIZE), FIFO threshold - 1 (FTHLV), CRC, baud prescaler (MBR).
inline constexpr uint32_t VESK_SPI_CFG1_DSIZE = 0x1Fu;
inline constexpr uint32_t VESK_SPI_CFG1_FTHLV_SHIFT = 5;
inline constexpr uint32_t VESK_SPI_CFG1_FTHLV = 0xFu << VESK_SPI_CFG1_FTHLV_SHIFT;
inline constexpr uint32_t VESK_SPI_CFG1_CRCSIZE_SHIFT = 16;
inline constexpr uint32_t VESK_SPI_CFG1_CRCEN = 1u << 22;
inline constexpr uint32_t VESK_SPI_CFG1_MBR_SHIFT = 28;
inline constexpr uint32_t VESK_SPI_CFG1_MBR = 7u << VESK_SPI_CFG1_MBR_SHIFT;
inline constexpr uint32_t VESK_SPI_CFG1_BPASS = 1u << 31;

// CFG2: communication mode (COMM), master, bit order, clock phase and polarity, slave select.
inline constexpr uint32_t VESK_SPI_CFG2_COMM_SHIFT = 17;
inline constexpr uint32_t VESK_SPI_CFG2_COMM = 3u << VESK_SPI_CFG2_COMM_SHIFT;
inline constexpr uint32_t VESK_SPI_CFG2_MASTER = 1u << 22;
inline constexpr uint32_t VESK_SPI_CFG2_LSBFRST = 1u << 23;
inline constexpr uint32_t VESK_SPI_CFG2_CPHA = 1u << 24;
inline constexpr uint32_t VESK_SPI_CFG2_CPOL = 1u << 25;
inline constexpr uint32_t VESK_SPI_CFG2_SSM = 1u << 26;

// SR and IER share their bit positions; IFCR clears the flags at the same positions.
inline constexpr uint32_t VESK_SPI_SR_RXP = 1u << 0;
inline constexpr uint32_t VESK_SPI_SR_TXP = 1u << 1;
inline constexpr uint32_t VESK_SPI_SR_DXP = 1u << 2;
inline constexpr uint32_t VESK_SPI_SR_EOT = 1u << 3;
inline constexpr uint32_t VESK_SPI_SR_TXTF = 1u << 4;
inline constexpr uint32_t VESK_SPI_SR_UDR = 1u << 5;
inline constexpr uint32_t VESK_SPI_SR_OVR = 1u << 6;
inline constexpr uint32_t VESK_SPI_SR_CRCE = 1u << 7;
inline constexpr uint32_t VESK_SPI_SR_TIFRE = 1u << 8;
inline constexpr uint32_t VESK_SPI_SR_MODF = 1u << 9;
inline constexpr uint32_t VESK_SPI_SR_SUSP = 1u << 11;
inline constexpr uint32_t VESK_SPI_SR_TXC = 1u << 12;
inline constexpr uint32_t VESK_SPI_SR_RXPLVL_SHIFT = 13;
inline constexpr uint32_t VESK_SPI_SR_CTSIZE_SHIFT = 16;
inline constexpr uint32_t VESK_SPI_IFCR_ALL = VESK_SPI_SR_EOT | VESK_SPI_SR_TXTF | VESK_SPI_SR_UDR | VESK_SPI_SR_OVR |
                                              VESK_SPI_SR_CRCE | VESK_SPI_SR_TIFRE | VESK_SPI_SR_MODF |
                                              VESK_SPI_SR_SUSP;

// Preset values: each is the field's value in place, so a preset ORs into CFG1 and CFG2.
inline constexpr uint32_t VESK_SPI_MODE_SLAVE = 0;
inline constexpr uint32_t VESK_SPI_MODE_MASTER = VESK_SPI_CFG2_MASTER;
inline constexpr uint32_t VESK_SPI_FULL_DUPLEX = 0u << VESK_SPI_CFG2_COMM_SHIFT;
inline constexpr uint32_t VESK_SPI_SIMPLEX_TX = 1u << VESK_SPI_CFG2_COMM_SHIFT;
inline constexpr uint32_t VESK_SPI_SIMPLEX_RX = 2u << VESK_SPI_CFG2_COMM_SHIFT;
inline constexpr uint32_t VESK_SPI_HALF_DUPLEX = 3u << VESK_SPI_CFG2_COMM_SHIFT;
inline constexpr uint32_t VESK_SPI_DATAWIDTH_8BIT = 7u;
inline constexpr uint32_t VESK_SPI_DATAWIDTH_16BIT = 15u;
inline constexpr uint32_t VESK_SPI_POLARITY_LOW = 0;
inline constexpr uint32_t VESK_SPI_POLARITY_HIGH = VESK_SPI_CFG2_CPOL;
inline constexpr uint32_t VESK_SPI_PHASE_1EDGE = 0;
inline constexpr uint32_t VESK_SPI_PHASE_2EDGE = VESK_SPI_CFG2_CPHA;
inline constexpr uint32_t VESK_SPI_NSS_HARD = 0;
inline constexpr uint32_t VESK_SPI_NSS_SOFT = VESK_SPI_CFG2_SSM;
inline constexpr uint32_t VESK_SPI_BAUDRATEPRESCALER_DIV2 = 0u << VESK_SPI_CFG1_MBR_SHIFT;
inline constexpr uint32_t VESK_SPI_BAUDRATEPRESCALER_DIV4 = 1u << VESK_SPI_CFG1_MBR_SHIFT;
inline constexpr uint32_t VESK_SPI_BAUDRATEPRESCALER_DIV8 = 2u << VESK_SPI_CFG1_MBR_SHIFT;
inline constexpr uint32_t VESK_SPI_BAUDRATEPRESCALER_DIV16 = 3u << VESK_SPI_CFG1_MBR_SHIFT;
inline constexpr uint32_t VESK_SPI_BAUDRATEPRESCALER_DIV32 = 4u << VESK_SPI_CFG1_MBR_SHIFT;
inline constexpr uint32_t VESK_SPI_BAUDRATEPRESCALER_DIV64 = 5u << VESK_SPI_CFG1_MBR_SHIFT;
inline constexpr uint32_t VESK_SPI_BAUDRATEPRESCALER_DIV128 = 6u << VESK_SPI_CFG1_MBR_SHIFT;
inline constexpr uint32_t VESK_SPI_BAUDRATEPRESCALER_DIV256 = 7u << VESK_SPI_CFG1_MBR_SHIFT;
inline constexpr uint32_t VESK_SPI_MSB_FIRST = 0;
inline constexpr uint32_t VESK_SPI_LSB_FIRST = VESK_SPI_CFG2_LSBFRST;
inline constexpr uint32_t VESK_SPI_CRCCALCULATION_DISABLE = 0;
inline constexpr uint32_t VESK_SPI_CRCCALCULATION_ENABLE = VESK_SPI_CFG1_CRCEN;
