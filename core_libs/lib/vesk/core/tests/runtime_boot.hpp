// Start-up pieces the core runtime's tests share: the runtime with the log on its port,
// a scrubber thread like "Init", and test bodies run as threads.
#pragma once

#include <cstdint>
#include <functional>

#include <vesk.h>
#include <vesk/core/vesk_thread.h>
#include <vesk_hal.h>
#include <vesk_hal_serial.h>

#include "image_world.hpp"

namespace vesk::test {

using Body = std::function<int32_t()>;

inline int32_t call_body(void* context) {
    return (*static_cast<Body*>(context))();
}

inline int32_t scrubber(void*) {
    vesk_background();
}

inline void start_runtime() {
    vesk_init();
    vesk_hal_init_early();
    vesk_hal_serial_control_set_logging_config(VeskHalSerialIdUsart6, 230400);
}

inline VeskThread* start_thread(const char* name, Body* body, VeskThreadPriority priority = VeskThreadPriorityNormal) {
    VeskThread* thread = vesk_thread_alloc_ex(name, 4096, call_body, body);
    vesk_thread_set_priority(thread, priority);
    vesk_thread_start(thread);
    return thread;
}

// The runtime, the scrubber "Init" and one test thread; then the scheduler.
inline void boot_thread(const char* name, Body* body) {
    start_runtime();
    VeskThread* init = vesk_thread_alloc_ex("Init", 4096, scrubber, nullptr);
    vesk_thread_set_priority(init, VeskThreadPriorityInit);
    vesk_thread_start(init);
    start_thread(name, body);
    vesk_run();
}

// Runs `body` in the booted image before the scheduler starts.
inline void run_before_scheduler(const std::function<void()>& body) {
    ImageWorld world([&] {
        start_runtime();
        body();
    });
    world.run_ms(100);
}

} // namespace vesk::test
