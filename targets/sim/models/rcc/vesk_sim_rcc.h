// The simulated clock controller, for tests and for the models of clocked peripherals:
// its registers, the order in which the image wrote them, the clock settings it saw that
// the chip would not survive, and whether a peripheral is clocked and out of reset.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A register (offset from the clock controller's base) as the image reads it.
uint32_t vesk_sim_rcc_register(uint32_t offset);

// Every write of the image to the clock controller since the world started (or the last
// clear), with the register's value after it.
typedef struct {
    uint32_t offset;
    uint32_t value;
    uint64_t time_ns;
} VeskSimRccWrite;
size_t vesk_sim_rcc_writes(VeskSimRccWrite* out, size_t max);
void vesk_sim_rcc_clear_writes(void);

// The system clock the switch has selected, from the oscillators and PLL1's settings.
uint32_t vesk_sim_rcc_sysclk_hz(void);
// Clock settings the chip would not run with: a system clock above what the flash wait
// states or the voltage range allow, PLL1 started without its source, a running PLL1's
// settings changed. Counted, the latest described.
uint32_t vesk_sim_rcc_violations(void);
const char* vesk_sim_rcc_last_violation(void);

// For peripheral models: whether the peripheral with bit `bit` in the enable register
// `enable_offset` and the reset register `reset_offset` has its clock on and is out of
// reset; and how often its reset has been asserted (a model that sees the count change
// goes back to its reset state).
bool vesk_sim_rcc_peripheral_running(uint32_t enable_offset, uint32_t reset_offset, uint32_t bit);
uint32_t vesk_sim_rcc_reset_count(uint32_t reset_offset, uint32_t bit);
// Changes whenever the clock controller's registers may have: what a model worked out from
// them holds while it stays the same.
uint64_t vesk_sim_rcc_generation(void);

// Whether an oscillator ever starts: a crystal that is broken or missing never gets ready
// (kept across resets, cleared by a new world); a dead 32.768 kHz crystal also stops at once.
// A new world's backup domain has run before: the 32.768 kHz crystal on and clocking the RTC. `ready_bit` is its ready
// flag in CR, or VESK_SIM_RCC_LSE for the 32.768 kHz crystal.
#define VESK_SIM_RCC_LSE 0xFFFFFFFFu
void vesk_sim_rcc_set_oscillator_dead(uint32_t ready_bit, bool dead);

// Backup-domain resets (BDRST, or the loss of the domain's supply) since the world started:
// models of the domain's other parts reset themselves when the count changes.
uint32_t vesk_sim_rcc_backup_domain_resets(void);
// The domain's supply lost (battery out): BDCR back to 0, the crystal stopped.
void vesk_sim_rcc_backup_domain_power_loss(void);

// Clock failures. The 16 MHz crystal stops for good; with its clock security on, the
// security flag rises and the NMI is raised. The 32.768 kHz crystal stops (`stops`) or only
// glitches; with its clock security on, the failure flag (LSECSSD) rises and the TAMP
// interrupt is raised. The flag clears when the clock security is switched off.
void vesk_sim_rcc_fail_hse(void);
void vesk_sim_rcc_fail_lse(bool stops);

#ifdef __cplusplus
}
#endif
