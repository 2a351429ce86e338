#include "vesk_hal_version.h"

#include <version/version_build.h>

extern "C" {

const Version* vesk_hal_version_get_firmware_version(void) {
    return version_get();
}

uint8_t vesk_hal_version_get_hw_target(void) {
    return version_get_target(vesk_hal_version_get_firmware_version());
}

bool vesk_hal_version_do_i_belong_here(void) {
    return vesk_hal_version_get_hw_target() == VERSION_BOARD_TARGET;
}

} // extern "C"
