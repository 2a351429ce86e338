/*
 * Runs the back panel's service thread. Callers convert GUI frames into draw_buffer and raise
 * events; the event loop thread then swaps buffers, sends the pending frame when the panel's frame
 * signal arrives, and applies contrast, sleep and the saved brightness. Two mutexes split the
 * shared state: buffers_mutex covers the buffer pointers and the conversion, and property_mutex
 * covers the brightness and sleep fields. Events are bit flags, so several raised before the loop
 * runs arrive together in one handle_events call. That call handles the swap before the send, so a
 * newly drawn frame goes out at that same signal.
 */
#include "back_display_i.h"

#include <math.h>
#include <stdlib.h>

#include <display_config.h>
#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_record.h>
#include <vesk/core/vesk_thread.h>
#include <vesk_hal_gpio.h>
#include <vesk_hal_resources.h>

namespace {

constexpr uint8_t kMaxContrast = 118;
constexpr uint32_t kMaxSensorLevel = 10;

// Holds a mutex for its scope and waits without limit to get it; a failed acquire or release fails
// the check.
class Lock {
public:
    explicit Lock(VeskMutex* mutex) : mutex_(mutex) {
        vesk_check(vesk_mutex_acquire(mutex_, VeskWaitForever) == VeskStatusOk);
    }
    ~Lock() { vesk_check(vesk_mutex_release(mutex_) == VeskStatusOk); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    VeskMutex* mutex_;
};

// Under property_mutex.
void update_brightness(BackDisplaySrv* service) {
    // Automatic mode uses the contrast last derived from the light level. Otherwise the low byte
    // of the stored percentage is mapped, so 60 gives 71.
    const uint8_t contrast =
        service->brightness_override == DISPLAY_BRIGHTNESS_AUTO
            ? service->sensor_contrast
            : back_display_brightness_to_contrast(static_cast<uint8_t>(service->brightness_override & 0xFF));
    ssd1320_set_contrast(contrast);
}

// The frame signal: the panel has just started a frame.
void frame_signal(void* context) {
    vesk_check(context != nullptr);
    auto* service = static_cast<BackDisplaySrv*>(context);
    // Runs in the GPIO interrupt, so it only raises the event; the transfer itself happens on the
    // service thread.
    vesk_event_loop_set_custom_event(service->event_loop, BackDisplayEventTearing);
}

void handle_events(uint32_t events, void* context) {
    auto* service = static_cast<BackDisplaySrv*>(context);
    // Two draws before this runs leave a single Draw bit, and both were converted into the same
    // draw_buffer, so only the later frame is swapped in.
    if(events & BackDisplayEventDraw) {
        Lock lock(service->buffers_mutex);
        uint8_t* drawn = service->draw_buffer;
        service->draw_buffer = service->send_buffer;
        service->send_buffer = drawn;
        service->dirty = true;
    }
    // Only this thread swaps, so send_buffer stays put while it goes out.
    if((events & BackDisplayEventTearing) && service->dirty) {
        ssd1320_draw(service->send_buffer);
        service->dirty = false;
    }
    Lock lock(service->property_mutex);
    if(events & BackDisplayEventLightLevelUpdate) update_brightness(service);
    if(events & BackDisplayEventUpdateSleep) ssd1320_sleep_mode(service->sleep_holders != 0);
    if(events & BackDisplayEventSaveConfig) display_config_write_brightness(service->brightness_override);
}

BackDisplaySrv* back_display_alloc() {
    auto* service = static_cast<BackDisplaySrv*>(calloc(1, sizeof(BackDisplaySrv)));
    service->event_loop = vesk_event_loop_alloc();
    service->buffers_mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    service->send_buffer = service->data[0];
    service->draw_buffer = service->data[1];
    service->dirty = false;
    service->property_mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    service->brightness_override = display_config_read_brightness();
    // calloc leaves sleep_holders at zero; level 0 gives contrast 7 until a light level is known.
    service->sensor_contrast = back_display_sensor_level_to_contrast(0);
    vesk_event_loop_set_custom_event_callback(service->event_loop, handle_events, service);

    ssd1320_init();
    {
        Lock lock(service->property_mutex);
        // Runs after ssd1320_init, so the contrast command follows the power-up sequence on the
        // wire.
        update_brightness(service);
    }
    vesk_hal_gpio_init(&gpio_back_display_fr, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
    vesk_hal_gpio_add_int_callback(&gpio_back_display_fr, frame_signal, service);
    // The transfer after a frame signal must start before the scan reaches the first rows.
    vesk_thread_set_current_priority(VeskThreadPriorityHigh);
    // Published only once the panel, buffers and frame callback are set up.
    vesk_record_create(RECORD_BACK_DISPLAY, service);
    return service;
}

} // namespace

extern "C" {

uint8_t back_display_brightness_to_contrast(uint8_t brightness) {
    const uint32_t percent = brightness < 100 ? brightness : 100;
    // 0 gives 1, 50 gives 5850/100 + 1 = 59, and 100 or more gives 118.
    return static_cast<uint8_t>(percent * 117 / 100 + 1);
}

uint8_t back_display_sensor_level_to_contrast(uint32_t level) {
    const uint32_t limited = level < kMaxSensorLevel ? level : kMaxSensorLevel;
    // Exponential in the level: level 0 gives 7.14, truncated to 7, and level 10 reaches the 118
    // cap.
    const float contrast = 7.1433773f * powf(1.3242648f, static_cast<float>(limited));
    const auto whole = static_cast<uint32_t>(contrast);
    if(whole == 0) return 1;
    return static_cast<uint8_t>(whole > kMaxContrast ? kMaxContrast : whole);
}

void buffer_l8_to_l4(uint8_t* destination, const uint8_t* source) {
    for(size_t i = 0; i < SSD1320_FRAME_SIZE; i++) {
        // Pixel 2i goes to the low nibble and pixel 2i+1 to the high one, so 0x12 and 0xF7 give
        // 0xF1. The source must hold twice SSD1320_FRAME_SIZE bytes.
        destination[i] = static_cast<uint8_t>((source[2 * i + 1] & 0xF0u) | (source[2 * i] >> 4));
    }
}

int32_t back_display_srv(void* arg) {
    (void)arg;
    BackDisplaySrv* service = back_display_alloc();
    vesk_event_loop_run(service->event_loop);
    return 0;
}

uint32_t back_display_get_width(void) {
    return SSD1320_WIDTH;
}

uint32_t back_display_get_height(void) {
    return SSD1320_HEIGHT;
}

void back_display_draw(BackDisplaySrv* service, const uint8_t* frame) {
    vesk_check(service != nullptr);
    vesk_check(frame != nullptr);
    {
        Lock lock(service->buffers_mutex);
        // Converting under buffers_mutex keeps the service from swapping in the middle of a
        // conversion.
        buffer_l8_to_l4(service->draw_buffer, frame);
    }
    vesk_event_loop_set_custom_event(service->event_loop, BackDisplayEventDraw);
}

void back_display_set_brightness(BackDisplaySrv* service, int32_t brightness) {
    vesk_check(service != nullptr);
    {
        Lock lock(service->property_mutex);
        service->brightness_override = display_config_clamp_brightness(brightness);
    }
    // Contrast and the config write both happen later, on the service thread.
    vesk_event_loop_set_custom_event(service->event_loop,
                                     BackDisplayEventLightLevelUpdate | BackDisplayEventSaveConfig);
}

} // extern "C"
