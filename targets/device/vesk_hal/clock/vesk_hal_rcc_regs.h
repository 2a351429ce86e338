#pragma once
// Register map of the clock controller (RCC): oscillators, PLL1, the system clock switch and
// prescalers, the peripherals' bus clocks and resets, kernel clock selection and the backup
// domain. Shared by the drivers and the simulated board.

#include <stdint.h>

inline constexpr uint32_t VESK_RCC_BASE = 0x46020C00u;
inline constexpr uint32_t VESK_RCC_SIZE = 0x400u;

// Register offsets.
inline constexpr uint32_t VESK_RCC_CR = 0x00u;
inline constexpr uint32_t VESK_RCC_ICSCR1 = 0x08u;
inline constexpr uint32_t VESK_RCC_ICSCR2 = 0x0Cu;
inline constexpr uint32_t VESK_RCC_ICSCR3 = 0x10u;
inline constexpr uint32_t VESK_RCC_CFGR1 = 0x1Cu;
inline constexpr uint32_t VESK_RCC_CFGR2 = 0x20u;
inline constexpr uint32_t VESK_RCC_CFGR3 = 0x24u;
inline constexpr uint32_t VESK_RCC_PLL1CFGR = 0x28u;
inline constexpr uint32_t VESK_RCC_PLL1DIVR = 0x34u;
inline constexpr uint32_t VESK_RCC_PLL1FRACR = 0x38u;
inline constexpr uint32_t VESK_RCC_CIER = 0x50u;
inline constexpr uint32_t VESK_RCC_AHB1RSTR = 0x60u;
inline constexpr uint32_t VESK_RCC_AHB2RSTR1 = 0x64u;
inline constexpr uint32_t VESK_RCC_AHB2RSTR2 = 0x68u;
inline constexpr uint32_t VESK_RCC_AHB3RSTR = 0x6Cu;
inline constexpr uint32_t VESK_RCC_APB1RSTR1 = 0x74u;
inline constexpr uint32_t VESK_RCC_APB1RSTR2 = 0x78u;
inline constexpr uint32_t VESK_RCC_APB2RSTR = 0x7Cu;
inline constexpr uint32_t VESK_RCC_APB3RSTR = 0x80u;
inline constexpr uint32_t VESK_RCC_AHB1ENR = 0x88u;
inline constexpr uint32_t VESK_RCC_AHB2ENR1 = 0x8Cu;
inline constexpr uint32_t VESK_RCC_AHB2ENR2 = 0x90u;
inline constexpr uint32_t VESK_RCC_AHB3ENR = 0x94u;
inline constexpr uint32_t VESK_RCC_APB1ENR1 = 0x9Cu;
inline constexpr uint32_t VESK_RCC_APB1ENR2 = 0xA0u;
inline constexpr uint32_t VESK_RCC_APB2ENR = 0xA4u;
inline constexpr uint32_t VESK_RCC_APB3ENR = 0xA8u;
inline constexpr uint32_t VESK_RCC_CCIPR1 = 0xE0u;
inline constexpr uint32_t VESK_RCC_CCIPR2 = 0xE4u;
inline constexpr uint32_t VESK_RCC_CCIPR3 = 0xE8u;
inline constexpr uint32_t VESK_RCC_BDCR = 0xF0u;
inline constexpr uint32_t VESK_RCC_CSR = 0xF4u;

// CR: oscillator switches and their ready flags.
inline constexpr uint32_t VESK_RCC_CR_MSISON = 1u << 0;
inline constexpr uint32_t VESK_RCC_CR_MSISRDY = 1u << 2;
inline constexpr uint32_t VESK_RCC_CR_MSIKON = 1u << 4;
inline constexpr uint32_t VESK_RCC_CR_MSIKRDY = 1u << 5;
inline constexpr uint32_t VESK_RCC_CR_HSION = 1u << 8;
inline constexpr uint32_t VESK_RCC_CR_HSIRDY = 1u << 10;
inline constexpr uint32_t VESK_RCC_CR_HSI48ON = 1u << 12;
inline constexpr uint32_t VESK_RCC_CR_HSI48RDY = 1u << 13;
inline constexpr uint32_t VESK_RCC_CR_HSEON = 1u << 16;
inline constexpr uint32_t VESK_RCC_CR_HSERDY = 1u << 17;
inline constexpr uint32_t VESK_RCC_CR_HSEBYP = 1u << 18;
inline constexpr uint32_t VESK_RCC_CR_CSSON = 1u << 19;
inline constexpr uint32_t VESK_RCC_CR_PLL1ON = 1u << 24;
inline constexpr uint32_t VESK_RCC_CR_PLL1RDY = 1u << 25;

// ICSCR1: MSI range selection by MSIxRANGE in this register; the MSIK range.
inline constexpr uint32_t VESK_RCC_ICSCR1_MSIRGSEL = 1u << 23;
inline constexpr uint32_t VESK_RCC_ICSCR1_MSIKRANGE_SHIFT = 24;
inline constexpr uint32_t VESK_RCC_ICSCR1_MSIKRANGE = 0xFu << VESK_RCC_ICSCR1_MSIKRANGE_SHIFT;
// ICSCR2: trimming of the MSI oscillators; MSITRIM0 (the one of ranges 0 to 3) in bits 4:0.
inline constexpr uint32_t VESK_RCC_ICSCR2_MSITRIM0 = 0x1Fu;

// CFGR1: system clock switch and its status.
inline constexpr uint32_t VESK_RCC_CFGR1_SW = 3u << 0;
inline constexpr uint32_t VESK_RCC_CFGR1_SWS_SHIFT = 2;
inline constexpr uint32_t VESK_RCC_CFGR1_SWS = 3u << VESK_RCC_CFGR1_SWS_SHIFT;
inline constexpr uint32_t VESK_RCC_SYSCLK_MSIS = 0u;
inline constexpr uint32_t VESK_RCC_SYSCLK_HSI16 = 1u;
inline constexpr uint32_t VESK_RCC_SYSCLK_HSE = 2u;
inline constexpr uint32_t VESK_RCC_SYSCLK_PLL1 = 3u;

// CFGR2: AHB (HPRE, bits 3:0), APB1 (PPRE1, 6:4), APB2 (PPRE2, 10:8) prescalers; CFGR3:
// APB3 (PPRE3, 6:4). A field of 0 divides by 1.
inline constexpr uint32_t VESK_RCC_CFGR2_HPRE = 0xFu << 0;
inline constexpr uint32_t VESK_RCC_CFGR2_PPRE1 = 7u << 4;
inline constexpr uint32_t VESK_RCC_CFGR2_PPRE2 = 7u << 8;
inline constexpr uint32_t VESK_RCC_CFGR3_PPRE3 = 7u << 4;

// PLL1CFGR: source, input range, M divider (M - 1), output enables.
inline constexpr uint32_t VESK_RCC_PLL1CFGR_PLL1SRC = 3u << 0;
inline constexpr uint32_t VESK_RCC_PLL1CFGR_PLL1SRC_HSE = 3u << 0;
inline constexpr uint32_t VESK_RCC_PLL1CFGR_PLL1RGE = 3u << 2;
inline constexpr uint32_t VESK_RCC_PLL1CFGR_PLL1RGE_8_16 = 1u << 2;
inline constexpr uint32_t VESK_RCC_PLL1CFGR_PLL1M_SHIFT = 8;
inline constexpr uint32_t VESK_RCC_PLL1CFGR_PLL1M = 0xFu << VESK_RCC_PLL1CFGR_PLL1M_SHIFT;
inline constexpr uint32_t VESK_RCC_PLL1CFGR_PLL1PEN = 1u << 16;
inline constexpr uint32_t VESK_RCC_PLL1CFGR_PLL1QEN = 1u << 17;
inline constexpr uint32_t VESK_RCC_PLL1CFGR_PLL1REN = 1u << 18;

// PLL1DIVR: N (N - 1, bits 8:0), P, Q, R (each value - 1).
inline constexpr uint32_t VESK_RCC_PLL1DIVR_N_SHIFT = 0;
inline constexpr uint32_t VESK_RCC_PLL1DIVR_P_SHIFT = 9;
inline constexpr uint32_t VESK_RCC_PLL1DIVR_Q_SHIFT = 16;
inline constexpr uint32_t VESK_RCC_PLL1DIVR_R_SHIFT = 24;
inline constexpr uint32_t VESK_RCC_PLL1DIVR_RESET = 0x01010280u;

// CCIPR1: I2C1 kernel clock (bits 11:10; 0 = APB1 clock).
inline constexpr uint32_t VESK_RCC_CCIPR1_I2C1SEL_SHIFT = 10;
inline constexpr uint32_t VESK_RCC_CCIPR1_I2C1SEL = 3u << VESK_RCC_CCIPR1_I2C1SEL_SHIFT;
// CCIPR2: SAI1 kernel clock (bits 7:5; 2 = PLL1 P), RNG kernel clock (bits 13:12; 0 =
// HSI48), SD/MMC kernel clock (bit 14; 1 = PLL1 P).
inline constexpr uint32_t VESK_RCC_CCIPR2_SAI1SEL_SHIFT = 5;
inline constexpr uint32_t VESK_RCC_CCIPR2_SAI1SEL = 7u << VESK_RCC_CCIPR2_SAI1SEL_SHIFT;
inline constexpr uint32_t VESK_RCC_CCIPR2_SAI1SEL_PLL1P = 2u << VESK_RCC_CCIPR2_SAI1SEL_SHIFT;
inline constexpr uint32_t VESK_RCC_CCIPR2_RNGSEL = 3u << 12;
inline constexpr uint32_t VESK_RCC_CCIPR2_SDMMCSEL = 1u << 14;

// BDCR (backup domain, writable with the power controller's DBP): the 32.768 kHz crystal.
inline constexpr uint32_t VESK_RCC_BDCR_LSEON = 1u << 0;
inline constexpr uint32_t VESK_RCC_BDCR_LSERDY = 1u << 1;
inline constexpr uint32_t VESK_RCC_BDCR_LSEBYP = 1u << 2;
inline constexpr uint32_t VESK_RCC_BDCR_LSEDRV = 3u << 3;
inline constexpr uint32_t VESK_RCC_BDCR_LSESYSEN = 1u << 7;
inline constexpr uint32_t VESK_RCC_BDCR_LSESYSRDY = 1u << 11;
inline constexpr uint32_t VESK_RCC_BDCR_BDRST = 1u << 16;

// Bus clock and reset registers come in pairs, one pair per bus group.
struct VeskRccBusGroup {
    uint32_t enable;
    uint32_t reset;
    bool apb; // APB groups are checked against misuse
};

inline constexpr VeskRccBusGroup VESK_RCC_GROUP_AHB1 = {VESK_RCC_AHB1ENR, VESK_RCC_AHB1RSTR, false};
inline constexpr VeskRccBusGroup VESK_RCC_GROUP_AHB2_1 = {VESK_RCC_AHB2ENR1, VESK_RCC_AHB2RSTR1, false};
inline constexpr VeskRccBusGroup VESK_RCC_GROUP_AHB2_2 = {VESK_RCC_AHB2ENR2, VESK_RCC_AHB2RSTR2, false};
inline constexpr VeskRccBusGroup VESK_RCC_GROUP_AHB3 = {VESK_RCC_AHB3ENR, VESK_RCC_AHB3RSTR, false};
inline constexpr VeskRccBusGroup VESK_RCC_GROUP_APB1_1 = {VESK_RCC_APB1ENR1, VESK_RCC_APB1RSTR1, true};
inline constexpr VeskRccBusGroup VESK_RCC_GROUP_APB1_2 = {VESK_RCC_APB1ENR2, VESK_RCC_APB1RSTR2, true};
inline constexpr VeskRccBusGroup VESK_RCC_GROUP_APB2 = {VESK_RCC_APB2ENR, VESK_RCC_APB2RSTR, true};
inline constexpr VeskRccBusGroup VESK_RCC_GROUP_APB3 = {VESK_RCC_APB3ENR, VESK_RCC_APB3RSTR, true};
