#pragma once
// Where the driver interrupts sit in the vector table: the device interrupt number of every
// id, and the entry the vector table points at for it. C++ only (the vector table and the
// tests build their tables from it at compile time).

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <utility>

#include "vesk_hal_interrupt.h"

extern "C" {
// Calls the handler registered for `id` with its context; none registered is a failed check.
void vesk_hal_interrupt_dispatch(VeskHalInterruptId id);
}

// Device interrupt numbers of the chip, by id.
inline constexpr std::array<int32_t, VeskHalInterruptIdMax> vesk_hal_interrupt_irqn = {
    78,                                  // SDMMC1
    29,  30,  31,  32,  33, 34,  35, 36, // GPDMA1 channels 0 to 7
    80,  81,  82,  83,  84, 85,  86, 87, // GPDMA1 channels 8 to 15
    114, 115, 116, 117,                  // LPDMA1 channels 0 to 3
    118, 132, 133,                       // DMA2D, GPU2D, GPU2D_ER
    61,  62,  63,  126, 64, 65,          // USART1, USART2, USART3, USART6, UART4, UART5
    9,   66,  67,  68,  98, 110,         // RCC, LPUART1, LPTIM1 to LPTIM4
    106, 73,                             // UCPD1, OTG_HS
};

// The ids whose interrupt has no entry of its own: it stays on the default entry.
inline constexpr bool vesk_hal_interrupt_has_entry(VeskHalInterruptId id) {
    return id != VeskHalInterruptIdGPU2D && id != VeskHalInterruptIdGPU2DError;
}

template <VeskHalInterruptId id>
void vesk_hal_interrupt_entry(void) {
    vesk_hal_interrupt_dispatch(id);
}

struct VeskHalInterruptVector {
    int32_t irqn;
    void (*entry)(void); // none: no entry of its own
};

namespace vesk_hal_interrupt_detail {
template <size_t... ids>
constexpr std::array<VeskHalInterruptVector, sizeof...(ids)> vectors(std::index_sequence<ids...>) {
    return {{{vesk_hal_interrupt_irqn[ids], vesk_hal_interrupt_has_entry(static_cast<VeskHalInterruptId>(ids))
                                                ? &vesk_hal_interrupt_entry<static_cast<VeskHalInterruptId>(ids)>
                                                : nullptr}...}};
}
} // namespace vesk_hal_interrupt_detail

// One row per id, in id order.
inline constexpr std::array<VeskHalInterruptVector, VeskHalInterruptIdMax> vesk_hal_interrupt_vectors =
    vesk_hal_interrupt_detail::vectors(std::make_index_sequence<VeskHalInterruptIdMax>());
