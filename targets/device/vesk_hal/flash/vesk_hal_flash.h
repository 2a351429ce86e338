#pragma once
// The microcontroller's internal flash: geometry, page erase and page programming.
// Controller failures and timeouts end the system with a crash report; a call that
// returns has done its work.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Start-up: clears the PA15 pull-up option bit if set, which reloads the option bytes
// and thereby resets the microcontroller once.
void vesk_hal_flash_init(void);

uint32_t vesk_hal_flash_get_base(void);
uint32_t vesk_hal_flash_get_page_size(void);
// The first address after the flash.
uint32_t vesk_hal_flash_get_free_end_address(void);
// The page holding `address`, or -1 outside the flash.
int16_t vesk_hal_flash_get_page_number(uint32_t address);

// Erases one page, counted from the flash base across both banks.
void vesk_hal_flash_erase(uint8_t page);

// Erases the page, then programs `length` (1 to page size) bytes of `data` from its start;
// the rest of the page stays erased.
void vesk_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length);

#ifdef __cplusplus
}
#endif
