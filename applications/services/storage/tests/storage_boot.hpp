// The start-up of an image that runs the storage service alone, as the device starts it: for
// the storage tests' world and for host tools that boot the simulated board on a card.
#pragma once

#include <storage.h>
#include <tambrel.h>
#include <vesk.h>
#include <vesk/core/vesk_thread.h>
#include <vesk_hal.h>
#include <vesk_hal_clock.h>
#include <vesk_hal_sdmmc.h>
#include <vesk_hal_serial.h>

namespace storage_test {

inline int32_t storage_service_entry(void* context) {
    return storage_srv(context);
}

inline int32_t init_thread(void*) {
    vesk_background();
}

// Runs before the scheduler, which the harness starts afterwards.
inline void start_system() {
    vesk_init();
    vesk_hal_init_early();
    vesk_hal_serial_control_set_logging_config(VeskHalSerialIdUsart6, 230400);
    // The SD/MMC host asks for its kernel clock, which needs the clock tree as set up.
    vesk_hal_clock_init();
    vesk_hal_sdmmc_init(false);
    static const TambrelInternalApplication kStorage = {
        .app = storage_service_entry,
        .name = "StorageSrv",
        .appid = "storage",
        .stack_size = 8192,
        .flags = TambrelInternalApplicationFlagDefault,
    };
    VeskThread* init = vesk_thread_alloc_ex("Init", 4096, init_thread, nullptr);
    vesk_thread_set_priority(init, VeskThreadPriorityInit);
    vesk_thread_start(init);
    tambrel_init_services_from(&kStorage, 1);
}

} // namespace storage_test
