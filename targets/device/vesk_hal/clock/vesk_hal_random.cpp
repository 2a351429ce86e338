#include "vesk_hal_random.h"

#include <stdlib.h>

#include <vesk_mmio.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_common_defines.h>
#include <vesk/core/vesk_mutex.h>

#include "vesk_hal_bus.h"
#include "vesk_hal_rcc_regs.h"
#include "vesk_hal_rng_regs.h"

namespace {

VeskMutex* vesk_hal_rng_mutex = nullptr;

uint32_t rng(uint32_t offset) {
    return VESK_RNG_BASE + offset;
}

uint32_t read_word() {
    while(true) {
        const uint32_t sr = vesk_mmio_read32(rng(VESK_RNG_SR));
        if(sr & VESK_RNG_SR_SEIS) {
            // A seed error leaves bad words in the pipeline: drop them and wait for fresh ones.
            vesk_mmio_write32(rng(VESK_RNG_SR), ~VESK_RNG_SR_SEIS);
            for(uint32_t i = 0; i < VESK_RNG_SEED_ERROR_WORDS; i++) (void)vesk_mmio_read32(rng(VESK_RNG_DR));
            continue;
        }
        if(sr & VESK_RNG_SR_CEIS) {
            vesk_mmio_write32(rng(VESK_RNG_SR), ~VESK_RNG_SR_CEIS);
            continue;
        }
        if(sr & VESK_RNG_SR_DRDY) return vesk_mmio_read32(rng(VESK_RNG_DR));
    }
}

} // namespace

extern "C" {

void vesk_hal_random_init(void) {
    vesk_hal_bus_enable(VeskHalBusRNG);
    {
        vesk::CriticalSection critical;
        vesk_mmio_modify32(VESK_RCC_BASE + VESK_RCC_CCIPR2, VESK_RCC_CCIPR2_RNGSEL, 0);
        // The generator's kernel clock: the clock set-up leaves HSI48 off, and without it
        // the generator reports a clock error for ever.
        vesk_mmio_modify32(VESK_RCC_BASE + VESK_RCC_CR, 0, VESK_RCC_CR_HSI48ON);
    }
    while(!(vesk_mmio_read32(VESK_RCC_BASE + VESK_RCC_CR) & VESK_RCC_CR_HSI48RDY)) {}
    vesk_hal_rng_mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    srand(vesk_hal_random_get());
}

uint32_t vesk_hal_random_get(void) {
    vesk_check(vesk_hal_rng_mutex != nullptr);
    vesk_check(vesk_mutex_acquire(vesk_hal_rng_mutex, VeskWaitForever) == VeskStatusOk);
    vesk_mmio_modify32(rng(VESK_RNG_CR), 0, VESK_RNG_CR_RNGEN);
    const uint32_t word = read_word();
    vesk_mmio_modify32(rng(VESK_RNG_CR), VESK_RNG_CR_RNGEN, 0);
    vesk_check(vesk_mutex_release(vesk_hal_rng_mutex) == VeskStatusOk);
    return word;
}

} // extern "C"
