// The simulated back display: a 160 x 80 grey panel behind its controller on SPI1. The model
// decodes the commands and display data on the wire into the controller's memory, scans the
// panel row by row on virtual time with its frame signal (FR, PC5) rising at the start of
// every frame, and keeps the picture the panel showed in the last complete frame.
//
// Panel wiring (the controller's inner working as this board uses it): the panel's 80 rows
// sit on the controller's row lines 40 to 119, so with the display offset 120 and start line
// 0 the panel shows memory rows 0 to 79; a memory byte holds two pixels, the left one in its
// low nibble. 0xA4 shows the memory, 0xA5 lights every pixel; 0xA6 shows it as it is, 0xA7
// inverted. The frame lasts 80 rows of D x K / Fosc, with D and Fosc from the clock divider
// (0xD5: low nibble + 1; 1 MHz + 50 kHz per step of the high nibble) and K = 50 plus the two
// phase lengths (0xD9): with the board's settings 152.7 us a row, 12.2 ms a frame.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VESK_SIM_SSD1320_WIDTH 160
#define VESK_SIM_SSD1320_HEIGHT 80

// What the panel shows.
typedef struct {
    uint8_t grey[VESK_SIM_SSD1320_HEIGHT][VESK_SIM_SSD1320_WIDTH]; // 0 (dark) to 15, left to right
    uint8_t contrast;                                              // the contrast setting, 0 to 255
    bool lit;                                                      // display on and panel supply on
} VeskSimSsd1320Picture;

// The picture of the last complete frame (dark before the first).
void vesk_sim_ssd1320_picture(VeskSimSsd1320Picture* out);
// Changes of that picture (its pixels, contrast or being lit) since the world started.
uint64_t vesk_sim_ssd1320_changes(void);

typedef struct {
    uint64_t frames;        // complete frames scanned
    uint64_t torn_frames;   // frames that showed rows of the memory both before and after a write
    uint64_t frame_ns;      // length of a frame with the current settings
    uint64_t last_fr_ns;    // the last rising edge of FR (frame start)
    uint32_t violations;    // commands the controller does not know, cut short, or data at the wrong time
    bool display_on;        // 0xAF given (and not 0xAE since)
    bool supply_on;         // the panel supply switch (PA0) high
    uint8_t grey_table[15]; // the grey-scale table (levels 1 to 15)
} VeskSimSsd1320State;

void vesk_sim_ssd1320_state(VeskSimSsd1320State* out);
// The last violation as text ("" when none).
const char* vesk_sim_ssd1320_last_violation(void);
// A byte of the controller's memory (160 rows of 80 bytes).
uint8_t vesk_sim_ssd1320_memory(uint32_t row, uint32_t column);

#ifdef __cplusplus
}
#endif
