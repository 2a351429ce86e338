#pragma once
// Register map of the pin ports and the external interrupt controller; the power
// controller's standby pulls and the port clocks are in the maps of those controllers.
// Shared by the driver and the simulated board.

#include <stdint.h>

#include "../clock/vesk_hal_pwr_regs.h"
#include "../clock/vesk_hal_rcc_regs.h"

// Ports A to J, 0x400 apart.
inline constexpr uint32_t VESK_GPIO_BASE = 0x42020000u;
inline constexpr uint32_t VESK_GPIO_PORT_STRIDE = 0x400u;
inline constexpr uint32_t VESK_GPIO_PORT_COUNT = 10;
inline constexpr uint32_t VESK_GPIO_PINS_PER_PORT = 16;

inline constexpr uint32_t vesk_gpio_port_base(uint32_t index) {
    return VESK_GPIO_BASE + index * VESK_GPIO_PORT_STRIDE;
}

// Port register offsets.
inline constexpr uint32_t VESK_GPIO_MODER = 0x00u;   // 2 bits per pin
inline constexpr uint32_t VESK_GPIO_OTYPER = 0x04u;  // 1 bit per pin: open drain
inline constexpr uint32_t VESK_GPIO_OSPEEDR = 0x08u; // 2 bits per pin
inline constexpr uint32_t VESK_GPIO_PUPDR = 0x0Cu;   // 2 bits per pin
inline constexpr uint32_t VESK_GPIO_IDR = 0x10u;
inline constexpr uint32_t VESK_GPIO_ODR = 0x14u;
inline constexpr uint32_t VESK_GPIO_BSRR = 0x18u; // low half sets, high half resets
inline constexpr uint32_t VESK_GPIO_LCKR = 0x1Cu;
inline constexpr uint32_t VESK_GPIO_AFRL = 0x20u; // 4 bits per pin, pins 0 to 7
inline constexpr uint32_t VESK_GPIO_AFRH = 0x24u; // pins 8 to 15
inline constexpr uint32_t VESK_GPIO_BRR = 0x28u;

// MODER field values.
inline constexpr uint32_t VESK_GPIO_MODER_INPUT = 0u;
inline constexpr uint32_t VESK_GPIO_MODER_OUTPUT = 1u;
inline constexpr uint32_t VESK_GPIO_MODER_ALTERNATE = 2u;
inline constexpr uint32_t VESK_GPIO_MODER_ANALOG = 3u;
// PUPDR field values.
inline constexpr uint32_t VESK_GPIO_PUPDR_NONE = 0u;
inline constexpr uint32_t VESK_GPIO_PUPDR_UP = 1u;
inline constexpr uint32_t VESK_GPIO_PUPDR_DOWN = 2u;

// External interrupt controller, lines 0 to 15 are the pin lines.
inline constexpr uint32_t VESK_EXTI_BASE = 0x46022000u;
inline constexpr uint32_t VESK_EXTI_SIZE = 0x400u;
inline constexpr uint32_t VESK_EXTI_RTSR1 = 0x00u;   // rising trigger
inline constexpr uint32_t VESK_EXTI_FTSR1 = 0x04u;   // falling trigger
inline constexpr uint32_t VESK_EXTI_RPR1 = 0x0Cu;    // rising pending, write 1 to clear
inline constexpr uint32_t VESK_EXTI_FPR1 = 0x10u;    // falling pending, write 1 to clear
inline constexpr uint32_t VESK_EXTI_EXTICR1 = 0x60u; // 8 bits per line (port index), 4 lines per register
inline constexpr uint32_t VESK_EXTI_IMR1 = 0x80u;    // interrupt unmasked
inline constexpr uint32_t VESK_EXTI_EMR1 = 0x84u;    // event unmasked

inline constexpr uint32_t vesk_exti_exticr(uint32_t line) {
    return VESK_EXTI_EXTICR1 + (line / 4) * 4;
}
inline constexpr uint32_t vesk_exti_exticr_shift(uint32_t line) {
    return (line % 4) * 8;
}

// Interrupt numbers of the pin lines: EXTI0 to EXTI15 follow each other.
inline constexpr int32_t VESK_EXTI0_IRQN = 11;

// Port clocks: bits 0 (A) to 9 (J) of the clock controller's AHB2ENR1.
inline constexpr uint32_t VESK_RCC_AHB2ENR1_GPIO_ALL = (1u << VESK_GPIO_PORT_COUNT) - 1u;
