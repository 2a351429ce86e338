#pragma once
// Register map of the random number generator. Shared by the driver and the simulated board.

#include <stdint.h>

inline constexpr uint32_t VESK_RNG_BASE = 0x420C0800u;
inline constexpr uint32_t VESK_RNG_SIZE = 0x400u;

inline constexpr uint32_t VESK_RNG_CR = 0x00u;
inline constexpr uint32_t VESK_RNG_SR = 0x04u;
inline constexpr uint32_t VESK_RNG_DR = 0x08u;

inline constexpr uint32_t VESK_RNG_CR_RNGEN = 1u << 2;
inline constexpr uint32_t VESK_RNG_CR_CED = 1u << 5; // clock error detection off

// SR: data ready, clock and seed error status (current) and interrupt flags (latched,
// cleared by writing 0).
inline constexpr uint32_t VESK_RNG_SR_DRDY = 1u << 0;
inline constexpr uint32_t VESK_RNG_SR_CECS = 1u << 1;
inline constexpr uint32_t VESK_RNG_SR_SECS = 1u << 2;
inline constexpr uint32_t VESK_RNG_SR_CEIS = 1u << 5;
inline constexpr uint32_t VESK_RNG_SR_SEIS = 1u << 6;

// After a seed error the pipeline holds this many words to read and throw away.
inline constexpr uint32_t VESK_RNG_SEED_ERROR_WORDS = 12;
