/*
 * Runs the front matrix display service. Every change of state goes through one message queue
 * handled on the event loop thread: API calls post and wait until their message is handled, and
 * interrupts post without waiting. A Draw copies the frame into last_frame, which is sent only
 * while the matrix is enabled and no transfer is running. Otherwise need_update marks the frame
 * pending, and message_ready sends it once that condition clears. Brightness comes from the stored
 * override or, in automatic mode, from the light sensor level. The power line's interrupts switch
 * the matrix on and off, and at start the matrix runs only if the battery reports ready.
 */
#include "front_display_i.h"

#include <stdlib.h>
#include <string.h>

#include <display_config.h>
#include <power.h>
#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_kernel.h>
#include <vesk/core/vesk_log.h>
#include <vesk/core/vesk_record.h>
#include <vesk_hal_display_power.h>

#define TAG "FrontDisplaySrv"

namespace {

constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kHandled = 1;
constexpr uint32_t kPowerSettleMs = 50;
constexpr uint32_t kStartSettleMs = 5;
constexpr uint32_t kMinBrightness = 25;
constexpr uint32_t kMaxSensorLevel = 10;

void post_from_interrupt(FrontDisplaySrv* service, FrontDisplayMessageType type) {
    FrontDisplayMessage message{};
    message.type = type;
    // Timeout 0 because this runs in interrupt context; a full queue of eight fails the check
    // instead of blocking.
    vesk_check(vesk_message_queue_put(service->message_queue, &message, 0) == VeskStatusOk);
}

// A frame transfer has ended (interrupt context).
void transfer_done(void* context) {
    post_from_interrupt(static_cast<FrontDisplaySrv*>(context), FrontDisplayMessageTypeDrawEnd);
}

// The power line changed (interrupt context): the matrix follows it.
void power_line_changed(void* context) {
    post_from_interrupt(static_cast<FrontDisplaySrv*>(context),
                        vesk_hal_display_power_pin_read() ? FrontDisplayMessageTypeOn : FrontDisplayMessageTypeOff);
}

// Truncates to the driver's byte; the override path already keeps only the low eight bits.
uint8_t driver_brightness(const FrontDisplaySrv* service) {
    return static_cast<uint8_t>(front_display_get_brightness(service->brightness_override, service->sensor_level));
}

// Scan and driver are both initialised before either starts, and the transfer-done callback is set
// before the first transfer can end.
void start_matrix(FrontDisplaySrv* service) {
    front_display_scan_init();
    front_display_driver_init(driver_brightness(service));
    front_display_driver_set_update_callback(transfer_done, service);
    front_display_scan_start();
    front_display_driver_start();
    vesk_delay_ms(kStartSettleMs);
}

void stop_matrix() {
    front_display_scan_deinit();
    front_display_driver_deinit();
}

void power_reset() {
    // The pin interrupt stays off while the supply is cycled, with a 50 ms settle each way, and is
    // re-enabled only afterwards.
    vesk_hal_display_power_pin_interrupt_disable();
    vesk_hal_display_power_disable();
    vesk_delay_ms(kPowerSettleMs);
    vesk_hal_display_power_enable();
    vesk_delay_ms(kPowerSettleMs);
    vesk_hal_display_power_pin_interrupt_enable();
}

void send_last_frame(FrontDisplaySrv* service) {
    // need_update is cleared before sending, so a later Draw or setting can mark a new pending
    // frame. send_in_progress holds back further sends until DrawEnd.
    service->need_update = false;
    service->send_in_progress = true;
    front_display_driver_send_frame(service->last_frame);
}

void handle_message(const FrontDisplayMessage& message, FrontDisplaySrv* service) {
    switch(message.type) {
    case FrontDisplayMessageTypeDraw:
        vesk_check(message.frame_buffer != nullptr);
        // The frame is copied, so the caller's buffer is free once its wait returns.
        memcpy(service->last_frame, message.frame_buffer, FRONT_DISPLAY_FRAME_SIZE);
        if(service->enabled && !service->send_in_progress) {
            send_last_frame(service);
        } else {
            service->need_update = true;
        }
        break;
    case FrontDisplayMessageTypeDrawEnd:
        service->send_in_progress = false;
        break;
    case FrontDisplayMessageTypeBrightness:
        service->brightness_override = message.brightness;
        display_config_write_brightness(service->brightness_override);
        front_display_driver_set_brightness(driver_brightness(service));
        // Marks the current frame to be sent again after the brightness change.
        service->need_update = true;
        break;
    case FrontDisplayMessageTypeLightSensor:
        service->sensor_level = message.sensor_level;
        front_display_driver_set_brightness(driver_brightness(service));
        service->need_update = true;
        break;
    case FrontDisplayMessageTypeOn:
        if(!service->enabled) {
            // A repeated On while enabled does nothing. Otherwise the supply is cycled, the matrix
            // is restarted and the frame is marked for resending.
            power_reset();
            start_matrix(service);
            service->enabled = true;
            service->need_update = true;
        }
        break;
    case FrontDisplayMessageTypeOff:
        // Only a running matrix has hardware to stop.
        if(service->enabled) stop_matrix();
        service->enabled = false;
        // Clearing send_in_progress lets the first frame after a later On go out without waiting
        // for a DrawEnd from the stopped driver.
        service->send_in_progress = false;
        break;
    }
}

void message_ready(VeskMessageQueue* queue, void* context) {
    auto* service = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage message;
    if(vesk_message_queue_get(queue, &message, 0) != VeskStatusOk) {
        vesk_crash("FrontDisplaySrv: Failed to get message from queue");
    }
    handle_message(message, service);
    // The waiting caller is released before any pending frame is sent. Messages from interrupts
    // are value-initialised, so their api_lock is null.
    if(message.api_lock != nullptr) vesk_event_flag_set(message.api_lock, kHandled);
    // Sends frames left pending by a Draw during a transfer, or after a DrawEnd, a setting change
    // or an On.
    if(service->enabled && !service->send_in_progress && service->need_update) send_last_frame(service);
}

// Posts a message from a thread and waits until the service has handled it.
void post_and_wait(FrontDisplaySrv* service, FrontDisplayMessage* message) {
    // Each call gets its own flag, freed after the wait, so concurrent callers never share one.
    message->api_lock = vesk_event_flag_alloc();
    vesk_check(vesk_message_queue_put(service->message_queue, message, VeskWaitForever) == VeskStatusOk);
    vesk_event_flag_wait(message->api_lock, kHandled, VeskFlagWaitAny, VeskWaitForever);
    vesk_event_flag_free(message->api_lock);
}

FrontDisplaySrv* front_display_alloc() {
    auto* service = static_cast<FrontDisplaySrv*>(calloc(1, sizeof(FrontDisplaySrv)));
    service->brightness_override = display_config_read_brightness();
    service->sensor_level = 0;
    service->event_loop = vesk_event_loop_alloc();
    service->message_queue = vesk_message_queue_alloc(kQueueLength, sizeof(FrontDisplayMessage));
    vesk_event_loop_subscribe_message_queue(service->event_loop, service->message_queue, VeskEventLoopEventIn,
                                            message_ready, service);
    service->power = static_cast<Power*>(vesk_record_open("power"));

    vesk_hal_display_power_pin_init();
    vesk_hal_display_power_enable();
    vesk_hal_display_power_pin_attach_callback(power_line_changed, service);
    vesk_delay_ms(kPowerSettleMs);

    // If the battery is not ready, enabled stays false from calloc until the power line posts On.
    if(power_is_battery_ready(service->power)) {
        start_matrix(service);
        service->enabled = true;
    }
    vesk_record_create(RECORD_FRONT_DISPLAY, service);
    return service;
}

} // namespace

extern "C" {

uint32_t front_display_get_brightness(int32_t brightness_override, uint32_t sensor_level) {
    // Only the low byte of the override is used, so callers must clamp first.
    if(brightness_override != DISPLAY_BRIGHTNESS_AUTO) return static_cast<uint32_t>(brightness_override) & 0xFFu;
    const uint32_t level = sensor_level < kMaxSensorLevel ? sensor_level : kMaxSensorLevel;
    // Quadratic in the level: 0 gives 25, 5 gives 25 + 1875/100 = 43, and 10 gives 100, then the
    // result is capped at DISPLAY_BRIGHTNESS_MAX.
    const uint32_t brightness = kMinBrightness + 75 * level * level / 100;
    return brightness < DISPLAY_BRIGHTNESS_MAX ? brightness : DISPLAY_BRIGHTNESS_MAX;
}

int32_t front_display_srv(void* arg) {
    (void)arg;
    FrontDisplaySrv* service = front_display_alloc();
    VESK_LOG_I(TAG, "Front Display Service started");
    vesk_event_loop_run(service->event_loop);
    return 0;
}

void front_display_draw(FrontDisplaySrv* service, const uint8_t* frame) {
    vesk_check(service != nullptr);
    vesk_check(frame != nullptr);
    FrontDisplayMessage message{};
    message.type = FrontDisplayMessageTypeDraw;
    message.frame_buffer = frame;
    // Returns only after the service has copied the frame.
    post_and_wait(service, &message);
}

void front_display_set_brightness(FrontDisplaySrv* service, int32_t brightness) {
    vesk_check(service != nullptr);
    FrontDisplayMessage message{};
    message.type = FrontDisplayMessageTypeBrightness;
    // Clamped before being narrowed to the message's byte.
    message.brightness = static_cast<uint8_t>(display_config_clamp_brightness(brightness));
    post_and_wait(service, &message);
}

} // extern "C"
