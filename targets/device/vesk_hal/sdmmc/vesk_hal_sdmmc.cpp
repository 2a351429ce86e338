// The driver's entry points, its one device record, and the steps both identification
// sequences and the block transfers share.

#include "vesk_hal_sdmmc.h"

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_log.h>

#include "vesk_hal_cortex.h"
#include "vesk_hal_sdmmc_card.h"
#include "vesk_hal_sdmmc_platform.h"

#define TAG SDMMC_TAG

namespace sdmmc_card {

namespace {

// The identification clock limit; host_identification_mode turns it into a divider through
// divider_for, which needs kernel_clock_hz to be read first.
constexpr uint32_t kIdentificationClockHz = 400000;

} // namespace

SdMmc sdmmc1;
uint32_t kernel_clock_hz;

bool high_capacity(uint8_t type) {
    return type == VeskHalSdTypeHCXC || type == VeskHalSdTypeMMCHighCapacity;
}

uint32_t divider_for(uint32_t max_hz) {
    if(kernel_clock_hz <= max_hz) return 0;
    // Rounds up, so the bus clock never exceeds max_hz: with a 200 MHz kernel clock and 400 kHz,
    // (200,000,000 + 799,999) / 800,000 = 250, which gives 200 MHz / 500 = 400 kHz. A return of 0
    // means the kernel clock is already slow enough and runs undivided.
    return (kernel_clock_hz + 2 * max_hz - 1) / (2 * max_hz);
}

void host_identification_mode() {
    const uint32_t divider = divider_for(kIdentificationClockHz);
    sdmmc_cmd::host_init({false, 1, divider});
    sdmmc_cmd::power_on();
    // 74 bus clocks before the first command.
    const uint32_t bus_hz = divider ? kernel_clock_hz / (2 * divider) : kernel_clock_hz;
    // At a 400 kHz bus, 74,000,000 / 400,000 = 185, and the extra microsecond covers the
    // truncation, for 186 µs.
    vesk_hal_cortex_delay_us(74000000u / bus_hz + 1);
}

uint32_t card_state() {
    // CMD13 carries the card's RCA in the upper 16 bits of its argument.
    const VeskHalSdError error = sdmmc_cmd::r1(13, sdmmc1.card_rca << 16);
    if(error) {
        VESK_LOG_E(TAG, "SDMMC_CmdSendStatus failed with error 0x%08lx", (unsigned long)error);
        VESK_LOG_E(TAG, "sdmmc_send_status failed with error 0x%08lx", (unsigned long)error);
        return 0;
    }
    // r1 also fails when any mapped card-status error bit is set, so such a card reads as state 0,
    // the same as a failed command.
    return (sdmmc_cmd::response1() >> 9) & 0xFu;
}

bool wait_for_transfer_state(uint64_t timeout_us) {
    sdmmc_cmd::Deadline deadline(timeout_us);
    // Polls CMD13 back to back. A failed CMD13 gives 0, which only keeps the loop going until the
    // deadline.
    while(card_state() != SdCardStateTransfer) {
        if(deadline.expired()) {
            VESK_LOG_E(TAG, "sdmmc_get_card_state failed");
            return false;
        }
    }
    return true;
}

} // namespace sdmmc_card

using namespace sdmmc_card;

extern "C" {

void vesk_hal_sdmmc_init(bool have_rtos) {
    dma_init(have_rtos);
    sdmmc1.card_alive = false;
    VESK_LOG_I(TAG, "Init OK");
}

bool vesk_hal_sdmmc_init_card(void) {
    // The flag is cleared first, so transfer refuses to run while identification is in progress or
    // after it fails.
    sdmmc1.card_alive = false;
    sdmmc_platform_setup_host();
    vesk_hal_cortex_delay_us(135000);
    // Read here, before either sequence, because divider_for depends on it.
    kernel_clock_hz = sdmmc_platform_kernel_clock_hz();
    // The MMC sequence is always tried first. The SD sequence runs only when the MMC sequence
    // fails.
    if(!mmc_sequence()) {
        VESK_LOG_E(TAG, "MMC init failed, trying SD card");
        if(!sd_sequence()) {
            VESK_LOG_E(TAG, "SD card init failed");
            return false;
        }
    }
    sdmmc1.card_alive = true;
    return true;
}

bool vesk_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    return transfer(false, buffer, address, count, timeout_ms);
}

bool vesk_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    // The buffer is only read on this path.
    return transfer(true, const_cast<uint8_t*>(buffer), address, count, timeout_ms);
}

bool vesk_hal_sdmmc_get_card_info(VeskHalSdInfo* info) {
    // A null pointer is caught by vesk_check before the copy.
    vesk_check(info != nullptr);
    *info = sdmmc1.info;
    return true;
}

bool vesk_hal_sd_alive(void) {
    return sdmmc1.card_alive;
}

} // extern "C"
