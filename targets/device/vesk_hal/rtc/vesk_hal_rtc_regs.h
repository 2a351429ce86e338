#pragma once
// Register map of the real-time clock (RTC) and of the tamper and backup-register block
// (TAMP), both in the backup domain. Shared by the driver and the simulated board.

#include <stdint.h>

inline constexpr uint32_t VESK_RTC_BASE = 0x46007800u;
inline constexpr uint32_t VESK_RTC_SIZE = 0x400u;
inline constexpr uint32_t VESK_TAMP_BASE = 0x46007C00u;
inline constexpr uint32_t VESK_TAMP_SIZE = 0x400u;

// RTC register offsets.
inline constexpr uint32_t VESK_RTC_TR = 0x00u;
inline constexpr uint32_t VESK_RTC_DR = 0x04u;
inline constexpr uint32_t VESK_RTC_ICSR = 0x0Cu;
inline constexpr uint32_t VESK_RTC_PRER = 0x10u;
inline constexpr uint32_t VESK_RTC_CR = 0x18u;
inline constexpr uint32_t VESK_RTC_PRIVCFGR = 0x1Cu;
inline constexpr uint32_t VESK_RTC_WPR = 0x24u;

// TR: BCD time (24-hour format: PM stays 0).
inline constexpr uint32_t VESK_RTC_TR_SU_SHIFT = 0, VESK_RTC_TR_ST_SHIFT = 4;
inline constexpr uint32_t VESK_RTC_TR_MNU_SHIFT = 8, VESK_RTC_TR_MNT_SHIFT = 12;
inline constexpr uint32_t VESK_RTC_TR_HU_SHIFT = 16, VESK_RTC_TR_HT_SHIFT = 20;
inline constexpr uint32_t VESK_RTC_TR_PM = 1u << 22;
// DR: BCD date, two-digit year, weekday 1 (Monday) to 7.
inline constexpr uint32_t VESK_RTC_DR_DU_SHIFT = 0, VESK_RTC_DR_DT_SHIFT = 4;
inline constexpr uint32_t VESK_RTC_DR_MU_SHIFT = 8, VESK_RTC_DR_MT_SHIFT = 12;
inline constexpr uint32_t VESK_RTC_DR_WDU_SHIFT = 13;
inline constexpr uint32_t VESK_RTC_DR_YU_SHIFT = 16, VESK_RTC_DR_YT_SHIFT = 20;
inline constexpr uint32_t VESK_RTC_DR_RESET = 0x00002101u; // 2000-01-01, Monday

// ICSR: calendar initialised, registers synchronised (cleared by writing 0), initialisation
// mode entered, initialisation mode request.
inline constexpr uint32_t VESK_RTC_ICSR_INITS = 1u << 4;
inline constexpr uint32_t VESK_RTC_ICSR_RSF = 1u << 5;
inline constexpr uint32_t VESK_RTC_ICSR_INITF = 1u << 6;
inline constexpr uint32_t VESK_RTC_ICSR_INIT = 1u << 7;

// PRER: synchronous (bits 14:0) and asynchronous (bits 22:16) prescalers, each value - 1.
inline constexpr uint32_t VESK_RTC_PRER_S_SHIFT = 0;
inline constexpr uint32_t VESK_RTC_PRER_S = 0x7FFFu;
inline constexpr uint32_t VESK_RTC_PRER_A_SHIFT = 16;
inline constexpr uint32_t VESK_RTC_PRER_A = 0x7Fu << VESK_RTC_PRER_A_SHIFT;
inline constexpr uint32_t VESK_RTC_PRER_RESET = 0x007F00FFu;

// CR: shadow registers bypassed; hour format (set: AM/PM).
inline constexpr uint32_t VESK_RTC_CR_BYPSHAD = 1u << 5;
inline constexpr uint32_t VESK_RTC_CR_FMT = 1u << 6;

// WPR: the two keys that lift the write protection; any other value sets it again.
inline constexpr uint32_t VESK_RTC_WPR_KEY1 = 0xCAu;
inline constexpr uint32_t VESK_RTC_WPR_KEY2 = 0x53u;
inline constexpr uint32_t VESK_RTC_WPR_LOCK = 0xFFu;

// TAMP register offsets: protection zones of the backup registers, privilege settings,
// backup registers 0 to 31.
inline constexpr uint32_t VESK_TAMP_SECCFGR = 0x20u;
inline constexpr uint32_t VESK_TAMP_PRIVCFGR = 0x24u;
inline constexpr uint32_t VESK_TAMP_BKP0R = 0x100u;
inline constexpr uint32_t VESK_TAMP_BKP_COUNT = 32u;
// SECCFGR: the two backup-register zone boundaries (bits 7:0 and 23:16).
inline constexpr uint32_t VESK_TAMP_SECCFGR_BKP_ZONES = 0x00FF00FFu;
