// The service table: one entry per service, in start order, as the services are built.

#include <array>

#include <back_display.h>
#include <front_display.h>
#include <gui.h>
#include <power.h>
#include <storage.h>
#include <updater.h>

#include "tambrel.h"

namespace {

constexpr std::array kServices{
    TambrelInternalApplication{storage_srv, "StorageSrv", "storage", 8192, TambrelInternalApplicationFlagDefault},
    TambrelInternalApplication{power_srv_app, "PowerSrv", "power_srv", 2048, TambrelInternalApplicationFlagDefault},
    TambrelInternalApplication{back_display_srv, "BackDisplaySrv", "back_display", 4096,
                               TambrelInternalApplicationFlagDefault},
    TambrelInternalApplication{front_display_srv, "FrontDisplaySrv", "front_display", 4096,
                               TambrelInternalApplicationFlagDefault},
    TambrelInternalApplication{gui_srv, "Gui", "gui", 8192, TambrelInternalApplicationFlagDefault},
    TambrelInternalApplication{updater_srv, "UpdaterSvc", "updater", 2048, TambrelInternalApplicationFlagDefault},
};

} // namespace

extern "C" {

const TambrelInternalApplication* const TAMBREL_SERVICES = kServices.data();
const size_t TAMBREL_SERVICES_COUNT = kServices.size();

void tambrel_init_services(void) {
    tambrel_init_services_from(TAMBREL_SERVICES, TAMBREL_SERVICES_COUNT);
}

void tambrel_init(void) {
    tambrel_init_with_services(TAMBREL_SERVICES, TAMBREL_SERVICES_COUNT);
}

} // extern "C"
