// The vector table at the start of the image: entry n serves exception n.

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <utility>

#include <vesk/core/vesk_check.h>

extern "C" {
void Reset_Handler(void);
void VeskSysTick_Handler(void);
void xPortPendSVHandler(void);
void vPortSVCHandler(void);
}

namespace {

constexpr uint32_t kInitialStackTop = 0x20270000u;
constexpr uint32_t kDeviceInterruptCount = 142;

// Interrupts nobody expects stay here, where a debugger finds them.
void default_handler(void) {
    while(true) {
    }
}

void hard_fault_handler(void) {
    vesk_crash("HardFault");
}

using Vector = void (*)(void);

template <size_t... Index>
constexpr std::array<Vector, sizeof...(Index)> all_default(std::index_sequence<Index...>) {
    return {((void)Index, default_handler)...};
}

struct VectorTable {
    Vector core[16];
    std::array<Vector, kDeviceInterruptCount> device;
};

} // namespace

extern "C" {

// The start of the image: the initial stack pointer, then the handlers.
extern const VectorTable vesk_vector_table;
__attribute__((section(".isr_vector"), used)) const VectorTable vesk_vector_table = {
    {
        reinterpret_cast<Vector>(kInitialStackTop), // initial stack pointer
        Reset_Handler,
        default_handler, // NMI
        hard_fault_handler,
        default_handler, // MemManage
        default_handler, // BusFault
        default_handler, // UsageFault
        default_handler, // SecureFault
        nullptr,
        nullptr,
        nullptr,
        vPortSVCHandler,
        default_handler, // DebugMon
        nullptr,
        xPortPendSVHandler,
        VeskSysTick_Handler,
    },
    all_default(std::make_index_sequence<kDeviceInterruptCount>()),
};

extern const uint32_t vesk_vector_table_size;
const uint32_t vesk_vector_table_size = 16 + kDeviceInterruptCount;

} // extern "C"
