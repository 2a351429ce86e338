// Every step of the set-up waits for the hardware to confirm it (a flag or the register
// read back) before the next one depends on it; the tick is stopped while the system clock
// changes under it.

#include "vesk_hal_clock.h"

#include <vesk_core_regs.h>
#include <vesk_cpu.h>
#include <vesk_mmio.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_log.h>

#include "flash/vesk_hal_flash_regs.h"
#include "vesk_hal_bus.h"
#include "vesk_hal_clock_config.h"
#include "vesk_hal_pwr_regs.h"
#include "vesk_hal_rcc_regs.h"

#define TAG "VeskHalClock"

namespace {

constexpr uint32_t kResetClockHz = 4000000;
constexpr uint32_t kFlashWaitStates = 4;
constexpr uint32_t kTickHz = 1000;
constexpr uint32_t kSettleLoops = 64;
constexpr uint32_t kMsiTrim = 16;
constexpr uint32_t kMsikRange = 15;

// PLL1: 16 MHz crystal / M 1 × N 10 = 160 MHz, P and R / 1; Q keeps its reset divider.
constexpr uint32_t kPll1Config = VESK_RCC_PLL1CFGR_PLL1SRC_HSE | VESK_RCC_PLL1CFGR_PLL1RGE_8_16 |
                                 (0u << VESK_RCC_PLL1CFGR_PLL1M_SHIFT) | VESK_RCC_PLL1CFGR_PLL1PEN |
                                 VESK_RCC_PLL1CFGR_PLL1REN;
constexpr uint32_t kPll1Dividers = (9u << VESK_RCC_PLL1DIVR_N_SHIFT) | (0u << VESK_RCC_PLL1DIVR_P_SHIFT) |
                                   (1u << VESK_RCC_PLL1DIVR_Q_SHIFT) | (0u << VESK_RCC_PLL1DIVR_R_SHIFT);
constexpr uint32_t kPll1ConfigChecked =
    VESK_RCC_PLL1CFGR_PLL1SRC | VESK_RCC_PLL1CFGR_PLL1M | VESK_RCC_PLL1CFGR_PLL1PEN | VESK_RCC_PLL1CFGR_PLL1REN;
constexpr uint32_t kPll1DividersChecked =
    (0x1FFu << VESK_RCC_PLL1DIVR_N_SHIFT) | (0x7Fu << VESK_RCC_PLL1DIVR_P_SHIFT) | (0x7Fu << VESK_RCC_PLL1DIVR_R_SHIFT);

// The core clock the tick counts from.
uint32_t core_clock_hz = kResetClockHz;

uint32_t rcc(uint32_t offset) {
    return VESK_RCC_BASE + offset;
}

void wait_set(uint32_t address, uint32_t mask) {
    while((vesk_mmio_read32(address) & mask) != mask) {}
}

void start_tick(bool interrupt) {
    vesk_mmio_write32(VESK_SYSTICK_LOAD, core_clock_hz / kTickHz - 1);
    vesk_mmio_write32(VESK_SYSTICK_VAL, 0);
    vesk_mmio_write32(VESK_SYSTICK_CTRL, VESK_SYSTICK_CTRL_CLKSOURCE | VESK_SYSTICK_CTRL_ENABLE |
                                             (interrupt ? VESK_SYSTICK_CTRL_TICKINT : 0));
}

bool pll1_as_set_up() {
    const uint32_t cr = vesk_mmio_read32(rcc(VESK_RCC_CR));
    const uint32_t sws = (vesk_mmio_read32(rcc(VESK_RCC_CFGR1)) & VESK_RCC_CFGR1_SWS) >> VESK_RCC_CFGR1_SWS_SHIFT;
    return (cr & (VESK_RCC_CR_HSERDY | VESK_RCC_CR_PLL1RDY)) == (VESK_RCC_CR_HSERDY | VESK_RCC_CR_PLL1RDY) &&
           sws == VESK_RCC_SYSCLK_PLL1 &&
           (vesk_mmio_read32(rcc(VESK_RCC_PLL1CFGR)) & kPll1ConfigChecked) == (kPll1Config & kPll1ConfigChecked) &&
           (vesk_mmio_read32(rcc(VESK_RCC_PLL1DIVR)) & kPll1DividersChecked) == (kPll1Dividers & kPll1DividersChecked);
}

} // namespace

extern "C" {

void vesk_hal_clock_init_early(void) {
    core_clock_hz = kResetClockHz;
    start_tick(false);
}

void vesk_hal_clock_init(void) {
    // 1. No tick while the clock changes; configuration controller on; VDDIO2 valid.
    vesk_mmio_modify32(VESK_SYSTICK_CTRL, VESK_SYSTICK_CTRL_TICKINT, 0);
    vesk_hal_bus_enable(VeskHalBusSYSCFG);
    vesk_mmio_modify32(VESK_PWR_BASE + VESK_PWR_SVMCR, 0, VESK_PWR_SVMCR_IO2SV);

    // 2. Flash wait states for 160 MHz, read back.
    vesk_mmio_modify32(VESK_FLASH_REGS_BASE + VESK_FLASH_ACR, VESK_FLASH_ACR_LATENCY, kFlashWaitStates);
    while((vesk_mmio_read32(VESK_FLASH_REGS_BASE + VESK_FLASH_ACR) & VESK_FLASH_ACR_LATENCY) != kFlashWaitStates) {}

    // 3. Voltage range 1.
    vesk_mmio_modify32(VESK_PWR_BASE + VESK_PWR_VOSR, VESK_PWR_VOSR_VOS, VESK_PWR_VOSR_VOS_RANGE1);
    wait_set(VESK_PWR_BASE + VESK_PWR_VOSR, VESK_PWR_VOSR_VOSRDY);

    // 4. The 16 MHz crystal.
    vesk_mmio_modify32(rcc(VESK_RCC_CR), 0, VESK_RCC_CR_HSEON);
    wait_set(rcc(VESK_RCC_CR), VESK_RCC_CR_HSERDY);

    // 5. The 32.768 kHz crystal: lowest drive, propagated to the system.
    vesk_mmio_modify32(rcc(VESK_RCC_BDCR), VESK_RCC_BDCR_LSEDRV, VESK_RCC_BDCR_LSESYSEN);
    vesk_mmio_modify32(rcc(VESK_RCC_BDCR), 0, VESK_RCC_BDCR_LSEON);
    wait_set(rcc(VESK_RCC_BDCR), VESK_RCC_BDCR_LSERDY);

    // 6. PLL1 from the crystal.
    vesk_mmio_write32(rcc(VESK_RCC_PLL1CFGR), kPll1Config);
    vesk_mmio_write32(rcc(VESK_RCC_PLL1DIVR), kPll1Dividers);
    vesk_mmio_modify32(rcc(VESK_RCC_CR), 0, VESK_RCC_CR_PLL1ON);
    wait_set(rcc(VESK_RCC_CR), VESK_RCC_CR_PLL1RDY);

    // 7. PLL1 drives the system.
    vesk_mmio_modify32(rcc(VESK_RCC_CFGR1), VESK_RCC_CFGR1_SW, VESK_RCC_SYSCLK_PLL1);
    while(((vesk_mmio_read32(rcc(VESK_RCC_CFGR1)) & VESK_RCC_CFGR1_SWS) >> VESK_RCC_CFGR1_SWS_SHIFT) !=
          VESK_RCC_SYSCLK_PLL1) {}
    for(uint32_t settle = 0; settle < kSettleLoops; settle++) __NOP();

    // 8. All buses at the system clock.
    vesk_mmio_modify32(rcc(VESK_RCC_CFGR2), VESK_RCC_CFGR2_HPRE | VESK_RCC_CFGR2_PPRE1 | VESK_RCC_CFGR2_PPRE2, 0);
    vesk_mmio_modify32(rcc(VESK_RCC_CFGR3), VESK_RCC_CFGR3_PPRE3, 0);

    // 9. The tick again, from the new core clock.
    core_clock_hz = vesk_hal_clock_core_hz;
    start_tick(true);

    // 10. The 16 MHz internal oscillator, for peripherals such as the USB power delivery port.
    vesk_mmio_modify32(rcc(VESK_RCC_CR), 0, VESK_RCC_CR_HSION);
    wait_set(rcc(VESK_RCC_CR), VESK_RCC_CR_HSIRDY);

    // 11. MSIK: ranges from ICSCR1, trimmed, its range field 15.
    vesk_mmio_modify32(rcc(VESK_RCC_ICSCR1), 0, VESK_RCC_ICSCR1_MSIRGSEL);
    vesk_mmio_modify32(rcc(VESK_RCC_ICSCR2), VESK_RCC_ICSCR2_MSITRIM0, kMsiTrim);
    vesk_mmio_modify32(rcc(VESK_RCC_ICSCR1), VESK_RCC_ICSCR1_MSIKRANGE, kMsikRange << VESK_RCC_ICSCR1_MSIKRANGE_SHIFT);
    vesk_mmio_modify32(rcc(VESK_RCC_CR), 0, VESK_RCC_CR_MSIKON);
    wait_set(rcc(VESK_RCC_CR), VESK_RCC_CR_MSIKRDY);

    VESK_LOG_I(TAG, "Init OK");
}

uint32_t vesk_hal_clock_get_freq(VeskHalClockHW hw) {
    const uint32_t ccipr2 = vesk_mmio_read32(rcc(VESK_RCC_CCIPR2));
    switch(hw) {
    case VeskHalClockHwSdMmc12:
        vesk_check(ccipr2 & VESK_RCC_CCIPR2_SDMMCSEL);
        break;
    case VeskHalClockHwSAI1:
        vesk_check((ccipr2 & VESK_RCC_CCIPR2_SAI1SEL) == VESK_RCC_CCIPR2_SAI1SEL_PLL1P);
        break;
    default:
        vesk_check(false);
    }
    vesk_check(pll1_as_set_up());
    return vesk_hal_clock_core_hz;
}

} // extern "C"
