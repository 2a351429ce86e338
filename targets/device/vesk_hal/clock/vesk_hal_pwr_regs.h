#pragma once
// Register map of the power controller: voltage scaling, the independent I/O supply, the
// backup-domain write access and the ports' standby pulls. Shared by the drivers and the
// simulated board.

#include <stdint.h>

inline constexpr uint32_t VESK_PWR_BASE = 0x46020800u;
inline constexpr uint32_t VESK_PWR_SIZE = 0x400u;

// VOSR: voltage range (VOS, bits 17:16; 3 = range 1, 0 = range 4) and its ready flag.
inline constexpr uint32_t VESK_PWR_VOSR = 0x0Cu;
inline constexpr uint32_t VESK_PWR_VOSR_VOSRDY = 1u << 15;
inline constexpr uint32_t VESK_PWR_VOSR_VOS_SHIFT = 16;
inline constexpr uint32_t VESK_PWR_VOSR_VOS = 3u << VESK_PWR_VOSR_VOS_SHIFT;
inline constexpr uint32_t VESK_PWR_VOSR_VOS_RANGE1 = 3u << VESK_PWR_VOSR_VOS_SHIFT;
inline constexpr uint32_t VESK_PWR_VOSR_RESET = VESK_PWR_VOSR_VOSRDY;

// SVMCR: supply monitoring; IO2SV marks VDDIO2 as valid.
inline constexpr uint32_t VESK_PWR_SVMCR = 0x10u;
inline constexpr uint32_t VESK_PWR_SVMCR_IO2SV = 1u << 29;

// DBPR: write access to the backup domain.
inline constexpr uint32_t VESK_PWR_DBPR = 0x28u;
inline constexpr uint32_t VESK_PWR_DBPR_DBP = 1u << 0;

// Standby pull-up and pull-down registers, one pair per port.
inline constexpr uint32_t VESK_PWR_PUCRA = 0x50u;
inline constexpr uint32_t VESK_PWR_PULL_STRIDE = 8u; // PUCRx, PDCRx, then the next port

inline constexpr uint32_t vesk_pwr_pucr(uint32_t port_index) {
    return VESK_PWR_BASE + VESK_PWR_PUCRA + port_index * VESK_PWR_PULL_STRIDE;
}
inline constexpr uint32_t vesk_pwr_pdcr(uint32_t port_index) {
    return vesk_pwr_pucr(port_index) + 4u;
}

// UCPDR: the USB-C port's dead-battery pull-downs, on while DBDIS (bit 0) is clear.
inline constexpr uint32_t VESK_PWR_UCPDR = 0x2Cu;
inline constexpr uint32_t VESK_PWR_UCPDR_DBDIS = 1u << 0;
