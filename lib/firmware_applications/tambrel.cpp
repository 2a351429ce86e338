/*
 * Logs the firmware's version banner and boot mode. It then creates and starts one service thread
 * per table entry, in table order, and logs completion once the last thread has been started.
 */
#include "tambrel.h"

#include <vesk/core/vesk_log.h>
#include <vesk_hal_nvm.h>
#include <vesk_hal_version.h>

#define TAG "Tambrel"
#define SERVICES_TAG "SvcStartup"

extern "C" {

void tambrel_print_version(const char* target, const Version* version) {
    // A null record gives a single line naming the target instead of the banner.
    if(!version) {
        VESK_LOG_I(TAG, "No build info for %s", target);
        return;
    }
    VESK_LOG_I(TAG, "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s",
               target, version_get_version(version), version_get_builddate(version), version_get_githash(version),
               version_get_gitbranchnum(version), version_get_dirty_flag(version) ? " (dirty)" : "",
               version_get_gitbranch(version));
}

void tambrel_init_services_from(const TambrelInternalApplication* services, size_t count) {
    VESK_LOG_I(SERVICES_TAG, "Starting %d services", static_cast<int>(count));
    for(size_t i = 0; i < count; i++) {
        const TambrelInternalApplication& service = services[i];
        VESK_LOG_D(SERVICES_TAG, "Starting service %s", service.name);
        // Each thread gets the entry's name, stack size and entry function, with a null context.
        // Its app id is set before the thread starts.
        VeskThread* thread =
            vesk_thread_alloc_service(service.name, static_cast<uint32_t>(service.stack_size), service.app, nullptr);
        vesk_thread_set_appid(thread, service.appid);
        vesk_thread_start(thread);
    }
}

void tambrel_init_with_services(const TambrelInternalApplication* services, size_t count) {
    tambrel_print_version("Firmware", vesk_hal_version_get_firmware_version());
    VESK_LOG_I(TAG, "Boot mode %d", static_cast<int>(vesk_hal_nvm_get_boot_mode()));
    tambrel_init_services_from(services, count);
    VESK_LOG_I(TAG, "Startup complete");
}

} // extern "C"
