#pragma once
// The front display service's inside, for its tests.

#include <stdbool.h>
#include <stdint.h>

#include <vesk/core/vesk_event_flag.h>
#include <vesk/core/vesk_event_loop.h>
#include <vesk/core/vesk_message_queue.h>
#include <vesk/core/vesk_pubsub.h>

#include "front_display.h"
#include "front_display_driver.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Power Power;

typedef enum {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeLightSensor = 3,
    FrontDisplayMessageTypeOn = 4,
    FrontDisplayMessageTypeOff = 5,
} FrontDisplayMessageType;

typedef struct {
    VeskEventFlag* api_lock; // bit 1 set once handled; none for messages from interrupts
    FrontDisplayMessageType type;
    union {
        const uint8_t* frame_buffer;
        uint8_t brightness;
        uint32_t sensor_level;
    };
} FrontDisplayMessage;

struct FrontDisplaySrv {
    uint32_t sensor_level;       // ambient light level, 0 to 10 in use
    int32_t brightness_override; // the setting; 255 is automatic
    Power* power;
    VeskEventLoop* event_loop;
    VeskMessageQueue* message_queue;
    VeskPubSub* light_sensor_pubsub;
    bool enabled;          // the matrix hardware runs
    bool send_in_progress; // a transfer was started and its end not yet reported
    bool need_update;      // last_frame holds content not yet sent
    uint8_t last_frame[FRONT_DISPLAY_FRAME_SIZE];
};

// The brightness for the driver: the setting, or from the light level when it is automatic.
uint32_t front_display_get_brightness(int32_t brightness_override, uint32_t sensor_level);

#ifdef __cplusplus
}
#endif
