// The simulated front matrix (72 x 16 RGB LEDs): the chain of three LED driver chips on the
// OCTOSPI's two data lines, the row selector on SPI2, and the picture they show while the
// scan timers run. Everything is decoded from the wires.
//
// The chips as this board uses them (their inner working is the model's):
// - Each clock shifts the serial data bit into the chain (144 bits: three chips of three
//   16-bit words, the nearest chip holding the last words sent). The latch line held high for
//   n clocks is command n, carried out when the line falls again or the clock stops: 1 data
//   latch, 3 Vsync, 4/6/8/10 write configuration register 1/2/3/4 (after a preactive, 14),
//   12 outputs on, 13 outputs off.
// - A data latch stores each chip's three words (blue, green, red PWM values) as the next of
//   its 384 pixel slots; the 384th completes a frame, which the chip then shows. A Vsync starts
//   the slots over and aligns the chips' line counter with the row scan.
// - Slot g of chip c (0 the nearest) is column 24c + g / 16 of the scan line, LED row r(g % 16)
//   with r(j) = j - 8 for j >= 8, else 15 - j.
// - The row selector takes one byte per scan line from SPI2: bit 5 switches every line off,
//   otherwise the byte selects one of the 24 columns of each chip; the codes of columns 0 to 23
//   are 17, 9, 25, 5, 21, 13, 29, 2, 18, 10, 26, 6, 22, 14, 30, 64, 80, 72, 88, 68, 84, 76, 92, 1.
// - The matrix lights while its supply line (PB12) is high, the chips' outputs are on, the scan
//   timer runs with its row latch (TIM5 channel 2 on PA1), and the grey-scale clock (TIM8
//   channel 4 complementary on PB2, started by TIM5's trigger output) fits in a scan line.
// Protocol violations are counted: a latch length that is no command, a data latch after a
// wrong number of clocks, a frame cut short, a register write without its preactive, and a
// transfer that starts while the scan is in the middle of a cycle (not in the last line after
// the row selector's 24th byte).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VESK_SIM_LED_WIDTH 72
#define VESK_SIM_LED_HEIGHT 16

// What the matrix shows: each LED's red, green and blue PWM values (0 to 65535).
typedef struct {
    uint16_t rgb[VESK_SIM_LED_HEIGHT][VESK_SIM_LED_WIDTH][3];
    bool lit;
} VeskSimLedPicture;

void vesk_sim_led_chain_picture(VeskSimLedPicture* out);
// Changes of that picture since the world started.
uint64_t vesk_sim_led_chain_changes(void);

// Why the matrix is dark (bits; 0 while lit).
typedef enum {
    VeskSimLedDarkSupply = 1,    // the supply line is low
    VeskSimLedDarkOutputs = 2,   // the chips' outputs are off
    VeskSimLedDarkScan = 4,      // the scan timer or its row latch does not run
    VeskSimLedDarkGreyClock = 8, // no grey-scale clock bursts, or too long for a line
    VeskSimLedDarkRows = 16,     // the row selector selects no column
} VeskSimLedDark;

typedef struct {
    uint64_t frames; // frames the chips completed
    uint64_t vsyncs;
    uint32_t dark; // VeskSimLedDark bits
    uint32_t violations;
    uint16_t config[3][4][3]; // chip (nearest first), register 1 to 4, word (blue, green, red)
    // The first time the matrix lit: how many frames the chips had completed, and whether the
    // frame they showed was dark.
    bool lit_seen;
    uint64_t frames_before_lit;
    bool dark_when_lit;
} VeskSimLedChainState;

void vesk_sim_led_chain_state(VeskSimLedChainState* out);
const char* vesk_sim_led_chain_last_violation(void);

// One transfer: bytes sent back to back on the data lines.
typedef struct {
    uint64_t start_ns;
    uint64_t end_ns;
    uint32_t bytes;
    uint32_t data_latches;
    bool vsync;
    int32_t scan_position; // row bytes of the scan cycle sent when it started; -1 without a scan
} VeskSimLedBurst;

// The transfers so far, oldest first (the newest 1024); returns how many there are.
size_t vesk_sim_led_chain_bursts(VeskSimLedBurst* out, size_t max);
// The row selector's byte for each line of the scan cycle.
void vesk_sim_led_chain_row_codes(uint8_t out[24]);

#ifdef __cplusplus
}
#endif
