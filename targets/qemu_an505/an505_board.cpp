// The emulated MPS2 AN505 board as far as the smoke test needs it: reset entry, the core's
// vector table (the kernel's three exceptions and the faults) and UART0 as the log port.

#include <stdint.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_log.h>
#include <vesk_core_regs.h>
#include <vesk_mmio.h>

#include "an505_board.h"
#include "vesk_startup.h"

extern "C" {
void VeskSysTick_Handler(void);
void xPortPendSVHandler(void);
void vPortSVCHandler(void);
extern uint32_t __main_stack_top__[];
}
int main(void);

namespace {

constexpr uint32_t kImageBase = 0x10000000u;
constexpr uint32_t kCpacrFullAccessFpu = 0xFu << 20; // CP10 and CP11

// UART0 of the board (an APB UART), through its Secure alias.
constexpr uint32_t kUart0 = 0x50200000u;
constexpr uint32_t kUartData = kUart0 + 0x00;
constexpr uint32_t kUartState = kUart0 + 0x04;
constexpr uint32_t kUartCtrl = kUart0 + 0x08;
constexpr uint32_t kUartBaudDiv = kUart0 + 0x10;
constexpr uint32_t kUartStateTxFull = 1u << 0;
constexpr uint32_t kUartCtrlTxEnable = 1u << 0;
constexpr uint32_t kUartSlowestDivider = 16;

void uart_write(const uint8_t* data, size_t size, void* context) {
    (void)context;
    for(size_t i = 0; i < size; i++) {
        while(vesk_mmio_read32(kUartState) & kUartStateTxFull) {}
        vesk_mmio_write32(kUartData, data[i]);
    }
}

void default_handler(void) {
    while(true) {}
}
void hard_fault_handler(void) {
    vesk_crash("HardFault");
}
void mem_manage_handler(void) {
    vesk_crash("MemManage");
}
void bus_fault_handler(void) {
    vesk_crash("BusFault");
}
void usage_fault_handler(void) {
    vesk_crash("UsageFault");
}

using Vector = void (*)(void);

} // namespace

extern "C" {

[[noreturn]] void Reset_Handler(void) {
    vesk_mmio_modify32(VESK_SCB_CPACR, 0, kCpacrFullAccessFpu);
    vesk_mmio_write32(VESK_SCB_VTOR, kImageBase);
    // The faults get their own handlers instead of all becoming hard faults.
    vesk_mmio_modify32(VESK_SCB_SHCSR, 0, (1u << 16) | (1u << 17) | (1u << 18));
    __DSB();
    __ISB();
    vesk::startup::prepare_image();
    main();
    while(true) {}
}

__attribute__((section(".isr_vector"), used)) const Vector an505_vector_table[16] = {
    reinterpret_cast<Vector>(__main_stack_top__),
    Reset_Handler,
    default_handler, // NMI
    hard_fault_handler,
    mem_manage_handler,
    bus_fault_handler,
    usage_fault_handler,
    default_handler, // SecureFault
    nullptr,
    nullptr,
    nullptr,
    vPortSVCHandler,
    default_handler, // DebugMon
    nullptr,
    xPortPendSVHandler,
    VeskSysTick_Handler,
};

} // extern "C"

void an505_log_to_uart(void) {
    vesk_mmio_write32(kUartBaudDiv, kUartSlowestDivider);
    vesk_mmio_write32(kUartCtrl, kUartCtrlTxEnable);
    vesk_log_add_handler(VeskLogHandler{uart_write, nullptr});
}
