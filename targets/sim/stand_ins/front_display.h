#pragma once
// Stand-in of the front display service: the interface the GUI and the service table use.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_FRAME_SIZE 3456

typedef struct FrontDisplaySrv FrontDisplaySrv;

int32_t front_display_srv(void* arg);
// Takes a copy of a 72 x 16 RGB888 frame; returns once it is copied.
void front_display_draw(FrontDisplaySrv* service, uint8_t* frame);

#ifdef __cplusplus
}
#endif
