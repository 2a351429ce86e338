#pragma once
// Register map of the I2C peripherals (I2C1). Shared by the driver and the simulated board.

#include <stdint.h>

inline constexpr uint32_t VESK_I2C1_BASE = 0x40005400u;
inline constexpr uint32_t VESK_I2C_SIZE = 0x400u;
inline constexpr int32_t VESK_I2C1_EV_IRQN = 55;
inline constexpr int32_t VESK_I2C1_ER_IRQN = 56;

// Register offsets.
inline constexpr uint32_t VESK_I2C_CR1 = 0x00u;
inline constexpr uint32_t VESK_I2C_CR2 = 0x04u;
inline constexpr uint32_t VESK_I2C_OAR1 = 0x08u;
inline constexpr uint32_t VESK_I2C_OAR2 = 0x0Cu;
inline constexpr uint32_t VESK_I2C_TIMINGR = 0x10u;
inline constexpr uint32_t VESK_I2C_ISR = 0x18u;
inline constexpr uint32_t VESK_I2C_ICR = 0x1Cu;
inline constexpr uint32_t VESK_I2C_RXDR = 0x24u;
inline constexpr uint32_t VESK_I2C_TXDR = 0x28u;

// CR1.
inline constexpr uint32_t VESK_I2C_CR1_PE = 1u << 0;
inline constexpr uint32_t VESK_I2C_CR1_TXIE = 1u << 1;
inline constexpr uint32_t VESK_I2C_CR1_RXIE = 1u << 2;
inline constexpr uint32_t VESK_I2C_CR1_NACKIE = 1u << 4;
inline constexpr uint32_t VESK_I2C_CR1_STOPIE = 1u << 5;
inline constexpr uint32_t VESK_I2C_CR1_TCIE = 1u << 6;
inline constexpr uint32_t VESK_I2C_CR1_ERRIE = 1u << 7;
inline constexpr uint32_t VESK_I2C_CR1_DNF = 0xFu << 8;
inline constexpr uint32_t VESK_I2C_CR1_ANFOFF = 1u << 12;
inline constexpr uint32_t VESK_I2C_CR1_NOSTRETCH = 1u << 17;
inline constexpr uint32_t VESK_I2C_CR1_GCEN = 1u << 19;

// CR2: slave address (SADD, the 7-bit address in bits 7:1), direction, 10-bit addressing,
// start, stop, byte count, reload and automatic end.
inline constexpr uint32_t VESK_I2C_CR2_SADD = 0x3FFu;
inline constexpr uint32_t VESK_I2C_CR2_RD_WRN = 1u << 10;
inline constexpr uint32_t VESK_I2C_CR2_ADD10 = 1u << 11;
inline constexpr uint32_t VESK_I2C_CR2_HEAD10R = 1u << 12;
inline constexpr uint32_t VESK_I2C_CR2_START = 1u << 13;
inline constexpr uint32_t VESK_I2C_CR2_STOP = 1u << 14;
inline constexpr uint32_t VESK_I2C_CR2_NACK = 1u << 15;
inline constexpr uint32_t VESK_I2C_CR2_NBYTES_SHIFT = 16;
inline constexpr uint32_t VESK_I2C_CR2_NBYTES = 0xFFu << VESK_I2C_CR2_NBYTES_SHIFT;
inline constexpr uint32_t VESK_I2C_CR2_RELOAD = 1u << 24;
inline constexpr uint32_t VESK_I2C_CR2_AUTOEND = 1u << 25;

// OAR1, OAR2: own addresses and their enables.
inline constexpr uint32_t VESK_I2C_OAR1_OA1EN = 1u << 15;
inline constexpr uint32_t VESK_I2C_OAR2_OA2EN = 1u << 15;

// ISR; ICR clears the flags at the same positions.
inline constexpr uint32_t VESK_I2C_ISR_TXE = 1u << 0;
inline constexpr uint32_t VESK_I2C_ISR_TXIS = 1u << 1;
inline constexpr uint32_t VESK_I2C_ISR_RXNE = 1u << 2;
inline constexpr uint32_t VESK_I2C_ISR_ADDR = 1u << 3;
inline constexpr uint32_t VESK_I2C_ISR_NACKF = 1u << 4;
inline constexpr uint32_t VESK_I2C_ISR_STOPF = 1u << 5;
inline constexpr uint32_t VESK_I2C_ISR_TC = 1u << 6;
inline constexpr uint32_t VESK_I2C_ISR_TCR = 1u << 7;
inline constexpr uint32_t VESK_I2C_ISR_BERR = 1u << 8;
inline constexpr uint32_t VESK_I2C_ISR_ARLO = 1u << 9;
inline constexpr uint32_t VESK_I2C_ISR_OVR = 1u << 10;
inline constexpr uint32_t VESK_I2C_ISR_BUSY = 1u << 15;
inline constexpr uint32_t VESK_I2C_ICR_ALL = VESK_I2C_ISR_ADDR | VESK_I2C_ISR_NACKF | VESK_I2C_ISR_STOPF |
                                             VESK_I2C_ISR_BERR | VESK_I2C_ISR_ARLO | VESK_I2C_ISR_OVR | (0x1Fu << 11);

// The most bytes one CR2 programming moves.
inline constexpr uint32_t VESK_I2C_MAX_NBYTES = 255;
