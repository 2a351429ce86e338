#pragma once
// Register map of the system configuration controller, as far as this system uses it.
// Shared by the driver and the simulated board.

#include <stdint.h>

inline constexpr uint32_t VESK_SYSCFG_BASE = 0x46000400u;
inline constexpr uint32_t VESK_SYSCFG_SIZE = 0x400u;

// Floating-point exception interrupt sources: invalid operation, division by zero,
// underflow, overflow, input denormal, inexact (bits 0 to 5).
inline constexpr uint32_t VESK_SYSCFG_FPUIMR = 0x08u;
inline constexpr uint32_t VESK_SYSCFG_FPUIMR_ALL = 0x3Fu;
inline constexpr uint32_t VESK_SYSCFG_FPUIMR_RESET = 0x1Fu;
