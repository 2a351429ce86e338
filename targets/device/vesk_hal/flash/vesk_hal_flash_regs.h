#pragma once
// Register map of the internal flash controller (non-secure view), the factory flash-size
// word and the array itself. Shared by the driver and the simulated controller.

#include <stdint.h>

inline constexpr uint32_t VESK_FLASH_ARRAY_BASE = 0x08000000u;
inline constexpr uint32_t VESK_FLASH_REGS_BASE = 0x40022000u;
inline constexpr uint32_t VESK_FLASH_REGS_SIZE = 0x400u;
inline constexpr uint32_t VESK_FLASH_SIZE_WORD_ADDRESS = 0x0BFA07A0u;
// The one-time-programmable area. The factory writes the board's identity into its first
// bytes; an image learns from there which board it runs on.
inline constexpr uint32_t VESK_FLASH_OTP_BASE = 0x0BFA0000u;
inline constexpr uint32_t VESK_FLASH_OTP_SIZE = 0x200u;
// The board's hardware target number (one byte; 0xFF: never written).
inline constexpr uint32_t VESK_FLASH_OTP_BOARD_TARGET = 0x0u;

// Register offsets.
inline constexpr uint32_t VESK_FLASH_ACR = 0x00u; // access control: LATENCY (wait states) in bits 3:0
inline constexpr uint32_t VESK_FLASH_NSKEYR = 0x08u;
inline constexpr uint32_t VESK_FLASH_OPTKEYR = 0x10u;
inline constexpr uint32_t VESK_FLASH_NSSR = 0x20u;
inline constexpr uint32_t VESK_FLASH_NSCR = 0x28u;
inline constexpr uint32_t VESK_FLASH_OPTR = 0x40u;

inline constexpr uint32_t VESK_FLASH_ACR_LATENCY = 0xFu;

inline constexpr uint32_t VESK_FLASH_KEY1 = 0x45670123u;
inline constexpr uint32_t VESK_FLASH_KEY2 = 0xCDEF89ABu;
inline constexpr uint32_t VESK_FLASH_OPTKEY1 = 0x08192A3Bu;
inline constexpr uint32_t VESK_FLASH_OPTKEY2 = 0x4C5D6E7Fu;

// NSSR: status; the error and EOP bits are cleared by writing 1.
inline constexpr uint32_t VESK_FLASH_NSSR_EOP = 1u << 0;
inline constexpr uint32_t VESK_FLASH_NSSR_OPERR = 1u << 1;
inline constexpr uint32_t VESK_FLASH_NSSR_PROGERR = 1u << 3;
inline constexpr uint32_t VESK_FLASH_NSSR_WRPERR = 1u << 4;
inline constexpr uint32_t VESK_FLASH_NSSR_PGAERR = 1u << 5;
inline constexpr uint32_t VESK_FLASH_NSSR_SIZERR = 1u << 6;
inline constexpr uint32_t VESK_FLASH_NSSR_PGSERR = 1u << 7;
inline constexpr uint32_t VESK_FLASH_NSSR_OPTWERR = 1u << 13;
inline constexpr uint32_t VESK_FLASH_NSSR_BSY = 1u << 16;
inline constexpr uint32_t VESK_FLASH_NSSR_WDW = 1u << 17;
// OPERR, PROGERR, WRPERR, PGAERR, SIZERR and PGSERR.
inline constexpr uint32_t VESK_FLASH_NSSR_ERRORS = 0xFAu;

// NSCR: control; writes are ignored while LOCK is set.
inline constexpr uint32_t VESK_FLASH_NSCR_PG = 1u << 0;
inline constexpr uint32_t VESK_FLASH_NSCR_PER = 1u << 1;
inline constexpr uint32_t VESK_FLASH_NSCR_PNB_SHIFT = 3;
inline constexpr uint32_t VESK_FLASH_NSCR_PNB = 0xFFu << VESK_FLASH_NSCR_PNB_SHIFT;
inline constexpr uint32_t VESK_FLASH_NSCR_BKER = 1u << 11;
inline constexpr uint32_t VESK_FLASH_NSCR_BWR = 1u << 14;
inline constexpr uint32_t VESK_FLASH_NSCR_STRT = 1u << 16;
inline constexpr uint32_t VESK_FLASH_NSCR_OPTSTRT = 1u << 17;
inline constexpr uint32_t VESK_FLASH_NSCR_EOPIE = 1u << 24;
inline constexpr uint32_t VESK_FLASH_NSCR_OBL_LAUNCH = 1u << 27;
inline constexpr uint32_t VESK_FLASH_NSCR_OPTLOCK = 1u << 30;
inline constexpr uint32_t VESK_FLASH_NSCR_LOCK = 1u << 31;

// OPTR: user option bits.
inline constexpr uint32_t VESK_FLASH_OPTR_PA15_PUPEN = 1u << 28;

// Programming granules: a quad-word, and a burst of eight quad-words.
inline constexpr uint32_t VESK_FLASH_QUAD_WORD_SIZE = 16u;
inline constexpr uint32_t VESK_FLASH_BURST_SIZE = 128u;
