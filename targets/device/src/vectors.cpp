// The vector table at the start of the image: entry n serves exception n.

#include <stddef.h>
#include <stdint.h>

#include <array>

#include <vesk/core/vesk_check.h>
#include <vesk_hal_fault_vectors.h>
#include <vesk_hal_interrupt_vectors.h>

extern "C" {
void Reset_Handler(void);
void VeskSysTick_Handler(void);
void xPortPendSVHandler(void);
void vPortSVCHandler(void);
void vesk_hal_gpio_exti_irq_handler(uint32_t line);
void TIM5_IRQHandler(void);
}

namespace {

constexpr uint32_t kInitialStackTop = 0x20270000u;
constexpr uint32_t kDeviceInterruptCount = 142;

// Interrupts nobody expects stay here, where a debugger finds them.
void default_handler(void) {
    while(true) {}
}

using Vector = void (*)(void);

constexpr uint32_t kExti0Interrupt = 11;
constexpr uint32_t kTim5Interrupt = 48;

// EXTI0 to EXTI15: one entry per pin line, all into the pin driver.
template <uint32_t line>
void exti_handler(void) {
    vesk_hal_gpio_exti_irq_handler(line);
}
constexpr Vector kExtiHandlers[] = {
    exti_handler<0>,  exti_handler<1>,  exti_handler<2>,  exti_handler<3>,  exti_handler<4>,  exti_handler<5>,
    exti_handler<6>,  exti_handler<7>,  exti_handler<8>,  exti_handler<9>,  exti_handler<10>, exti_handler<11>,
    exti_handler<12>, exti_handler<13>, exti_handler<14>, exti_handler<15>,
};

// Device interrupts with a driver behind them; every other one stays on the default.
constexpr std::array<Vector, kDeviceInterruptCount> device_vectors() {
    std::array<Vector, kDeviceInterruptCount> table{};
    table.fill(default_handler);
    for(uint32_t line = 0; line < std::size(kExtiHandlers); line++) table[kExti0Interrupt + line] = kExtiHandlers[line];
    // The front display's scan timer.
    table[kTim5Interrupt] = TIM5_IRQHandler;
    // The drivers' interrupts reach the handlers they registered.
    for(const VeskHalInterruptVector& vector : vesk_hal_interrupt_vectors) {
        if(vector.entry != nullptr) table[vector.irqn] = vector.entry;
    }
    // Clock security (TAMP) and the floating-point unit's interrupt.
    for(const VeskHalExceptionVector& vector : vesk_hal_fault_vectors) {
        if(vector.exception >= 16) table[vector.exception - 16] = vector.entry;
    }
    return table;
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
        vesk_hal_fault_nmi_handler,
        vesk_hal_fault_hard_handler,
        vesk_hal_fault_mem_manage_handler,
        vesk_hal_fault_bus_handler,
        vesk_hal_fault_usage_handler,
        default_handler, // SecureFault
        nullptr,
        nullptr,
        nullptr,
        vPortSVCHandler,
        vesk_hal_fault_debug_mon_handler,
        nullptr,
        xPortPendSVHandler,
        VeskSysTick_Handler,
    },
    device_vectors(),
};

extern const uint32_t vesk_vector_table_size;
const uint32_t vesk_vector_table_size = 16 + kDeviceInterruptCount;

} // extern "C"
