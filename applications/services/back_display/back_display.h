#pragma once
// The back display service: takes the GUI's 8-bit grey frames, keeps them as 4-bit frames in
// two buffers and sends the newest one to the panel right after the panel's frame signal, so
// a transfer never tears the picture. Its brightness setting lives in its own
// "/data/config.json".

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BACK_DISPLAY "back_display"

typedef struct BackDisplaySrv BackDisplaySrv;

// The service thread's body ("BackDisplaySrv", appid "back_display"); never returns.
int32_t back_display_srv(void* arg);

// The frame size the GUI renders: 160 x 80, one grey byte a pixel.
uint32_t back_display_get_width(void);
uint32_t back_display_get_height(void);

// Converts a 160 x 80 8-bit grey frame into the buffer that goes out at the next frame
// signal; returns without waiting for the transfer.
void back_display_draw(BackDisplaySrv* service, const uint8_t* frame);

// The entry point of a brightness setter: stores the setting (clamped to 0 to 100, or 255 for
// automatic) in the service's configuration file and applies the contrast.
void back_display_set_brightness(BackDisplaySrv* service, int32_t brightness);

#ifdef __cplusplus
}
#endif
