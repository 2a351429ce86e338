#pragma once
// The back display service's inside, for its tests.

#include <stddef.h>
#include <stdint.h>

#include <ssd1320.h>
#include <vesk/core/vesk_event_loop.h>
#include <vesk/core/vesk_mutex.h>
#include <vesk/core/vesk_pubsub.h>

#include "back_display.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    BackDisplayEventDraw = 1,
    BackDisplayEventTearing = 2,
    BackDisplayEventLightLevelUpdate = 4,
    BackDisplayEventSaveConfig = 8,
    BackDisplayEventUpdateSleep = 16,
} BackDisplayEvent;

struct BackDisplaySrv {
    VeskEventLoop* event_loop;
    uint8_t data[2][SSD1320_FRAME_SIZE];
    VeskMutex* buffers_mutex; // guards the two pointers and the conversion into draw_buffer
    uint8_t* send_buffer;     // the frame to send next
    uint8_t* draw_buffer;     // the frame being filled
    bool dirty;               // send_buffer holds a frame not yet sent
    VeskPubSub* light_sensor_events;
    VeskMutex* property_mutex; // guards the fields below
    uint8_t sensor_contrast;
    int32_t brightness_override;
    size_t sleep_holders;
};

// A brightness in per cent (0 to 100) as panel contrast: 1 to 118.
uint8_t back_display_brightness_to_contrast(uint8_t brightness);
// An ambient light level (0 to 10, higher counts as 10) as panel contrast: 7 to 118.
uint8_t back_display_sensor_level_to_contrast(uint32_t level);
// 160 x 80 grey bytes into the panel's frame: two pixels a byte, the top four bits of each.
void buffer_l8_to_l4(uint8_t* destination, const uint8_t* source);

#ifdef __cplusplus
}
#endif
