/*
 * Drives the back display's controller over its SPI bus. Commands go with the data/command line
 * low, each in its own bus acquisition. Frame and clear writes hold the bus across the window
 * command and the pixel data behind it. Start-up sends the initialisation table and clears the
 * memory with the panel supply off, then turns the supply and the display on.
 */
#include "ssd1320.h"

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_kernel.h>
#include <vesk_hal_gpio.h>
#include <vesk_hal_resources.h>
#include <vesk_hal_spi_config.h>

namespace {

constexpr uint32_t kTimeout = 100;
// These are table marks: 254 starts a pause entry and 255 ends the table, so neither can be used
// as a parameter count.
constexpr uint8_t kTablePause = 254;
constexpr uint8_t kTableEnd = 255;
// The longest entry, the grey-scale table, carries exactly this many parameters.
constexpr uint8_t kMaxParameters = 15;
// The clear sends 6400 frame bytes as 200 writes of this many zeros.
constexpr size_t kClearChunk = 32;

// Columns 0 to 79 (two pixels each), rows 0 to 159: the controller's whole memory.
constexpr uint8_t kWindow[] = {Cmd1320_ColumnAddress, 0x00, 0x4F, Cmd1320_PageAddress, 0x00, 0x9F};

VeskHalSpiBusHandle* const handle = &vesk_hal_spi_bus_handle_back_display;

// This only transmits. The caller must already hold the bus and have set the data/command line.
void send(const uint8_t* bytes, size_t size) {
    vesk_hal_spi_bus_tx(handle, bytes, size, kTimeout);
}

// One command with its parameters as a transaction of its own.
void send_command(const uint8_t* bytes, size_t size) {
    vesk_hal_gpio_write(&gpio_back_display_dc, false);
    vesk_hal_spi_acquire(handle);
    send(bytes, size);
    vesk_hal_spi_release(handle);
}

// The window, then `size` bytes of display data, in one acquisition of the bus.
template <typename Body>
void write_memory(Body body) {
    // Holding the bus from the window to the last data byte keeps other bus users out between the
    // two.
    vesk_hal_spi_acquire(handle);
    vesk_hal_gpio_write(&gpio_back_display_dc, false);
    send(kWindow, sizeof(kWindow));
    vesk_hal_gpio_write(&gpio_back_display_dc, true);
    body();
    vesk_hal_spi_release(handle);
}

} // namespace

extern "C" {

// One entry a line: the length, the command, its parameters.
// clang-format off
const uint8_t display_init_table_ssd1320[66] = {
    0,  Cmd1320_DisplayOff,
    1,  Cmd1320_DisplayClockDiv,       0x22,
    1,  Cmd1320_MultiplexRatio,        0x4F, // 80 lines
    1,  Cmd1320_DisplayOffset,         0x78,
    1,  Cmd1320_DisplayStartLine,      0x00,
    0,  Cmd1320_SegmentRemap1,
    0,  Cmd1320_ComOutputScanDirNormal,
    1,  Cmd1320_SegPinsHardwareConfig, 0x32,
    1,  Cmd1320_ContrastControl,       0x27,
    1,  Cmd1320_PrechargeVoltage,      0x10,
    1,  Cmd1320_PhaseLength,           0x42,
    1,  Cmd1320_VCOMHDeselectLevel,    0x30,
    1,  Cmd1320_IREFSelect,            0x10,
    3,  Cmd1320_DisplayEnhancement,    0xD5, 0xF0, 0x21,
    15, Cmd1320_GrayScaleTable,        0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A,
                                       0x31, 0x38, 0x3F,
    1,  Cmd1320_MemoryMode,            0x00,
    0,  Cmd1320_DisplayModeNormal,
    0,  Cmd1320_DisplayModeAllOff,
    kTableEnd,
};
// clang-format on

void ssd1320_send_table(const uint8_t* table, size_t size) {
    vesk_check(table != nullptr);
    size_t at = 0;
    while(true) {
        // Reaching `size` without an end mark crashes here instead of reading past the table.
        vesk_check(at < size);
        const uint8_t length = table[at];
        if(length == kTableEnd) return;
        // In a pause entry the next byte is the delay in milliseconds, and the two bytes are
        // consumed together.
        if(length == kTablePause) {
            vesk_check(at + 1 < size);
            vesk_delay_ms(table[at + 1]);
            at += 2;
            continue;
        }
        vesk_check(length <= kMaxParameters);
        // The command byte and its parameters must lie inside the table.
        vesk_check(at + 1 + length < size);
        // For example, the entry at index 2 has length 1, so table[3] and table[4] go out as one
        // two-byte command and `at` becomes 5.
        send_command(&table[at + 1], length + 1u);
        at += 2u + length;
    }
}

void ssd1320_init(void) {
    vesk_hal_gpio_init(&gpio_back_display_vcc_en, GpioModeOutputPushPull, GpioPullNo, GpioSpeedMedium);
    vesk_hal_gpio_write(&gpio_back_display_vcc_en, false);
    // The level is set before the pin becomes an output, so the pin comes up high.
    vesk_hal_gpio_write(&gpio_back_display_dc, true);
    vesk_hal_gpio_init(&gpio_back_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
    vesk_delay_ms(1);

    ssd1320_send_table(display_init_table_ssd1320, sizeof(display_init_table_ssd1320));

    write_memory([] {
        static const uint8_t zeros[kClearChunk] = {};
        for(size_t sent = 0; sent < SSD1320_FRAME_SIZE; sent += kClearChunk) send(zeros, kClearChunk);
    });

    // The supply comes on only after the memory holds zeros, and it settles for 5 ms before
    // DisplayOn is sent.
    vesk_hal_gpio_write(&gpio_back_display_vcc_en, true);
    vesk_delay_ms(5);
    const uint8_t on = Cmd1320_DisplayOn;
    send_command(&on, 1);
    vesk_delay_ms(10);
}

void ssd1320_draw(const uint8_t* frame) {
    vesk_check(frame != nullptr);
    // `frame` must hold SSD1320_FRAME_SIZE (6400) bytes; they go out in one transmit after the
    // window.
    write_memory([frame] { send(frame, SSD1320_FRAME_SIZE); });
}

void ssd1320_set_contrast(uint8_t contrast) {
    const uint8_t command[] = {Cmd1320_ContrastControl, contrast};
    send_command(command, sizeof(command));
}

void ssd1320_sleep_mode(bool sleep) {
    const uint8_t command = sleep ? Cmd1320_DisplayOff : Cmd1320_DisplayOn;
    send_command(&command, 1);
}

} // extern "C"
