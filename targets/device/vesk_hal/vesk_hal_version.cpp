#include "vesk_hal_version.h"

#include <vesk_mmio.h>

#include "flash/vesk_hal_flash_regs.h"

extern "C" {

const Version* vesk_hal_version_get_firmware_version(void) {
    return version_get();
}

uint8_t vesk_hal_version_get_hw_target(void) {
    return version_get_target(vesk_hal_version_get_firmware_version());
}

// The board's own number comes from its factory record, not from this image: an image built
// for another board must see the difference.
bool vesk_hal_version_do_i_belong_here(void) {
    return vesk_hal_version_get_hw_target() == vesk_mmio_read8(VESK_FLASH_OTP_BASE + VESK_FLASH_OTP_BOARD_TARGET);
}

} // extern "C"
