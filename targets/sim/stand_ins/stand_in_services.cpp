// Doubles of the display services: each publishes its record and parks its thread; the
// displays keep a copy of the last frame they were handed.

#include <stdlib.h>
#include <string.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_event_loop.h>
#include <vesk/core/vesk_record.h>

#include "back_display.h"
#include "front_display.h"
#include "stand_in_displays.h"

namespace {

// The back display is 160 x 80 at one byte per pixel (L8), so a frame is 12800 bytes; the front
// frame is 72 x 16 x 3 = 3456 bytes, the same as FRONT_DISPLAY_FRAME_SIZE.
constexpr uint32_t kBackWidth = 160;
constexpr uint32_t kBackHeight = 80;
constexpr size_t kBackFrameSize = kBackWidth * kBackHeight;
constexpr size_t kFrontFrameSize = 72 * 16 * 3;

// The last frame taken, its size (fixed when the service starts) and how many frames were taken. A
// count of 0 means no draw yet.
struct Frame {
    uint8_t* bytes;
    size_t size;
    uint32_t count;
};

StandInDisplayObserver observer = nullptr;
void* observer_context = nullptr;
// Indexed by StandInDisplay (front 0, back 1), so the host-side queries reach a store without a
// service pointer.
Frame frames[2] = {};

// A display's frame store, empty, as its service starts.
Frame* new_frame(StandInDisplay display, size_t size) {
    // calloc zeroes the store and the count starts at 0, so stand_in_display_frame still reports
    // no frame.
    frames[display] = Frame{static_cast<uint8_t*>(calloc(1, size)), size, 0};
    return &frames[display];
}

// Copies exactly frame->size bytes, so the caller's buffer must hold a whole frame. The observer
// gets the stored copy, not the caller's buffer.
void take(StandInDisplay display, Frame* frame, const uint8_t* bytes) {
    vesk_check(bytes);
    memcpy(frame->bytes, bytes, frame->size);
    frame->count++;
    if(observer) observer(display, frame->bytes, frame->size, observer_context);
}

// Publishes the object under the record name, then runs an event loop forever, so a service thread
// never returns.
[[noreturn]] void publish_and_park(const char* record, void* object) {
    vesk_record_create(record, object);
    VeskEventLoop* loop = vesk_event_loop_alloc();
    for(;;) vesk_event_loop_run(loop);
}

} // namespace

struct FrontDisplaySrv {
    Frame* frame;
};

struct BackDisplaySrv {
    Frame* frame;
};

extern "C" {

int32_t front_display_srv(void*) {
    auto* service = static_cast<FrontDisplaySrv*>(calloc(1, sizeof(FrontDisplaySrv)));
    service->frame = new_frame(StandInDisplayFront, kFrontFrameSize);
    publish_and_park("front_display", service);
}

void front_display_draw(FrontDisplaySrv* service, const uint8_t* frame) {
    vesk_check(service);
    take(StandInDisplayFront, service->frame, frame);
}

int32_t back_display_srv(void*) {
    auto* service = static_cast<BackDisplaySrv*>(calloc(1, sizeof(BackDisplaySrv)));
    service->frame = new_frame(StandInDisplayBack, kBackFrameSize);
    publish_and_park("back_display", service);
}

void back_display_draw(BackDisplaySrv* service, const uint8_t* frame) {
    vesk_check(service);
    take(StandInDisplayBack, service->frame, frame);
}

uint32_t back_display_get_width(void) {
    return kBackWidth;
}

uint32_t back_display_get_height(void) {
    return kBackHeight;
}

void stand_in_displays_set_observer(StandInDisplayObserver callback, void* context) {
    observer = callback;
    observer_context = context;
}

// Null until the first draw, even though the zeroed store already exists.
const uint8_t* stand_in_display_frame(StandInDisplay display) {
    return frames[display].count ? frames[display].bytes : nullptr;
}

size_t stand_in_display_frame_size(StandInDisplay display) {
    return frames[display].size;
}

uint32_t stand_in_display_frame_count(StandInDisplay display) {
    return frames[display].count;
}

} // extern "C"
