// The simulated internal flash controller, for tests and the simulator's front end: its
// timings, its contents (optionally kept in an image file), the factory size word, the
// option bits, and faults to inject.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Durations of the controller's operations in virtual time.
typedef struct {
    uint64_t erase_ns;     // one page
    uint64_t quad_word_ns; // one 16-byte write window
    uint64_t burst_ns;     // one 128-byte burst write window
    uint64_t option_ns;    // programming the option bytes
} VeskSimFlashTimings;

void vesk_sim_flash_get_timings(VeskSimFlashTimings* timings);
void vesk_sim_flash_set_timings(const VeskSimFlashTimings* timings);

// The array (4 MiB from 0x08000000) as host memory, for presetting and checking contents.
uint8_t* vesk_sim_flash_contents(size_t* size);
// Keeps the array in this file from now on (created erased if missing). Without a file the
// contents survive simulated resets but not a new world. The environment variable
// VESK_SIM_FLASH_IMAGE names a file for every new world.
bool vesk_sim_flash_use_image_file(const char* path);

// The factory flash-size word in KiB (0xFFFF: unset). Default 4096.
void vesk_sim_flash_set_size_word(uint16_t kib);

// The one-time-programmable area as host memory (read-only to the image). A new world holds a
// board of the build's hardware target there (VESK_FLASH_OTP_BOARD_TARGET); other bytes blank.
uint8_t* vesk_sim_flash_otp(size_t* size);

// The stored option bits (OPTR), loaded at every reset; setting them also loads them now.
// Default: PA15_PUPEN clear, as on a board that has started once.
void vesk_sim_flash_set_option_bits(uint32_t optr);
uint32_t vesk_sim_flash_option_bits(void);

// Faults. Status flags to set at once (for example an error flag left from earlier):
void vesk_sim_flash_set_status(uint32_t flags);
// Once `after_operations` more operations (erase, write window, option programming) have
// completed, the NSSR flags in `flags` (BSY, WDW) read as set for good from the next write
// to the control register on (0: at once).
void vesk_sim_flash_hold_status(uint32_t flags, uint32_t after_operations);
// The operation that starts after `after_operations` more have completed ends with these
// error flags and does nothing.
void vesk_sim_flash_fail_operation(uint32_t error_flags, uint32_t after_operations);
// The same for one kind of operation: the erase (the program window) that starts after
// `after_erases` (`after_programs`) more of its kind have started.
void vesk_sim_flash_fail_erase(uint32_t error_flags, uint32_t after_erases);
void vesk_sim_flash_fail_program(uint32_t error_flags, uint32_t after_programs);
// Called at the end of every operation, its effect on the array done (a power cut after the
// Nth operation). Cleared by a new world.
typedef void (*VeskSimFlashObserver)(void* context);
void vesk_sim_flash_set_observer(VeskSimFlashObserver observer, void* context);
// The write buffer, once written, waits for good instead of starting to program (WDW stays set).
void vesk_sim_flash_set_window_stuck(bool stuck);

// A controller register as the CPU would read it (offset from the register block), without
// the side effects of a bus access.
uint32_t vesk_sim_flash_register(uint32_t offset);

typedef struct {
    uint32_t erases;
    uint32_t quad_words; // quad-word write windows programmed
    uint32_t bursts;     // burst write windows programmed
    uint32_t option_programs;
    uint32_t key_failures; // wrong unlock sequences
    uint64_t bytes_programmed;
    uint32_t last_erase_bank; // 1 or 2
    uint32_t last_erase_page; // within its bank
} VeskSimFlashStats;
void vesk_sim_flash_get_stats(VeskSimFlashStats* stats);

#ifdef __cplusplus
}
#endif
