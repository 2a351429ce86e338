// The crash report: masked interrupts, no heap, no locks, then halt for the debugger.

#include "vesk_check.h"

#include <FreeRTOS.h>
#include <vesk_cpu.h>
#include <task.h>
#include <vesk_hal_cortex.h>
#include <vesk_hal_interrupt.h>

#include "vesk_log.h"
#include "vesk_memmgr.h"

const char* volatile __vesk_check_message = nullptr;
volatile uint32_t __vesk_check_registers[13] = {};

namespace {

volatile bool crash_in_progress = false;

// Renders a value into the end of `buffer` (12 bytes are enough for 32 bits) and returns
// its first character; the report prints numbers without the formatter or the heap.
const char* render(uint32_t value, uint32_t base, char (&buffer)[12]) {
    char* cursor = buffer + sizeof(buffer) - 1;
    *cursor = '\0';
    do {
        *--cursor = "0123456789abcdef"[value % base];
        value /= base;
    } while(value);
    return cursor;
}

void put(const char* text) {
    vesk_log_crash_tx(text);
}

void put_decimal(uint32_t value) {
    char buffer[12];
    put(render(value, 10, buffer));
}

void put_hex(uint32_t value) {
    char buffer[12];
    put(render(value, 16, buffer));
}

const char* resolve_message(const char* message) {
    if(message == nullptr) return "Fatal Error";
    if(message == VESK_CHECK_MESSAGE_ASSERT) return "vesk_assert failed";
    if(message == VESK_CHECK_MESSAGE_CHECK) return "vesk_check failed";
    return message;
}

void put_context(uint32_t exception) {
    if(exception != 0) {
        put("[ISR ");
        const char* name = vesk_hal_interrupt_get_name(exception);
        if(name) {
            put(name);
        } else {
            put_decimal(exception);
        }
        put("] ");
    } else if(xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
        put("[");
        put(pcTaskGetName(nullptr));
        put("] ");
    } else {
        put("[main] ");
    }
}

void put_registers() {
    for(uint32_t i = 0; i < 12; i++) {
        put("\r\n\tr");
        put_decimal(i);
        put(" : ");
        put_hex(__vesk_check_registers[i]);
    }
    put("\r\n\tlr : ");
    put_hex(__vesk_check_registers[12]);
}

void put_memory(bool in_thread) {
    if(in_thread) {
        put("\r\n\tstack watermark: ");
        put_decimal(static_cast<uint32_t>(uxTaskGetStackHighWaterMark(nullptr) * 4));
    }
    put("\r\n\t     heap total: ");
    put_decimal(static_cast<uint32_t>(memmgr_get_total_heap()));
    put("\r\n\t      heap free: ");
    put_decimal(static_cast<uint32_t>(memmgr_get_free_heap()));
    put("\r\n\t heap watermark: ");
    put_decimal(static_cast<uint32_t>(memmgr_get_minimum_free_heap()));
    put("\r\n\n");
}

[[noreturn]] void halt(bool debugger) {
    while(true) {
        if(debugger) __BKPT(0);
        __WFI();
    }
}

} // namespace

extern "C" {

void vesk_crash_handler(void) {
    put("No additional crash handler defined.\r\n");
}

// The entry of direct callers; the real core's vesk_crash enters through its own entry,
// which records the failing point's registers and halts with them loaded back.
void __vesk_crash_implementation(const char* message) {
    __disable_irq();
    __vesk_check_message = message;
    vesk_cpu_save_registers(__vesk_check_registers);
    halt(vesk_crash_report());
}

bool vesk_crash_report(void) {
    // A crash inside the report itself: the first report stands, halt at once.
    if(crash_in_progress) return vesk_hal_cortex_is_debugger_attached();
    crash_in_progress = true;

    const uint32_t exception = __get_IPSR();
    const bool in_thread = exception == 0 && xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;

    put("\r\n\033[0;31m[CRASH]");
    put_context(exception);
    put(resolve_message(__vesk_check_message));
    put_registers();
    put_memory(in_thread);
    vesk_crash_handler();

    const bool debugger = vesk_hal_cortex_is_debugger_attached();
    put("\r\nSystem halted. Connect debugger for more info\r\n");
    put("\033[0m\r\n");
    vesk_hal_debug_enable();
    return debugger;
}

void vesk_freertos_assert(const char* file, int line) {
    (void)file;
    (void)line;
    vesk_crash("FreeRTOS Assert");
}

} // extern "C"
