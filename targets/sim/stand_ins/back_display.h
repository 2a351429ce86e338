#pragma once
// Stand-in of the back display service: the interface the GUI and the service table use.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BackDisplaySrv BackDisplaySrv;

int32_t back_display_srv(void* arg);
// Takes a copy of a width x height L8 frame.
void back_display_draw(BackDisplaySrv* service, uint8_t* frame);
uint32_t back_display_get_width(void);
uint32_t back_display_get_height(void);

#ifdef __cplusplus
}
#endif
