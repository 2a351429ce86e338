// The LED driver chips' stream: the index, gamma and nibble tables, frames and register
// writes encoded for the two data lines, and the GPDMA channel that feeds OCTOSPI1. A
// transfer starts only at a scan-cycle boundary: the scan's DMA interrupt arms the scan
// timer's compare, whose interrupt sends the Vsync and lets the channel go.

#include "front_display_driver_i.h"

#include <math.h>
#include <string.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_kernel.h>
#include <vesk_hal_bus.h>
#include <vesk_hal_dma.h>
#include <vesk_hal_gpdma_address.h>
#include <vesk_hal_gpdma_regs.h>
#include <vesk_hal_gpio.h>
#include <vesk_hal_interrupt.h>
#include <vesk_hal_octospi_regs.h>
#include <vesk_hal_resources.h>
#include <vesk_hal_tim_regs.h>
#include <vesk_mmio.h>

namespace {

constexpr uint32_t kDarkFlushes = 10; // streams before the one that switches the rows on
constexpr uint32_t kVsyncs = 10;
constexpr uint8_t kVsyncByte = 0xA8; // the latch high in the first three clocks of a byte
constexpr uint32_t kFlushWaitMs = 5;
constexpr uint32_t kRegisterWriteBytes = 40;
constexpr uint32_t kWordBytes = 4;
constexpr uint32_t kClocksPerWord = 16;
constexpr uint32_t kGroupWords = 9;
constexpr float kGammaExponent = 1.0f / 0.35f;

// A nibble's bits 3 to 0 on the data line: byte bits 6, 4, 2, 0.
constexpr uint8_t kNibble[16] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15,
                                 0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55};

// The chips' configuration: each command with the three words of each chip.
struct RegisterWrite {
    LedDriverCommand command;
    uint16_t words[3];
};
constexpr RegisterWrite kConfiguration[] = {
    {LedDriverCmdWriteCfg1, {0x1730, 0x1730, 0x1730}},
    {LedDriverCmdWriteCfg2, {0x5FFF, 0x73FF, 0x7FFF}},
    {LedDriverCmdWriteCfg3, {0x41F7, 0x41F7, 0x41F7}},
    {LedDriverCmdWriteCfg4, {0x4001, 0x4001, 0x4001}},
    {LedDriverCmdEnOp, {0, 0, 0}},
};

FrontDisplayDriver driver;

const GpioPin* const kStreamPins[] = {&gpio_front_display_sdi_ospi_d0, &gpio_front_display_le_ospi_d1,
                                      &gpio_front_display_dclk_ospi_clk};

uint32_t octospi(uint32_t offset) {
    return VESK_OCTOSPI1_BASE + offset;
}

uint32_t channel_reg(uint32_t offset) {
    return VESK_GPDMA1_BASE + vesk_gpdma_channel(driver.dma_channel) + offset;
}

void build_index_lut() {
    for(uint32_t t = 0; t < FRONT_DISPLAY_SLOTS; t++) {
        const uint32_t p = t % 3, j = (t / 3) % 16, k = t / 48;
        const uint32_t y = j >= 8 ? j - 8 : 15 - j;
        const uint32_t x = k + 24 * (2 - p);
        driver.index_lut[t] = static_cast<uint16_t>(y * FRONT_DISPLAY_WIDTH + x);
    }
}

void build_gamma_lut(uint8_t brightness) {
    const uint32_t top = (brightness < 100 ? brightness : 100) * 65535u / 100;
    for(uint32_t i = 0; i < 256; i++) {
        const float value = static_cast<float>(top) * powf(static_cast<float>(i) / 255.0f, kGammaExponent);
        driver.gamma_lut[i] = static_cast<uint16_t>(value);
    }
}

void octospi_init() {
    vesk_hal_bus_enable(VeskHalBusOCTOSPI1);
    vesk_hal_bus_enable(VeskHalBusOCTOSPIM);
    // Indirect write of data only, on two lines (IO0 serial data, IO1 latch), open length.
    vesk_mmio_write32(octospi(VESK_OCTOSPI_CR), VESK_OCTOSPI_CR_DMAEN);
    vesk_mmio_write32(octospi(VESK_OCTOSPI_DCR1), VESK_OCTOSPI_DCR1_DEVSIZE);
    vesk_mmio_write32(octospi(VESK_OCTOSPI_DCR2), 7); // 160 MHz / 8
    vesk_mmio_write32(octospi(VESK_OCTOSPI_DLR), VESK_OCTOSPI_DLR_UNDEFINED);
    vesk_mmio_write32(octospi(VESK_OCTOSPI_CCR), VESK_OCTOSPI_CCR_DMODE_TWO_LINES);
    vesk_mmio_write32(VESK_OCTOSPIM_BASE + VESK_OCTOSPIM_P1CR, VESK_OCTOSPIM_PCR_CLKEN | VESK_OCTOSPIM_PCR_IOLEN);
    vesk_mmio_modify32(octospi(VESK_OCTOSPI_CR), 0, VESK_OCTOSPI_CR_EN);
    for(const GpioPin* pin : kStreamPins) {
        vesk_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn10OCTOSPI1);
    }
}

void dma_isr(void* context);

void dma_init() {
    vesk_check(vesk_hal_dma_allocate_gpdma_channel(&driver.dma_channel));
    // Memory to the OCTOSPI data register, byte by byte, at the OCTOSPI's requests.
    vesk_mmio_write32(channel_reg(VESK_GPDMA_CTR1), VESK_GPDMA_CTR1_SINC);
    vesk_mmio_write32(channel_reg(VESK_GPDMA_CTR2),
                      VESK_GPDMA_REQUEST_OCTOSPI1 | VESK_GPDMA_CTR2_DREQ | VESK_GPDMA_CTR2_BREQ);
    vesk_mmio_write32(channel_reg(VESK_GPDMA_CDAR), VESK_OCTOSPI1_BASE + VESK_OCTOSPI_DR);
    vesk_mmio_write32(channel_reg(VESK_GPDMA_CCR), VESK_GPDMA_CCR_PRIO_HIGH);
    vesk_hal_interrupt_set_isr_ex(
        static_cast<VeskHalInterruptId>(vesk_hal_dma_get_gpdma_interrupt_id(driver.dma_channel)),
        VeskHalInterruptPriorityHighest, dma_isr, nullptr);
}

// Points the channel at the first `size` bytes of the stream buffer.
void load_channel(uint32_t size) {
    vesk_mmio_write32(channel_reg(VESK_GPDMA_CSAR), vesk_hal_gpdma_address(driver.spi_buf, size));
    vesk_mmio_write32(channel_reg(VESK_GPDMA_CBR1), size);
}

// Lets the channel go: a suspended channel resumes.
void enable_channel() {
    vesk_mmio_modify32(channel_reg(VESK_GPDMA_CCR), VESK_GPDMA_CCR_SUSP, VESK_GPDMA_CCR_EN);
}

// A register write: a preactive word, then the three chips' words with the command's latch
// in the last clocks (a command longer than a word reaches back into the words before).
void write_register(const RegisterWrite& write) {
    uint8_t* out = driver.spi_buf;
    front_display_driver_encode_word(out, 0, LedDriverCmdPreactive);
    for(uint32_t word = 0; word < kGroupWords; word++) {
        const uint32_t from_end = kGroupWords - 1 - word;
        const uint32_t command = write.command;
        const uint32_t latch = command > from_end * kClocksPerWord ? command - from_end * kClocksPerWord : 0;
        front_display_driver_encode_word(out + (1 + word) * kWordBytes, write.words[word % 3],
                                         latch < kClocksPerWord ? latch : kClocksPerWord);
    }
    load_channel(kRegisterWriteBytes);
    enable_channel();
    while(!(vesk_mmio_read32(channel_reg(VESK_GPDMA_CSR)) & VESK_GPDMA_CSR_IDLEF)) {}
    vesk_mmio_write32(channel_reg(VESK_GPDMA_CFCR), VESK_GPDMA_CSR_TCF);
}

// The stream buffer goes out at the next scan-cycle boundary.
void send_buffer() {
    vesk_mmio_write32(channel_reg(VESK_GPDMA_CFCR), VESK_GPDMA_CSR_TCF);
    vesk_mmio_modify32(channel_reg(VESK_GPDMA_CCR), 0, VESK_GPDMA_CCR_TCIE);
    vesk_mmio_modify32(channel_reg(VESK_GPDMA_CCR), 0, VESK_GPDMA_CCR_RESET);
    vesk_mmio_modify32(channel_reg(VESK_GPDMA_CCR), 0, VESK_GPDMA_CCR_SUSP);
    vesk_mmio_write32(channel_reg(VESK_GPDMA_CDAR), VESK_OCTOSPI1_BASE + VESK_OCTOSPI_DR);
    load_channel(FRONT_DISPLAY_STREAM_SIZE);
    front_display_scan_data_sync_enable();
}

// The stream has been sent. The first transfers flush the chips; the one after them switches
// the rows on; every later one is a frame for the service.
void dma_isr(void*) {
    const uint32_t ccr = vesk_mmio_read32(channel_reg(VESK_GPDMA_CCR));
    if(!(ccr & VESK_GPDMA_CCR_TCIE) || !(vesk_mmio_read32(channel_reg(VESK_GPDMA_CSR)) & VESK_GPDMA_CSR_TCF)) return;
    vesk_mmio_write32(channel_reg(VESK_GPDMA_CCR), ccr & ~VESK_GPDMA_CCR_TCIE);
    if(driver.refresh_count < kDarkFlushes) {
        driver.refresh_count = driver.refresh_count + 1;
    } else if(driver.refresh_count == kDarkFlushes) {
        front_display_scan_output_enable(true);
        driver.refresh_count = driver.refresh_count + 1;
    } else if(driver.load_done_callback != nullptr) {
        driver.load_done_callback(driver.callback_context);
    }
}

} // namespace

extern "C" {

FrontDisplayDriver* front_display_driver_get(void) {
    return &driver;
}

void front_display_driver_encode_word(uint8_t out[4], uint16_t data, uint32_t latch_clocks) {
    for(uint32_t byte = 0; byte < kWordBytes; byte++) out[byte] = kNibble[(data >> (12 - 4 * byte)) & 0xFu];
    // Clock c of the word is byte c / 4, latch bit 7 - 2 * (c % 4).
    for(uint32_t clock = kClocksPerWord - latch_clocks; clock < kClocksPerWord; clock++) {
        out[clock / 4] |= static_cast<uint8_t>(0x80u >> (2 * (clock % 4)));
    }
}

void front_display_driver_encode_frame(const uint8_t* frame) {
    uint8_t* out = driver.spi_buf;
    for(uint32_t slot = 0; slot < FRONT_DISPLAY_SLOTS; slot++) {
        const uint8_t* pixel = &frame[driver.index_lut[slot] * 3];
        if(pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0) {
            memset(out, 0, 3 * kWordBytes);
        } else {
            for(uint32_t channel = 0; channel < 3; channel++) {
                front_display_driver_encode_word(out + channel * kWordBytes, driver.gamma_lut[pixel[channel]], 0);
            }
        }
        // The last word of a group latches the chips' data.
        if(slot % 3 == 2) out[3 * kWordBytes - 1] |= 0x02;
        out += 3 * kWordBytes;
    }
}

void front_display_driver_init(uint8_t initial_brightness) {
    memset(&driver, 0, sizeof(driver));
    build_index_lut();
    build_gamma_lut(initial_brightness);
    octospi_init();
    dma_init();
    for(const RegisterWrite& write : kConfiguration) write_register(write);
}

void front_display_driver_start(void) {
    static const uint8_t dark[FRONT_DISPLAY_FRAME_SIZE] = {};
    front_display_driver_encode_frame(dark);
    // The count is read right after each send, before that transfer ends: the last send
    // goes out after the tenth completion.
    while(driver.refresh_count < kDarkFlushes) {
        vesk_delay_ms(kFlushWaitMs);
        send_buffer();
    }
}

void front_display_driver_send_frame(const uint8_t* frame) {
    vesk_check(frame != nullptr);
    front_display_driver_encode_frame(frame);
    send_buffer();
}

void front_display_driver_set_brightness(uint8_t brightness) {
    build_gamma_lut(brightness);
}

void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context) {
    driver.load_done_callback = callback;
    driver.callback_context = context;
}

void front_display_driver_deinit(void) {
    vesk_mmio_modify32(channel_reg(VESK_GPDMA_CCR), 0, VESK_GPDMA_CCR_SUSP);
    vesk_mmio_modify32(channel_reg(VESK_GPDMA_CCR), 0, VESK_GPDMA_CCR_RESET);
    vesk_hal_dma_free_gpdma_channel(driver.dma_channel);
    vesk_hal_bus_reset(VeskHalBusOCTOSPI1);
    vesk_hal_bus_disable(VeskHalBusOCTOSPI1);
    vesk_hal_bus_reset(VeskHalBusOCTOSPIM);
    vesk_hal_bus_disable(VeskHalBusOCTOSPIM);
    for(const GpioPin* pin : kStreamPins) vesk_hal_gpio_init_simple(pin, GpioModeInput);
}

// The scan cycle's boundary: while the chips still need syncing a Vsync goes first, then the
// stream. At the top hardware priority, so the data starts in the cycle's last line.
void TIM5_IRQHandler(void) {
    if(driver.vsync_count < kVsyncs) {
        vesk_mmio_write8(octospi(VESK_OCTOSPI_DR), kVsyncByte);
        driver.vsync_count = driver.vsync_count + 1;
    }
    enable_channel();
    vesk_mmio_modify32(VESK_TIM5_BASE + VESK_TIM_DIER, vesk_tim_sr_ccif(1), 0);
}

} // extern "C"
