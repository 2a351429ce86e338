// Smoke test of the kernel port and the core runtime on an emulated Cortex-M33: two threads
// exchange messages through queues (every exchange is a pair of task switches), a software
// timer fires from the tick, and a deliberate failed check prints the crash report with
// register values this thread set. smoke_test.py reads the log port and checks each step.

#include <stdint.h>

#include <vesk.h>
#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_kernel.h>
#include <vesk/core/vesk_log.h>
#include <vesk/core/vesk_message_queue.h>
#include <vesk/core/vesk_semaphore.h>
#include <vesk/core/vesk_thread.h>
#include <vesk/core/vesk_timer.h>

#include "an505_board.h"

namespace {

constexpr const char* kTag = "Smoke";
constexpr uint32_t kRoundTrips = 1000;
constexpr uint32_t kTimerPeriod = 5;
constexpr uint32_t kTimerExpiries = 3;
constexpr uint32_t kStackSize = 2048;

struct Exchange {
    VeskMessageQueue* requests;
    VeskMessageQueue* replies;
    float echo_sum;
};

// Each side keeps a floating-point sum live across every switch: a switch that loses the
// FPU registers of a thread shows as a wrong sum.
int32_t echo_thread(void* context) {
    auto* exchange = static_cast<Exchange*>(context);
    float sum = 0;
    for(uint32_t i = 0; i < kRoundTrips; i++) {
        uint32_t value = 0;
        vesk_check(vesk_message_queue_get(exchange->requests, &value, VeskWaitForever) == VeskStatusOk);
        sum += 0.5f;
        value = value * 2 + 1;
        vesk_check(vesk_message_queue_put(exchange->replies, &value, VeskWaitForever) == VeskStatusOk);
    }
    exchange->echo_sum = sum;
    return 0;
}

void exchange_messages() {
    Exchange exchange{vesk_message_queue_alloc(1, sizeof(uint32_t)), vesk_message_queue_alloc(1, sizeof(uint32_t)), 0};
    VeskThread* echo = vesk_thread_alloc_ex("Echo", kStackSize, echo_thread, &exchange);
    vesk_thread_start(echo);

    float sum = 0;
    uint32_t in_order = 0;
    for(uint32_t i = 0; i < kRoundTrips; i++) {
        vesk_check(vesk_message_queue_put(exchange.requests, &i, VeskWaitForever) == VeskStatusOk);
        uint32_t reply = 0;
        vesk_check(vesk_message_queue_get(exchange.replies, &reply, VeskWaitForever) == VeskStatusOk);
        if(reply == i * 2 + 1) in_order++;
        sum += static_cast<float>(reply) * 0.25f;
    }
    vesk_thread_join(echo);
    VESK_LOG_I(kTag, "queue: %lu round trips, %lu replies in order", (unsigned long)kRoundTrips,
               (unsigned long)in_order);
    VESK_LOG_I(kTag, "fpu: sums %ld and %ld", (long)sum, (long)exchange.echo_sum);
}

void timer_expired(void* context) {
    vesk_semaphore_release(static_cast<VeskSemaphore*>(context));
}

void run_timer() {
    VeskSemaphore* expired = vesk_semaphore_alloc(kTimerExpiries, 0);
    VeskTimer* timer = vesk_timer_alloc(timer_expired, VeskTimerTypePeriodic, expired);
    const uint32_t start = vesk_get_tick();
    vesk_check(vesk_timer_start(timer, kTimerPeriod) == VeskStatusOk);
    uint32_t expiries = 0;
    while(expiries < kTimerExpiries && vesk_semaphore_acquire(expired, 100 * kTimerPeriod) == VeskStatusOk) {
        expiries++;
    }
    const uint32_t elapsed = vesk_get_tick() - start;
    vesk_timer_stop(timer);
    VESK_LOG_I(kTag, "timer: %lu expiries in %lu ticks", (unsigned long)expiries, (unsigned long)elapsed);
}

// r0 to r11 hold known values when the check fails; the report must show exactly these.
[[noreturn]] __attribute__((noinline)) void fail_with_known_registers() {
    register uint32_t r0 __asm("r0") = 0xC0DE0000u;
    register uint32_t r1 __asm("r1") = 0xC0DE0001u;
    register uint32_t r2 __asm("r2") = 0xC0DE0002u;
    register uint32_t r3 __asm("r3") = 0xC0DE0003u;
    register uint32_t r4 __asm("r4") = 0xC0DE0004u;
    register uint32_t r5 __asm("r5") = 0xC0DE0005u;
    register uint32_t r6 __asm("r6") = 0xC0DE0006u;
    register uint32_t r7 __asm("r7") = 0xC0DE0007u;
    register uint32_t r8 __asm("r8") = 0xC0DE0008u;
    register uint32_t r9 __asm("r9") = 0xC0DE0009u;
    register uint32_t r10 __asm("r10") = 0xC0DE000Au;
    register uint32_t r11 __asm("r11") = 0xC0DE000Bu;
    __asm volatile(""
                   : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3), "+r"(r4), "+r"(r5), "+r"(r6), "+r"(r7), "+r"(r8), "+r"(r9),
                     "+r"(r10), "+r"(r11));
    vesk_check(false);
}

int32_t smoke_thread(void* context) {
    (void)context;
    VESK_LOG_I(kTag, "smoke test start");
    exchange_messages();
    run_timer();
    VESK_LOG_I(kTag, "crash: a deliberate failed check follows");
    fail_with_known_registers();
}

// As on the device: "Init" starts the work, then stays as the scrubber that disposes of
// finished threads (a join waits for it).
int32_t init_thread(void* context) {
    (void)context;
    VeskThread* smoke = vesk_thread_alloc_ex("Smoke", kStackSize, smoke_thread, nullptr);
    vesk_thread_set_priority(smoke, VeskThreadPriorityNormal);
    vesk_thread_start(smoke);
    vesk_background();
}

} // namespace

int main(void) {
    vesk_init();
    an505_log_to_uart();
    VeskThread* init = vesk_thread_alloc_ex("Init", kStackSize, init_thread, nullptr);
    vesk_thread_set_priority(init, VeskThreadPriorityInit);
    vesk_thread_start(init);
    vesk_run();
    vesk_crash("Kernel is Dead");
}
