// From reset to services: the first thread "Init" brings the hardware up, attaches the log
// port, starts the services and then stays as the scrubber of finished threads.

#include <stdint.h>

#include <tambrel.h>
#include <vesk.h>
#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_thread.h>
#include <vesk_hal.h>
#include <vesk_hal_serial.h>

namespace {

constexpr uint32_t kInitStackSize = 4096;
constexpr uint32_t kLogBaudRate = 230400;

} // namespace

extern "C" {

int32_t init_task(void* context) {
    (void)context;
    vesk_hal_init();
    vesk_hal_serial_control_set_logging_config(VeskHalSerialIdUsart6, kLogBaudRate);
    tambrel_init();
    vesk_background();
    return 0;
}

} // extern "C"

// The image's own entry, reached only from Reset_Handler; it is not offered to whatever
// loads the image.
__attribute__((visibility("hidden"))) int main(void) {
    vesk_init();
    vesk_hal_init_early();

    VeskThread* init = vesk_thread_alloc_ex("Init", kInitStackSize, init_task, nullptr);
    vesk_thread_set_priority(init, VeskThreadPriorityInit);
    vesk_thread_start(init);

    vesk_run();
    vesk_crash("Kernel is Dead");
}
