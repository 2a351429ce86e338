#pragma once
// Configuration of the graphics library as this system builds it.

// Display refresh and animation period in milliseconds.
#define LV_DEF_REFR_PERIOD 16
// Dots per inch the default object size is derived from.
#define LV_DPI_DEF 130
// Invalidated areas remembered per display before the whole screen is redrawn instead.
#define LV_INV_BUF_SIZE 32
// Drive letter of paths that name none ("/ext/img.bin" is read as "C:/ext/img.bin").
#define LV_FS_DEFAULT_DRIVER_LETTER 'C'
// The software renderer's thread.
#define LV_DRAW_THREAD_NAME "swdraw"
#define LV_DRAW_THREAD_STACK_SIZE 4096
#define LV_DRAW_THREAD_PRIO LV_THREAD_PRIO_HIGH
// Messages below this level are not formatted at all.
#define LV_LOG_LEVEL LV_LOG_LEVEL_WARN
// Shortest scrollbar, in pixels.
#define LV_SCROLLBAR_MIN_SIZE 8
