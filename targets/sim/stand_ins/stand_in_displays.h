#pragma once
// Host side of the display stand-ins: what the displays were last handed, and a callback that
// sees every frame as it is handed over (on the handing thread, inside the draw call).

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StandInDisplayFront = 0,
    StandInDisplayBack = 1,
} StandInDisplay;

typedef void (*StandInDisplayObserver)(StandInDisplay display, const uint8_t* frame, size_t size, void* context);

void stand_in_displays_set_observer(StandInDisplayObserver observer, void* context);
// The last frame the display took (none before the first), its size, and how many it took.
const uint8_t* stand_in_display_frame(StandInDisplay display);
size_t stand_in_display_frame_size(StandInDisplay display);
uint32_t stand_in_display_frame_count(StandInDisplay display);

#ifdef __cplusplus
}
#endif
