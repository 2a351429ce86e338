#include "vesk_timer.h"

#include <FreeRTOS.h>
#include <task.h>
#include <timers.h>

#include "vesk_check.h"
#include "vesk_common_defines.h"
#include "vesk_kernel.h"
#include "vesk_memmgr.h"

struct VeskTimer {
    StaticTimer_t container;
    VeskTimerCallback cb_func;
    void* cb_context;
    // A stop issued inside "TimersSrv" found the command queue full; the timer stays quiet and
    // the stop is sent again on its next expiry. A start cancels it.
    volatile bool stop_deferred;
};

namespace {

TimerHandle_t handle(VeskTimer* timer) {
    return reinterpret_cast<TimerHandle_t>(timer);
}

// The timer service drains its own command queue: waiting there for room would never end.
bool in_timer_service() {
    return xTaskGetCurrentTaskHandle() == xTimerGetTimerDaemonTaskHandle();
}

void timer_callback(TimerHandle_t kernel_timer) {
    auto* timer = static_cast<VeskTimer*>(pvTimerGetTimerID(kernel_timer));
    vesk_check(timer);
    {
        vesk::CriticalSection critical;
        if(timer->stop_deferred) {
            if(xTimerStop(kernel_timer, 0) == pdPASS) {
                timer->stop_deferred = false;
            }
            return;
        }
    }
    timer->cb_func(timer->cb_context);
}

} // namespace

VeskTimer* vesk_timer_alloc(VeskTimerCallback callback, VeskTimerType type, void* context) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    vesk_check(callback);
    auto* timer = static_cast<VeskTimer*>(malloc(sizeof(VeskTimer)));
    timer->cb_func = callback;
    timer->cb_context = context;
    const BaseType_t reload = type == VeskTimerTypePeriodic ? pdTRUE : pdFALSE;
    vesk_check(xTimerCreateStatic(nullptr, 1, reload, timer, timer_callback, &timer->container) == handle(timer));
    return timer;
}

VeskStatus vesk_timer_start(VeskTimer* timer, uint32_t ticks) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    vesk_check(timer);
    vesk_check(ticks != VeskWaitForever);
    // The kernel knows no period of 0 ticks; the next tick is the soonest a timer can run.
    const TickType_t period = ticks ? ticks : 1;
    {
        vesk::CriticalSection critical;
        timer->stop_deferred = false;
    }
    const TickType_t wait = in_timer_service() ? 0 : portMAX_DELAY;
    return xTimerChangePeriod(handle(timer), period, wait) == pdPASS ? VeskStatusOk : VeskStatusErrorResource;
}

VeskStatus vesk_timer_stop(VeskTimer* timer) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    vesk_check(timer);
    if(in_timer_service()) {
        vesk::CriticalSection critical;
        if(xTimerStop(handle(timer), 0) != pdPASS) {
            timer->stop_deferred = true;
        }
        return VeskStatusOk;
    }
    vesk_check(xTimerStop(handle(timer), portMAX_DELAY) == pdPASS);
    return VeskStatusOk;
}
