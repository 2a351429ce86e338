// Audio output is brought up and left idle: the amplifier off, SAI1 block A configured as
// an I2S master transmitter, a DMA channel with its interrupt ready for a player.

#include "vesk_hal_sai.h"

#include <vesk_mmio.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_common_defines.h>
#include <vesk/core/vesk_log.h>

#include "clock/vesk_hal_bus.h"
#include "clock/vesk_hal_clock.h"
#include "clock/vesk_hal_rcc_regs.h"
#include "dma/vesk_hal_dma.h"
#include "dma/vesk_hal_gpdma_regs.h"
#include "gpio/vesk_hal_resources.h"
#include "vesk_hal_interrupt.h"
#include "vesk_hal_sai_regs.h"

// Tag of every log line; the tests search for "VeskHalSAI".
#define TAG "VeskHalSAI"

namespace {

constexpr uint32_t sai(uint32_t offset) {
    return VESK_SAI1_BASE + offset;
}

// Reads vesk_hal_sai.dma_channel on each call, so it only points at the right channel after
// prepare_dma has allocated it; the ISR depends on that.
uint32_t channel_register(uint32_t offset) {
    return VESK_GPDMA1_BASE + vesk_gpdma_channel(vesk_hal_sai.dma_channel) + offset;
}

constexpr uint32_t kFrameRateHz = 44100;
constexpr uint32_t kMasterClockRatio = 256;
constexpr uint32_t kMaxDivider = 63;
// Polls of the enable bit per unit of core clock: (core clock / 7000) * 4 in all.
constexpr uint32_t kDisablePollDivisor = 7000;
// At a 160 MHz kernel clock this gives 160000000 / 7000 = 22857, times 4 = 91428 polls. The
// division comes first and truncates.
constexpr uint32_t kDisablePollFactor = 4;

// Two 16-bit slots fill the 32-bit frame, and the frame sync is high for half of it.
constexpr uint32_t kBitsPerFrame = 32;
constexpr uint32_t kFrameSyncBits = 16;
constexpr uint32_t kSlots = 2;

// Every channel interrupt but suspension.
constexpr uint32_t kDmaInterrupts = VESK_GPDMA_CSR_TCF | VESK_GPDMA_CSR_HTF | VESK_GPDMA_CSR_TOF | VESK_GPDMA_CSR_USEF |
                                    VESK_GPDMA_CSR_ULEF | VESK_GPDMA_CSR_DTEF;

const GpioPin* const kI2sPins[] = {&gpio_i2s_sck, &gpio_i2s_fs, &gpio_i2s_sd};

struct DmaError {
    uint32_t flag;
    const char* message;
};

// The ISR walks this table in order and crashes on the first error flag that is set.
constexpr DmaError kDmaErrors[] = {
    {VESK_GPDMA_CSR_TOF, "SAI DMA trigger overrun"},
    {VESK_GPDMA_CSR_USEF, "SAI DMA user setting error Hi"},
    {VESK_GPDMA_CSR_ULEF, "SAI DMA user setting error Lo"},
    {VESK_GPDMA_CSR_DTEF, "SAI DMA data transfer error"},
};

// Writes ACR1 without SAIEN, so the block stays stopped. DMAEN is added separately once the
// channel is ready.
void configure_block_a(uint32_t mckdiv) {
    vesk_mmio_write32(sai(VESK_SAI_ACR1), VESK_SAI_ACR1_DS_16BIT | VESK_SAI_ACR1_CKSTR | VESK_SAI_ACR1_MONO |
                                              (mckdiv << VESK_SAI_ACR1_MCKDIV_SHIFT));
    vesk_mmio_write32(sai(VESK_SAI_ACR2), 0); // FIFO threshold: empty
    vesk_mmio_write32(sai(VESK_SAI_AFRCR), (kBitsPerFrame - 1) << VESK_SAI_AFRCR_FRL_SHIFT |
                                               (kFrameSyncBits - 1) << VESK_SAI_AFRCR_FSALL_SHIFT |
                                               VESK_SAI_AFRCR_FSDEF | VESK_SAI_AFRCR_FSOFF);
    vesk_mmio_write32(sai(VESK_SAI_ASLOTR), VESK_SAI_ASLOTR_SLOTSZ_16BIT |
                                                (kSlots - 1) << VESK_SAI_ASLOTR_NBSLOT_SHIFT |
                                                ((1u << kSlots) - 1) << VESK_SAI_ASLOTR_SLOTEN_SHIFT);
    vesk_mmio_modify32(sai(VESK_SAI_PDMCR), VESK_SAI_PDMCR_PDMEN, 0);
}

// A failed allocation is a failed check. The enable bits are written at the CSR flag positions,
// and the ISR is registered with a null context.
void prepare_dma() {
    vesk_check(vesk_hal_dma_allocate_gpdma_channel(&vesk_hal_sai.dma_channel));
    vesk_mmio_modify32(channel_register(VESK_GPDMA_CCR), 0, kDmaInterrupts);
    vesk_hal_interrupt_set_isr(
        static_cast<VeskHalInterruptId>(vesk_hal_dma_get_gpdma_interrupt_id(vesk_hal_sai.dma_channel)),
        vesk_hal_sai_isr, nullptr);
}

} // namespace

extern "C" {

VeskHalSai vesk_hal_sai;

uint32_t vesk_hal_sai_master_clock_divider(uint32_t kernel_hz) {
    const uint64_t tenths = uint64_t{10} * kernel_hz / (kMasterClockRatio * kFrameRateHz);
    // Only a tenths digit of 9 rounds up: 13.9 gives 14 but 10.6 gives 10.
    return static_cast<uint32_t>(tenths / 10 + (tenths % 10 == 9 ? 1 : 0));
}

// Clears SAIEN and polls until the block reports it stopped. The poll count scales with the SAI
// kernel clock, and the function returns false if the bit is still set when the polls run out.
bool vesk_hal_sai_disable(void) {
    vesk_mmio_modify32(sai(VESK_SAI_ACR1), VESK_SAI_ACR1_SAIEN, 0);
    const uint32_t polls = vesk_hal_clock_get_freq(VeskHalClockHwSAI1) / kDisablePollDivisor * kDisablePollFactor;
    for(uint32_t i = 0; i < polls; i++) {
        if(!(vesk_mmio_read32(sai(VESK_SAI_ACR1)) & VESK_SAI_ACR1_SAIEN)) return true;
    }
    VESK_LOG_E(TAG, "vesk_hal_sai_disable failed");
    return false;
}

bool vesk_hal_sai_init(void) {
    {
        VESK_CRITICAL_ENTER();
        // A read-modify-write of a register shared with other kernel-clock selections, so it runs
        // in a critical section.
        vesk_mmio_modify32(VESK_RCC_BASE + VESK_RCC_CCIPR2, VESK_RCC_CCIPR2_SAI1SEL, VESK_RCC_CCIPR2_SAI1SEL_PLL1P);
        VESK_CRITICAL_EXIT();
    }
    vesk_hal_bus_enable(VeskHalBusSAI1);
    for(const GpioPin* pin : kI2sPins) {
        vesk_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow, GpioAltFn13SAI1);
    }

    // The amplifier is set up before the block is touched, so it is held off even when disable
    // fails below.
    vesk_hal_sai.ns4168 = ns4168_alloc(&gpio_audio_en);
    ns4168_init(vesk_hal_sai.ns4168);

    // Failing here returns before any DMA channel is taken or its interrupt enabled.
    if(!vesk_hal_sai_disable()) return false;
    vesk_mmio_write32(sai(VESK_SAI_GCR), 0);

    const uint32_t kernel_hz = vesk_hal_clock_get_freq(VeskHalClockHwSAI1);
    const uint32_t mckdiv = vesk_hal_sai_master_clock_divider(kernel_hz);
    // A divider of 0 would stand for "no division": the figures below need one.
    vesk_check(mckdiv != 0);
    // The rate in tenths of a hertz, since the log has no floating point here: 160 MHz with mckdiv
    // 14 gives 446428.
    const uint64_t rate_tenths = uint64_t{10} * kernel_hz / (uint64_t{mckdiv} * kMasterClockRatio);
    VESK_LOG_I(TAG, "mckdiv: %lu, real_freq: %lu", (unsigned long)mckdiv, (unsigned long)rate_tenths);
    const double rate = static_cast<double>(kernel_hz) / (static_cast<double>(mckdiv) * kMasterClockRatio);
    VESK_LOG_I(TAG, "error: %.2f%%", (rate - kFrameRateHz) * 100.0 / kFrameRateHz);
    // This check comes after the log lines, so a divider above 63 still has its figures logged
    // before it fails.
    vesk_check(mckdiv <= kMaxDivider);

    configure_block_a(mckdiv);
    prepare_dma();
    // DMA requests are enabled only after the channel and its ISR exist.
    vesk_mmio_modify32(sai(VESK_SAI_ACR1), 0, VESK_SAI_ACR1_DMAEN);
    VESK_LOG_I(TAG, "vesk_hal_sai_init done");
    return true;
}

// Reads CSR once. Each flag is cleared through CFCR before its callback or crash, so the callback
// runs with its flag already cleared.
void vesk_hal_sai_isr(void* context) {
    (void)context;
    const uint32_t status = vesk_mmio_read32(channel_register(VESK_GPDMA_CSR));
    const uint32_t clear = channel_register(VESK_GPDMA_CFCR);
    if(status & VESK_GPDMA_CSR_TCF) {
        vesk_mmio_write32(clear, VESK_GPDMA_CSR_TCF);
        if(vesk_hal_sai.callback) {
            vesk_hal_sai.callback(VeskHalSaiEventTransferComplete, vesk_hal_sai.callback_context, &vesk_hal_sai);
        }
    }
    if(status & VESK_GPDMA_CSR_HTF) {
        vesk_mmio_write32(clear, VESK_GPDMA_CSR_HTF);
        if(vesk_hal_sai.callback) {
            vesk_hal_sai.callback(VeskHalSaiEventHalfTransfer, vesk_hal_sai.callback_context, &vesk_hal_sai);
        }
    }
    for(const DmaError& error : kDmaErrors) {
        if(status & error.flag) {
            vesk_mmio_write32(clear, error.flag);
            vesk_crash(error.message);
        }
    }
}

} // extern "C"
