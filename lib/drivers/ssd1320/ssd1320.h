#pragma once
// The back display's panel controller (160 x 80 pixels, 16 grey levels) on SPI1, with its
// data/command line and the panel supply switch. Every call blocks until its bytes are out.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SSD1320_WIDTH 160
#define SSD1320_HEIGHT 80
// A frame: rows top to bottom, two pixels a byte (the left one in the low nibble).
#define SSD1320_FRAME_SIZE (SSD1320_WIDTH * SSD1320_HEIGHT / 2)

typedef enum {
    Cmd1320_MemoryMode = 0x20,
    Cmd1320_ColumnAddress = 0x21,
    Cmd1320_PageAddress = 0x22,
    Cmd1320_PortraitMode = 0x25,
    Cmd1320_ContrastControl = 0x81,
    Cmd1320_SegmentRemap0 = 0xA0,
    Cmd1320_SegmentRemap1 = 0xA1,
    Cmd1320_DisplayStartLine = 0xA2,
    Cmd1320_DisplayModeNormal = 0xA4,
    Cmd1320_DisplayModeAllOn = 0xA5,
    Cmd1320_DisplayModeAllOff = 0xA6,
    Cmd1320_DisplayModeInvert = 0xA7,
    Cmd1320_MultiplexRatio = 0xA8,
    Cmd1320_IREFSelect = 0xAD,
    Cmd1320_DisplayOff = 0xAE,
    Cmd1320_DisplayOn = 0xAF,
    Cmd1320_PrechargeVoltage = 0xBC,
    Cmd1320_GrayScaleTable = 0xBE,
    Cmd1320_GrayScaleTableLinear = 0xBF,
    Cmd1320_ComOutputScanDirNormal = 0xC0,
    Cmd1320_ComOutputScanDirRemap = 0xC8,
    Cmd1320_DisplayOffset = 0xD3,
    Cmd1320_DisplayClockDiv = 0xD5,
    Cmd1320_DisplayEnhancement = 0xD8,
    Cmd1320_PhaseLength = 0xD9,
    Cmd1320_SegPinsHardwareConfig = 0xDA,
    Cmd1320_VCOMHDeselectLevel = 0xDB,
    Cmd1320_CommandLock = 0xFD,
} Cmd1320;

// The power-up sequence: supply off, the initialisation table, memory cleared, supply on,
// display on.
void ssd1320_init(void);
// Sends a whole frame (SSD1320_FRAME_SIZE bytes) into the controller's memory.
void ssd1320_draw(const uint8_t* frame);
void ssd1320_set_contrast(uint8_t contrast);
// Display off while asleep, on otherwise.
void ssd1320_sleep_mode(bool sleep);

// Sends a table of the form below, each command as a transaction of its own. A length above
// 15, or a table that ends without its end mark, crashes.
void ssd1320_send_table(const uint8_t* table, size_t size);

// The initialisation table: entries of a length byte n (0 to 15), the command and its n
// parameters; 254 then a byte is a pause of that many milliseconds; 255 ends it.
extern const uint8_t display_init_table_ssd1320[66];

#ifdef __cplusplus
}
#endif
