// The row scan: TIM5 paces 24 scan lines of 18 us (a row latch pulse at the end of each, its
// update event releasing one row byte through a circular GPDMA list into SPI2), TIM8 gives
// each line its burst of grey-scale clock pulses. The scan DMA's end-of-cycle interrupt is
// where a waiting stream transfer gets armed.

#include <string.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_common_defines.h>
#include <vesk_core_regs.h>
#include <vesk_hal_bus.h>
#include <vesk_hal_dma.h>
#include <vesk_hal_gpdma_address.h>
#include <vesk_hal_gpdma_regs.h>
#include <vesk_hal_gpio.h>
#include <vesk_hal_interrupt.h>
#include <vesk_hal_rcc_regs.h>
#include <vesk_hal_resources.h>
#include <vesk_hal_spi_regs.h>
#include <vesk_hal_tim_regs.h>
#include <vesk_mmio.h>

#include "front_display_driver_i.h"

namespace {

constexpr uint8_t kRowsOff = 0x20;
// The row byte of each scan line, in scan order.
constexpr uint8_t kRowSequence[FRONT_DISPLAY_SCAN_LINES] = {17, 9,  25, 5,  21, 13, 29, 2,  18, 10, 26, 6,
                                                            22, 14, 30, 64, 80, 72, 88, 68, 84, 76, 92, 1};

constexpr uint32_t kScanPrescaler = 16;   // 10 MHz count
constexpr uint32_t kScanPeriod = 180;     // 18 us a line
constexpr uint32_t kScanCompare = 170;    // where a waiting transfer starts
constexpr uint32_t kLatchCompare = 176;   // the row latch: the last 4 counts of a line
constexpr uint32_t kGreyPrescaler = 10;   // 16 MHz count
constexpr uint32_t kGreyPeriod = 2;       // 8 MHz pulses
constexpr uint32_t kGreyRepetition = 137; // 138 pulses a line

FrontDisplayScan scan;

const GpioPin* const kScanPins[] = {&gpio_front_display_scan_latch, &gpio_front_display_gclk,
                                    &gpio_front_display_scan_clk, &gpio_front_display_scan_sdi};

uint32_t tim5(uint32_t offset) {
    return VESK_TIM5_BASE + offset;
}

uint32_t tim8(uint32_t offset) {
    return VESK_TIM8_BASE + offset;
}

uint32_t spi2(uint32_t offset) {
    return VESK_SPI2_BASE + offset;
}

uint32_t channel_reg(uint32_t offset) {
    return VESK_GPDMA1_BASE + vesk_gpdma_channel(scan.dma_channel) + offset;
}

uint32_t output_mode(uint32_t channel, uint32_t mode) {
    return ((mode & 7u) << vesk_tim_ocm_shift(channel)) | (((mode >> 3) & 1u) << (vesk_tim_ocm_shift(channel) + 12));
}

void scan_timer_init() {
    vesk_hal_bus_enable(VeskHalBusTIM5);
    vesk_mmio_write32(tim5(VESK_TIM_PSC), kScanPrescaler - 1);
    vesk_mmio_write32(tim5(VESK_TIM_ARR), kScanPeriod - 1);
    vesk_mmio_write32(tim5(VESK_TIM_CR1), VESK_TIM_CR1_ARPE);
    vesk_mmio_write32(tim5(VESK_TIM_CR2), VESK_TIM_CR2_MMS_UPDATE);
    // Channel 1 only for its interrupt; channel 2 the row latch on PA1, active low.
    vesk_mmio_write32(tim5(VESK_TIM_CCMR1),
                      output_mode(1, VESK_TIM_OCMODE_TOGGLE) | output_mode(2, VESK_TIM_OCMODE_PWM1) | vesk_tim_ocpe(2));
    vesk_mmio_write32(tim5(vesk_tim_ccr(1)), kScanCompare);
    vesk_mmio_write32(tim5(vesk_tim_ccr(2)), kLatchCompare);
    vesk_mmio_write32(tim5(VESK_TIM_CCER),
                      vesk_tim_ccer_e(1) | vesk_tim_ccer_p(1) | vesk_tim_ccer_e(2) | vesk_tim_ccer_p(2));
    vesk_mmio_write32(tim5(VESK_TIM_BDTR), VESK_TIM_BDTR_MOE);
    // The prescaler and the period take effect with an update.
    vesk_mmio_write32(tim5(VESK_TIM_EGR), VESK_TIM_EGR_UG);
    vesk_mmio_write32(tim5(VESK_TIM_SR), 0);
    vesk_hal_gpio_init_ex(&gpio_front_display_scan_latch, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          GpioAltFn2TIM3);
    NVIC_SetPriority(VESK_TIM5_IRQN, 0);
    NVIC_EnableIRQ(VESK_TIM5_IRQN);
}

void grey_clock_init() {
    vesk_hal_bus_enable(VeskHalBusTIM8);
    vesk_mmio_write32(tim8(VESK_TIM_PSC), kGreyPrescaler - 1);
    vesk_mmio_write32(tim8(VESK_TIM_ARR), kGreyPeriod - 1);
    vesk_mmio_write32(tim8(VESK_TIM_RCR), kGreyRepetition);
    vesk_mmio_write32(tim8(VESK_TIM_CR1), VESK_TIM_CR1_OPM);
    // One burst for each of the scan timer's trigger outputs.
    vesk_mmio_write32(tim8(VESK_TIM_SMCR), VESK_TIM_SMCR_SMS_TRIGGER | VESK_TIM_SMCR_TS_ITR4);
    vesk_mmio_write32(tim8(VESK_TIM_CCMR2), output_mode(4, VESK_TIM_OCMODE_PWM1) | vesk_tim_ocpe(4));
    vesk_mmio_write32(tim8(vesk_tim_ccr(4)), 1);
    vesk_mmio_write32(tim8(VESK_TIM_CCER), vesk_tim_ccer_ne(4));
    vesk_mmio_write32(tim8(VESK_TIM_BDTR), VESK_TIM_BDTR_MOE);
    vesk_mmio_write32(tim8(VESK_TIM_EGR), VESK_TIM_EGR_UG);
    vesk_mmio_write32(tim8(VESK_TIM_SR), 0);
    vesk_hal_gpio_init_ex(&gpio_front_display_gclk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          GpioAltFn3SPI2);
}

void row_selector_init() {
    {
        vesk::CriticalSection critical;
        vesk_mmio_modify32(VESK_RCC_BASE + VESK_RCC_CCIPR1, VESK_RCC_CCIPR1_SPI2SEL, VESK_RCC_CCIPR1_SPI2SEL_SYSCLK);
    }
    vesk_hal_bus_enable(VeskHalBusSPI2);
    vesk_mmio_write32(spi2(VESK_SPI_CFG1),
                      VESK_SPI_DATAWIDTH_8BIT | VESK_SPI_BAUDRATEPRESCALER_DIV8 | VESK_SPI_CFG1_TXDMAEN);
    vesk_mmio_write32(spi2(VESK_SPI_CFG2), VESK_SPI_MODE_MASTER | VESK_SPI_SIMPLEX_TX | VESK_SPI_POLARITY_LOW |
                                               VESK_SPI_PHASE_1EDGE | VESK_SPI_NSS_SOFT | VESK_SPI_MSB_FIRST);
    vesk_hal_gpio_init_ex(&gpio_front_display_scan_clk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          GpioAltFn5SPI1);
    vesk_hal_gpio_init_ex(&gpio_front_display_scan_sdi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          GpioAltFn3SPI2);
    // A master with software slave select keeps its own select high.
    vesk_mmio_write32(spi2(VESK_SPI_CR1), VESK_SPI_CR1_SSI | VESK_SPI_CR1_SPE);
    vesk_mmio_write32(spi2(VESK_SPI_CR1), VESK_SPI_CR1_SSI | VESK_SPI_CR1_SPE | VESK_SPI_CR1_CSTART);
    vesk_mmio_write8(spi2(VESK_SPI_TXDR), kRowsOff);
}

// The scan DMA's block has ended: the next transfer starts at the compare of the line now
// beginning, the last of the cycle. Above the kernel's mask: registers only.
void scan_dma_isr(void*) {
    vesk_mmio_write32(channel_reg(VESK_GPDMA_CFCR), VESK_GPDMA_CSR_TCF);
    vesk_mmio_modify32(channel_reg(VESK_GPDMA_CCR), VESK_GPDMA_CCR_TCIE, 0);
    vesk_mmio_write32(tim5(VESK_TIM_SR), ~vesk_tim_sr_ccif(1));
    vesk_mmio_modify32(tim5(VESK_TIM_DIER), 0, vesk_tim_sr_ccif(1));
}

void scan_dma_init() {
    vesk_check(vesk_hal_dma_allocate_gpdma_channel(&scan.dma_channel));
    // One node that names itself as the next: the row table again and again, one byte for each
    // of the scan timer's trigger outputs, into SPI2's transmit register.
    const uint32_t node = vesk_hal_gpdma_address(&scan.dma_link_node, sizeof(scan.dma_link_node));
    const uint32_t link = (node & VESK_GPDMA_CLLR_LA) | VESK_GPDMA_CLLR_UPDATE_ALL;
    scan.dma_link_node = {
        .ctr1 = VESK_GPDMA_CTR1_SINC,
        .ctr2 = VESK_GPDMA_REQUEST_SPI2_TX | VESK_GPDMA_CTR2_DREQ | VESK_GPDMA_CTR2_TRIGM_BURST |
                (VESK_GPDMA_TRIGGER_TIM5_TRGO << VESK_GPDMA_CTR2_TRIGSEL_SHIFT) | VESK_GPDMA_CTR2_TRIGPOL_RISING,
        .cbr1 = FRONT_DISPLAY_SCAN_LINES,
        .csar = vesk_hal_gpdma_address(scan.scan_order_table, sizeof(scan.scan_order_table)),
        .cdar = VESK_SPI2_BASE + VESK_SPI_TXDR,
        .cllr = link,
    };
    vesk_mmio_write32(channel_reg(VESK_GPDMA_CLBAR), node & VESK_GPDMA_CLBAR_LBA);
    vesk_mmio_write32(channel_reg(VESK_GPDMA_CLLR), link);
    vesk_mmio_write32(channel_reg(VESK_GPDMA_CBR1), 0);
    vesk_hal_interrupt_set_isr_ex(
        static_cast<VeskHalInterruptId>(vesk_hal_dma_get_gpdma_interrupt_id(scan.dma_channel)),
        VeskHalInterruptPriorityKamiSama, scan_dma_isr, nullptr);
    vesk_mmio_write32(channel_reg(VESK_GPDMA_CCR), VESK_GPDMA_CCR_PRIO_HIGH | VESK_GPDMA_CCR_EN);
}

} // namespace

extern "C" {

FrontDisplayScan* front_display_scan_get(void) {
    return &scan;
}

void front_display_scan_init(void) {
    memset(&scan, 0, sizeof(scan));
    memset(scan.scan_order_table, kRowsOff, sizeof(scan.scan_order_table));
    scan_timer_init();
    grey_clock_init();
    row_selector_init();
    scan_dma_init();
}

void front_display_scan_start(void) {
    vesk_mmio_modify32(tim5(VESK_TIM_CR1), 0, VESK_TIM_CR1_CEN);
}

void front_display_scan_output_enable(bool enable) {
    if(enable) {
        memcpy(scan.scan_order_table, kRowSequence, sizeof(kRowSequence));
    } else {
        memset(scan.scan_order_table, kRowsOff, sizeof(scan.scan_order_table));
    }
}

void front_display_scan_data_sync_enable(void) {
    vesk_mmio_write32(channel_reg(VESK_GPDMA_CFCR), VESK_GPDMA_CSR_TCF);
    vesk_mmio_modify32(channel_reg(VESK_GPDMA_CCR), 0, VESK_GPDMA_CCR_TCIE);
}

void front_display_scan_deinit(void) {
    vesk_mmio_modify32(channel_reg(VESK_GPDMA_CCR), 0, VESK_GPDMA_CCR_SUSP);
    vesk_mmio_modify32(channel_reg(VESK_GPDMA_CCR), 0, VESK_GPDMA_CCR_RESET);
    vesk_hal_dma_free_gpdma_channel(scan.dma_channel);
    NVIC_DisableIRQ(VESK_TIM5_IRQN);
    const VeskHalBus buses[] = {VeskHalBusSPI2, VeskHalBusTIM8, VeskHalBusTIM5};
    for(VeskHalBus bus : buses) {
        vesk_hal_bus_reset(bus);
        vesk_hal_bus_disable(bus);
    }
    for(const GpioPin* pin : kScanPins) vesk_hal_gpio_init_simple(pin, GpioModeInput);
}

} // extern "C"
