#pragma once
// The front display service: keeps the last frame the GUI rendered for the 72 x 16 LED
// matrix, sends it when the previous transfer has finished, decides the brightness, follows
// the matrix's power line, and keeps its brightness setting in its own "/data/config.json".

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FRONT_DISPLAY "front_display"

typedef struct FrontDisplaySrv FrontDisplaySrv;

// The service thread's body ("FrontDisplaySrv", appid "front_display"); never returns.
int32_t front_display_srv(void* arg);

// Hands over a frame (72 x 16 pixels, 3 bytes a pixel in the order blue, green, red); returns
// once the service has copied it.
void front_display_draw(FrontDisplaySrv* service, const uint8_t* frame);

// The entry point of a brightness setter: the setting (clamped to 0 to 100, or 255 for
// automatic) takes effect with the next frame and is stored in the service's configuration
// file; returns once the service has handled it.
void front_display_set_brightness(FrontDisplaySrv* service, int32_t brightness);

#ifdef __cplusplus
}
#endif
