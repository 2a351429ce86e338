#pragma once
// Register map of the microcontroller's USART blocks (all ports share one layout), shared
// by the driver and the simulated ports.

#include <stdint.h>

enum : uint32_t {
    VESK_USART1_BASE = 0x40013800u,
    VESK_USART2_BASE = 0x40004400u,
    VESK_USART3_BASE = 0x40004800u,
    VESK_UART4_BASE = 0x40004C00u,
    VESK_UART5_BASE = 0x40005000u,
    VESK_USART6_BASE = 0x40006400u,
};

// Device interrupt numbers of the ports.
enum : uint32_t {
    VESK_USART1_IRQN = 61u,
    VESK_USART2_IRQN = 62u,
    VESK_USART3_IRQN = 63u,
    VESK_UART4_IRQN = 64u,
    VESK_UART5_IRQN = 65u,
    VESK_USART6_IRQN = 126u,
};

enum : uint32_t {
    VESK_USART_CR1 = 0x00u,
    VESK_USART_CR2 = 0x04u,
    VESK_USART_CR3 = 0x08u,
    VESK_USART_BRR = 0x0Cu,
    VESK_USART_RQR = 0x18u,
    VESK_USART_ISR = 0x1Cu,
    VESK_USART_ICR = 0x20u,
    VESK_USART_RDR = 0x24u,
    VESK_USART_TDR = 0x28u,
    VESK_USART_PRESC = 0x2Cu,
    VESK_USART_REGS_SIZE = 0x400u,
};

enum : uint32_t {
    VESK_USART_CR1_UE = 1u << 0,
    VESK_USART_CR1_RE = 1u << 2,
    VESK_USART_CR1_TE = 1u << 3,
    VESK_USART_CR1_IDLEIE = 1u << 4,
    VESK_USART_CR1_RXFNEIE = 1u << 5,
    VESK_USART_CR1_TCIE = 1u << 6,
    VESK_USART_CR1_TXFNFIE = 1u << 7,
    VESK_USART_CR1_PEIE = 1u << 8,
    VESK_USART_CR1_PS = 1u << 9,
    VESK_USART_CR1_PCE = 1u << 10,
    VESK_USART_CR1_M0 = 1u << 12,
    VESK_USART_CR1_OVER8 = 1u << 15,
    VESK_USART_CR1_M1 = 1u << 28,
    VESK_USART_CR1_FIFOEN = 1u << 29,

    VESK_USART_CR2_STOP_SHIFT = 12u,
    VESK_USART_CR2_STOP = 3u << 12, // 0: 1 bit, 1: 0.5, 2: 2, 3: 1.5
    VESK_USART_CR2_ABREN = 1u << 20,
    VESK_USART_CR2_ABRMOD_SHIFT = 21u,
    VESK_USART_CR2_ABRMOD = 3u << 21,

    VESK_USART_CR3_EIE = 1u << 0,
    VESK_USART_CR3_RTSE = 1u << 8,
    VESK_USART_CR3_CTSE = 1u << 9,
    VESK_USART_CR3_TXFTCFG = 7u << 29,
    VESK_USART_CR3_RXFTCFG = 7u << 25,

    VESK_USART_RQR_ABRRQ = 1u << 0,
    VESK_USART_RQR_RXFRQ = 1u << 3,
    VESK_USART_RQR_TXFRQ = 1u << 4,

    VESK_USART_ISR_PE = 1u << 0,
    VESK_USART_ISR_FE = 1u << 1,
    VESK_USART_ISR_NE = 1u << 2,
    VESK_USART_ISR_ORE = 1u << 3,
    VESK_USART_ISR_IDLE = 1u << 4,
    VESK_USART_ISR_RXFNE = 1u << 5,
    VESK_USART_ISR_TC = 1u << 6,
    VESK_USART_ISR_TXFNF = 1u << 7,
    VESK_USART_ISR_ABRE = 1u << 14,
    VESK_USART_ISR_ABRF = 1u << 15,
    VESK_USART_ISR_TEACK = 1u << 21,
    VESK_USART_ISR_REACK = 1u << 22,
    VESK_USART_ISR_TXFE = 1u << 23,

    // Clear bits of ICR sit where the flags sit in ISR.
    VESK_USART_ICR_PECF = 1u << 0,
    VESK_USART_ICR_FECF = 1u << 1,
    VESK_USART_ICR_NECF = 1u << 2,
    VESK_USART_ICR_ORECF = 1u << 3,
    VESK_USART_ICR_IDLECF = 1u << 4,
    VESK_USART_ICR_TCCF = 1u << 6,
};

// PRESC field value i divides the kernel clock by this.
inline constexpr uint32_t vesk_usart_prescaler_divider[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

// Kernel clock choice of a port in the clock controller's CCIPR registers: the system clock.
inline constexpr uint32_t VESK_RCC_USART_SEL_SYSCLK = 1u;
