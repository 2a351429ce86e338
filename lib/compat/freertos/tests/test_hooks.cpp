// The application hooks the kernel needs, as the kernel's own tests provide them: memory
// for the idle and timer tasks, and an assertion hook that records where it failed and
// halts the CPU.
#include "FreeRTOS.h"
#include "task.h"
#include "vesk_cpu.h"

extern "C" {

namespace {
const char* volatile assert_file = nullptr;
volatile int assert_line = 0;
} // namespace

// Tests read image data through functions: the image binds its own symbols, so a test
// binary that named the variable would see a copy.
const char* kernel_test_assert_file(void) {
    return assert_file;
}

void vesk_freertos_assert(const char* file, int line) {
    __disable_irq();
    assert_file = file;
    assert_line = line;
    for(;;) {
        __WFI();
    }
}

void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    static StaticTask_t idle_tcb;
    static StackType_t idle_stack[configIDLE_TASK_STACK_DEPTH];
    *tcb = &idle_tcb;
    *stack = idle_stack;
    *depth = configIDLE_TASK_STACK_DEPTH;
}

void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    static StaticTask_t timer_tcb;
    static StackType_t timer_stack[configTIMER_TASK_STACK_DEPTH];
    *tcb = &timer_tcb;
    *stack = timer_stack;
    *depth = configTIMER_TASK_STACK_DEPTH;
}

} // extern "C"
