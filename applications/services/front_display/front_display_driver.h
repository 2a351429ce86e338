#pragma once
// The front matrix's hardware: the chain of LED driver chips fed over OCTOSPI1 (serial data
// and latch on two lines, by GPDMA), and the row scan (TIM5, TIM8, the row selector on SPI2
// with a circular GPDMA list). The front display service is its only user; the calling order
// is scan init, driver init, set update callback, scan start, driver start; then send frame
// (the next only after the callback); at stop scan deinit, then driver deinit.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_WIDTH 72
#define FRONT_DISPLAY_HEIGHT 16
// A frame: rows top to bottom, pixels left to right, 3 bytes a pixel (blue, green, red).
#define FRONT_DISPLAY_FRAME_SIZE (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT * 3)

typedef void (*FrontDisplayCallback)(void* context);

// Builds the tables, sets up OCTOSPI and its DMA channel, writes the chips' configuration
// registers (blocking).
void front_display_driver_init(uint8_t initial_brightness);
// Flushes the chips with eleven dark frames; the row output comes on with the last (blocking).
void front_display_driver_start(void);
// Encodes the frame and arms its transfer for the next scan cycle; returns at once. The
// callback reports the end of the transfer.
void front_display_driver_send_frame(const uint8_t* frame);
// Takes effect with the next encoded frame.
void front_display_driver_set_brightness(uint8_t brightness);
// The callback runs in interrupt context once per completed frame transfer.
void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context);
// Stops and frees the DMA channel, switches OCTOSPI off, returns its pins to inputs.
void front_display_driver_deinit(void);

// The timers, the row selector and its circular DMA; row output off.
void front_display_scan_init(void);
// Starts the scan timer.
void front_display_scan_start(void);
// The row sequence into the scan table, or every row off.
void front_display_scan_output_enable(bool enable);
// Arms the start of a stream transfer at the next scan-cycle boundary.
void front_display_scan_data_sync_enable(void);
// Stops everything scan init started.
void front_display_scan_deinit(void);

// The scan timer's interrupt entry (the vector table's TIM5 entry).
void TIM5_IRQHandler(void);

#ifdef __cplusplus
}
#endif
