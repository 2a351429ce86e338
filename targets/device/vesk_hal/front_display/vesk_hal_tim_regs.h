#pragma once
// Register map of the timers the front display's scan runs on: TIM5 (general purpose, 32-bit)
// and TIM8 (advanced control). Shared by the driver and the simulated board.

#include <stdint.h>

inline constexpr uint32_t VESK_TIM5_BASE = 0x40000C00u;
inline constexpr uint32_t VESK_TIM8_BASE = 0x40013400u;
inline constexpr uint32_t VESK_TIM_SIZE = 0x400u;
inline constexpr int32_t VESK_TIM5_IRQN = 48;

// Register offsets.
inline constexpr uint32_t VESK_TIM_CR1 = 0x00u;
inline constexpr uint32_t VESK_TIM_CR2 = 0x04u;
inline constexpr uint32_t VESK_TIM_SMCR = 0x08u;
inline constexpr uint32_t VESK_TIM_DIER = 0x0Cu;
inline constexpr uint32_t VESK_TIM_SR = 0x10u;
inline constexpr uint32_t VESK_TIM_EGR = 0x14u;
inline constexpr uint32_t VESK_TIM_CCMR1 = 0x18u;
inline constexpr uint32_t VESK_TIM_CCMR2 = 0x1Cu;
inline constexpr uint32_t VESK_TIM_CCER = 0x20u;
inline constexpr uint32_t VESK_TIM_CNT = 0x24u;
inline constexpr uint32_t VESK_TIM_PSC = 0x28u;
inline constexpr uint32_t VESK_TIM_ARR = 0x2Cu;
inline constexpr uint32_t VESK_TIM_RCR = 0x30u;
// Channel n's compare register (n = 1 to 4).
inline constexpr uint32_t vesk_tim_ccr(uint32_t channel) {
    return 0x34u + (channel - 1) * 4u;
}
inline constexpr uint32_t VESK_TIM_BDTR = 0x44u;

// CR1: counter enable, one-pulse mode, auto-reload preload.
inline constexpr uint32_t VESK_TIM_CR1_CEN = 1u << 0;
inline constexpr uint32_t VESK_TIM_CR1_OPM = 1u << 3;
inline constexpr uint32_t VESK_TIM_CR1_ARPE = 1u << 7;
// CR2: the master mode (what drives the trigger output TRGO).
inline constexpr uint32_t VESK_TIM_CR2_MMS = 7u << 4;
inline constexpr uint32_t VESK_TIM_CR2_MMS_UPDATE = 2u << 4;
// SMCR: slave mode (SMS, with its fourth bit apart) and trigger input (TS, with its two high
// bits apart). Trigger mode: the trigger starts the counter. TIM8's internal trigger 4 is
// TIM5's trigger output.
inline constexpr uint32_t VESK_TIM_SMCR_SMS = (7u << 0) | (1u << 16);
inline constexpr uint32_t VESK_TIM_SMCR_SMS_TRIGGER = 6u << 0;
inline constexpr uint32_t VESK_TIM_SMCR_TS = (7u << 4) | (3u << 20);
inline constexpr uint32_t VESK_TIM_SMCR_TS_ITR4 = 1u << 20;
// DIER and SR share their bit positions: update, compare 1 to 4, trigger.
inline constexpr uint32_t VESK_TIM_SR_UIF = 1u << 0;
inline constexpr uint32_t vesk_tim_sr_ccif(uint32_t channel) {
    return 1u << channel;
}
inline constexpr uint32_t VESK_TIM_SR_TIF = 1u << 6;
inline constexpr uint32_t VESK_TIM_SR_FLAGS = 0x5Fu;
// EGR: update generation (reloads the counter, the prescaler and the preloaded registers).
inline constexpr uint32_t VESK_TIM_EGR_UG = 1u << 0;
// CCMR1/CCMR2: output compare mode of channel n (OCxM, with its fourth bit apart), preload.
inline constexpr uint32_t vesk_tim_ccmr_offset(uint32_t channel) {
    return channel <= 2 ? VESK_TIM_CCMR1 : VESK_TIM_CCMR2;
}
inline constexpr uint32_t vesk_tim_ocm_shift(uint32_t channel) {
    return (channel % 2 == 1) ? 4u : 12u;
}
inline constexpr uint32_t vesk_tim_ocm_mask(uint32_t channel) {
    return (7u << vesk_tim_ocm_shift(channel)) | (1u << (vesk_tim_ocm_shift(channel) + 12));
}
inline constexpr uint32_t vesk_tim_ocpe(uint32_t channel) {
    return 1u << (vesk_tim_ocm_shift(channel) - 1);
}
inline constexpr uint32_t VESK_TIM_OCMODE_TOGGLE = 3u;
inline constexpr uint32_t VESK_TIM_OCMODE_PWM1 = 6u;
// CCER: per channel n, output enable, polarity (1: active low), complementary enable.
inline constexpr uint32_t vesk_tim_ccer_e(uint32_t channel) {
    return 1u << ((channel - 1) * 4);
}
inline constexpr uint32_t vesk_tim_ccer_p(uint32_t channel) {
    return 2u << ((channel - 1) * 4);
}
inline constexpr uint32_t vesk_tim_ccer_ne(uint32_t channel) {
    return 4u << ((channel - 1) * 4);
}
// BDTR (advanced timers): main output enable.
inline constexpr uint32_t VESK_TIM_BDTR_MOE = 1u << 15;
