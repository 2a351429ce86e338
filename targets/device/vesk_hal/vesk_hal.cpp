#include "vesk_hal.h"

#include "vesk_hal_cortex.h"
#include "vesk_hal_nvm.h"

extern "C" {

void vesk_hal_init_early(void) {
    vesk_hal_cortex_init_early();
    vesk_hal_nvm_init_early();
}

void vesk_hal_init(void) {
    vesk_hal_nvm_init();
}

} // extern "C"
