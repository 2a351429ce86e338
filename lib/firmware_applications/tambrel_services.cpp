// The service table: one entry per service, in start order, as the services are built.

#include <array>

#include <power.h>
#include <storage.h>
#include <updater.h>

#include "tambrel.h"

namespace {

constexpr std::array kServices{
    TambrelInternalApplication{storage_srv, "StorageSrv", "storage", 8192, TambrelInternalApplicationFlagDefault},
    TambrelInternalApplication{power_srv_app, "PowerSrv", "power_srv", 2048, TambrelInternalApplicationFlagDefault},
    TambrelInternalApplication{updater_srv, "UpdaterSvc", "updater", 2048, TambrelInternalApplicationFlagDefault},
};

} // namespace

extern "C" {

const TambrelInternalApplication* const TAMBREL_SERVICES = kServices.data();
const size_t TAMBREL_SERVICES_COUNT = kServices.size();

} // extern "C"
