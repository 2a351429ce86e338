// The kernel's port to the simulated core: every task runs on its own execution context of
// the simulator; PendSV switches contexts, the idle task sleeps with the tick suppressed.
#include "FreeRTOS.h"
#include "task.h"
#include "vesk_sim_port.h"

extern "C" void* volatile pxCurrentTCB;

namespace {

// Layout at the top of a task's stack buffer: the context handle, the task function and
// its argument. The kernel's top-of-stack word points at it.
struct TaskFrame {
    VeskSimContext* context;
    TaskFunction_t code;
    void* parameters;
};

TaskFrame* frame_of(StackType_t* top) {
    return reinterpret_cast<TaskFrame*>(top);
}

VeskSimContext* current_context() {
    auto* top = *static_cast<StackType_t* volatile*>(pxCurrentTCB);
    return frame_of(top)->context;
}

void task_entry(void* p) {
    auto* frame = static_cast<TaskFrame*>(p);
    frame->code(frame->parameters);
    vPortTaskExitError();
}

} // namespace

extern "C" {

StackType_t* pxPortInitialiseStack(StackType_t* pxTopOfStack, StackType_t* pxStackBase, TaskFunction_t pxCode,
                                   void* pvParameters) {
    // The kernel aligned the top down; the stack the task was given ends on that alignment.
    const auto end = (reinterpret_cast<uintptr_t>(pxTopOfStack + 1) + portBYTE_ALIGNMENT - 1) &
                     ~static_cast<uintptr_t>(portBYTE_ALIGNMENT - 1);
    auto top = (reinterpret_cast<uintptr_t>(pxTopOfStack + 1) - sizeof(TaskFrame)) &
               ~static_cast<uintptr_t>(alignof(TaskFrame) - 1);
    auto* frame = reinterpret_cast<TaskFrame*>(top);
    frame->code = pxCode;
    frame->parameters = pvParameters;
    frame->context = vesk_sim_context_create(task_entry, frame, pxStackBase,
                                             static_cast<uint32_t>(end - reinterpret_cast<uintptr_t>(pxStackBase)));
    return reinterpret_cast<StackType_t*>(frame);
}

void vPortReleaseTaskStack(StackType_t* pxTopOfStack) {
    vesk_sim_context_release(frame_of(pxTopOfStack)->context);
}

void vPortStartFirstTask(void) {
    vPortSetBASEPRI(0);
    vesk_sim_context_start(current_context(), pcTaskGetName(nullptr));
}

void xPortPendSVHandler(void) {
    uint32_t mask = ulPortRaiseBASEPRI();
    vTaskSwitchContext();
    vPortSetBASEPRI(mask);
    vesk_sim_context_switch(current_context(), pcTaskGetName(nullptr));
}

void vPortSVCHandler(void) {}

// The simulator's sleep stands in for the core's wait-for-interrupt: it jumps virtual time
// to the next event and returns the ticks that passed without a tick interrupt.
void vPortSuppressTicksAndSleep(TickType_t xExpectedIdleTime) {
    uint32_t skipped = vesk_sim_sleep_ticks(xExpectedIdleTime);
    if(skipped != 0) vTaskStepTick(skipped);
}

} // extern "C"
