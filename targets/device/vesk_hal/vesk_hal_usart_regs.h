#pragma once
// Register map of the microcontroller's USART blocks (all ports share one layout).

#include <stdint.h>

enum : uint32_t {
    VESK_USART1_BASE = 0x40013800u,
    VESK_USART2_BASE = 0x40004400u,
    VESK_USART3_BASE = 0x40004800u,
    VESK_UART4_BASE = 0x40004C00u,
    VESK_UART5_BASE = 0x40005000u,
    VESK_USART6_BASE = 0x40006400u,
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
    VESK_USART_CR1_FIFOEN = 1u << 29,
    VESK_USART_ISR_TC = 1u << 6,
    VESK_USART_ISR_TXFNF = 1u << 7,
    VESK_USART_ISR_TEACK = 1u << 21,
};
