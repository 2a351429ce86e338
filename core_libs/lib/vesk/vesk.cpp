/*
 * Brings up the core runtime: thread, log and record setup before the scheduler, then starting the
 * scheduler, then the finished-thread scrubber loop.
 */
#include "vesk.h"

#include <FreeRTOS.h>
#include <task.h>
#include <vesk_cpu.h>

#include "core/vesk_check.h"
#include "core/vesk_log.h"
#include "core/vesk_record.h"
#include "core/vesk_thread.h"

namespace {

void check_single_flow() {
    // IPSR is zero only outside every exception handler.
    vesk_check(__get_IPSR() == 0);
    vesk_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
}

} // namespace

extern "C" {

void vesk_init(void) {
    check_single_flow();
    vesk_thread_init();
    vesk_log_init();
    vesk_record_init();
}

void vesk_run(void) {
    check_single_flow();
    vTaskStartScheduler();
}

void vesk_background(void) {
    vesk_thread_scrub();
}

} // extern "C"
