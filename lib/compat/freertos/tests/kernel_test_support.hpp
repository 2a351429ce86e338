// Helpers of the kernel's tests: busy work that takes virtual time, and a log of events
// in the order they happened on the simulated CPU.
#pragma once

#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "task.h"
#include "timers.h"
#include "vesk_core_regs.h"
#include "vesk_sim_harness.hpp"

extern "C" {
const char* kernel_test_assert_file(void);
}

namespace kernel_test {

// Keeps the CPU busy (polling the cycle counter) until the tick count reaches `tick`.
inline void spin_until_tick(TickType_t tick) {
    while(static_cast<int32_t>(xTaskGetTickCount() - tick) < 0) (void)vesk_mmio_read32(VESK_DWT_CYCCNT);
}

inline void spin_ticks(TickType_t ticks) {
    spin_until_tick(xTaskGetTickCount() + ticks);
}

struct Events {
    std::vector<std::string> items;
    void add(const std::string& s) { items.push_back(s); }
};

// Storage for a task created by a test body.
struct TestTask {
    StaticTask_t tcb{};
    StackType_t stack[512]{};
    TaskHandle_t create(TaskFunction_t fn, const char* name, UBaseType_t priority, void* arg = nullptr) {
        return xTaskCreateStatic(fn, name, 512, arg, priority, stack, &tcb);
    }
};

} // namespace kernel_test
