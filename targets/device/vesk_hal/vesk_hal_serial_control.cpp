// Port ownership: one thread takes every request in turn, so a port never has two users
// and the log steps off a port while someone else holds it.

#include <stdlib.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_common_defines.h>
#include <vesk/core/vesk_event_flag.h>
#include <vesk/core/vesk_kernel.h>
#include <vesk/core/vesk_log.h>
#include <vesk/core/vesk_message_queue.h>
#include <vesk/core/vesk_thread.h>

#include "vesk_hal_serial.h"

namespace {

// The values index kHandlers, so their order must match that table.
typedef enum {
    VeskHalSerialControlMessageTypeStop = 0,
    VeskHalSerialControlMessageTypeAcquire = 1,
    VeskHalSerialControlMessageTypeRelease = 2,
    VeskHalSerialControlMessageTypeIsBusy = 3,
    VeskHalSerialControlMessageTypeLogging = 4,
} VeskHalSerialControlMessageType;

struct VeskHalSerialControlMessage {
    VeskHalSerialControlMessageType type;
    // Null when the caller ran the request itself before the scheduler started; otherwise the
    // thread sets it once the request is done.
    VeskEventFlag* api_lock;
    // Both point into the caller's stack, which stays valid because the caller waits until the
    // thread signals.
    const void* input;
    void* output;
};

struct LoggingConfig {
    VeskHalSerialId id;
    uint32_t baud_rate;
};

struct VeskHalSerialControl {
    // One handle per port, lent out by acquire; their addresses stay fixed for the life of the
    // control, so owners keep the pointer.
    VeskHalSerialHandle handles[VeskHalSerialIdMax];
    VeskMessageQueue* queue;
    VeskThread* thread;
    // The port the log should use, VeskHalSerialIdMax for none; kept while someone else holds that
    // port, so release can hand it back.
    VeskHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    VeskLogHandler log_handler;
    // The port the log writes to right now, or null.
    VeskHalSerialHandle* log_serial;
};

VeskHalSerialControl* serial_control;

constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kThreadStack = 512;
// Narrower than the driver's range and checked before it.
constexpr uint32_t kLogMinimumBaudRate = 9600;
constexpr uint32_t kLogMaximumBaudRate = 4000000;
constexpr uint32_t kDoneBit = 1;

void log_to_port(const uint8_t* data, size_t size, void* context) {
    if(size == 0) return;
    // Waits without limit for FIFO room, so a slow port holds up the thread that logs.
    vesk_hal_serial_tx(static_cast<VeskHalSerialHandle*>(context), data, size, VeskWaitForever);
}

// Moves the log to `handle`, or off every port without one.
void vesk_hal_serial_control_log_set_handle(VeskHalSerialHandle* handle) {
    VeskHalSerialControl* control = serial_control;
    // The handler comes off before the port is de-initialised, so log writes stop before the port
    // is torn down.
    if(control->log_serial != nullptr) {
        vesk_log_remove_handler(control->log_handler);
        vesk_hal_serial_deinit(control->log_serial);
        control->log_serial = nullptr;
    }
    if(handle == nullptr) return;
    // Initialises the port with the rate last given to set_logging_config.
    vesk_hal_serial_init(handle, control->log_config_serial_baud_rate);
    control->log_handler = VeskLogHandler{log_to_port, handle};
    control->log_serial = handle;
    vesk_log_add_handler(control->log_handler);
}

bool handle_stop(VeskHalSerialControlMessage*) {
    return false;
}

bool handle_acquire(VeskHalSerialControlMessage* message) {
    const auto id = *static_cast<const VeskHalSerialId*>(message->input);
    vesk_check(id < VeskHalSerialIdMax);
    VeskHalSerialHandle* handle = &serial_control->handles[id];
    VeskHalSerialHandle* result = nullptr;
    // Acquiring a port already held answers null.
    if(!handle->in_use) {
        // The log leaves first, which de-initialises the port; the new owner gets it
        // uninitialised.
        if(serial_control->log_serial == handle) vesk_hal_serial_control_log_set_handle(nullptr);
        handle->in_use = true;
        result = handle;
    }
    *static_cast<VeskHalSerialHandle**>(message->output) = result;
    return true;
}

bool handle_release(VeskHalSerialControlMessage* message) {
    // The handle arrives in the output slot, since release has no input.
    auto* handle = static_cast<VeskHalSerialHandle*>(message->output);
    vesk_check(handle->in_use);
    vesk_hal_serial_deinit(handle);
    handle->in_use = false;
    // The released port goes back to the log when the log is configured for it.
    if(handle->id == serial_control->log_config_serial_id) vesk_hal_serial_control_log_set_handle(handle);
    return true;
}

bool handle_is_busy(VeskHalSerialControlMessage* message) {
    const auto id = *static_cast<const VeskHalSerialId*>(message->input);
    vesk_check(id < VeskHalSerialIdMax);
    *static_cast<bool*>(message->output) = serial_control->handles[id].in_use;
    return true;
}

bool handle_logging(VeskHalSerialControlMessage* message) {
    const auto* config = static_cast<const LoggingConfig*>(message->input);
    VeskHalSerialControl* control = serial_control;
    control->log_config_serial_id = config->id;
    control->log_config_serial_baud_rate = config->baud_rate;
    // A held port keeps its owner: the log goes nowhere for now, but the id stays recorded for
    // release.
    if(config->id < VeskHalSerialIdMax && !control->handles[config->id].in_use) {
        vesk_hal_serial_control_log_set_handle(&control->handles[config->id]);
    } else {
        vesk_hal_serial_control_log_set_handle(nullptr);
    }
    return true;
}

using Handler = bool (*)(VeskHalSerialControlMessage*);
constexpr Handler kHandlers[] = {handle_stop, handle_acquire, handle_release, handle_is_busy, handle_logging};

bool run_message(VeskHalSerialControlMessage* message) {
    // An unknown request type crashes here rather than index past the table.
    vesk_check(static_cast<uint32_t>(message->type) < COUNT_OF(kHandlers));
    return kHandlers[message->type](message);
}

int32_t control_thread(void* context) {
    auto* control = static_cast<VeskHalSerialControl*>(context);
    bool running = true;
    // After a stop the loop keeps draining what is already queued and ends once the queue is
    // empty.
    while(running || vesk_message_queue_get_count(control->queue) > 0) {
        VeskHalSerialControlMessage message;
        vesk_check(vesk_message_queue_get(control->queue, &message, VeskWaitForever) == VeskStatusOk);
        // Requests that come after a stop are still answered, so that no caller waits for ever.
        const bool go_on = run_message(&message);
        running = running && go_on;
        // Signalled after the handler has written its output, so the caller reads a finished
        // result.
        if(message.api_lock != nullptr) vesk_event_flag_set(message.api_lock, kDoneBit);
    }
    return 0;
}

// Hands the request to the control thread and waits for it. Before the scheduler runs the
// caller is the only thread there is, so it carries the request out itself.
void call_control(VeskHalSerialControlMessageType type, const void* input, void* output) {
    VeskHalSerialControlMessage message = {type, nullptr, input, output};
    if(!vesk_kernel_is_running()) {
        run_message(&message);
        return;
    }
    // A fresh flag per call, so concurrent callers each wait for their own request.
    message.api_lock = vesk_event_flag_alloc();
    vesk_check(vesk_message_queue_put(serial_control->queue, &message, VeskWaitForever) == VeskStatusOk);
    vesk_event_flag_wait(message.api_lock, kDoneBit, VeskFlagWaitAny, VeskWaitForever);
    vesk_event_flag_free(message.api_lock);
}

} // namespace

extern "C" {

void vesk_hal_serial_control_init(void) {
    // A second init is ignored.
    if(serial_control != nullptr) return;
    auto* control = static_cast<VeskHalSerialControl*>(calloc(1, sizeof(VeskHalSerialControl)));
    for(uint32_t id = 0; id < VeskHalSerialIdMax; id++) {
        control->handles[id] = VeskHalSerialHandle{static_cast<VeskHalSerialId>(id), false};
    }
    // No log port until set_logging_config names one.
    control->log_config_serial_id = VeskHalSerialIdMax;
    control->queue = vesk_message_queue_alloc(kQueueLength, sizeof(VeskHalSerialControlMessage));
    control->thread = vesk_thread_alloc_ex("SerialControlDriver", kThreadStack, control_thread, control);
    vesk_thread_set_priority(control->thread, VeskThreadPriorityHighest);
    // Published before the thread starts, since the handlers and the callers read it.
    serial_control = control;
    vesk_thread_start(control->thread);
}

VeskHalSerialHandle* vesk_hal_serial_control_acquire(VeskHalSerialId serial_id) {
    vesk_check(serial_control != nullptr && serial_id < VeskHalSerialIdMax);
    VeskHalSerialHandle* handle = nullptr;
    call_control(VeskHalSerialControlMessageTypeAcquire, &serial_id, &handle);
    return handle;
}

void vesk_hal_serial_control_release(VeskHalSerialHandle* handle) {
    vesk_check(serial_control != nullptr && handle != nullptr);
    call_control(VeskHalSerialControlMessageTypeRelease, nullptr, handle);
}

bool vesk_hal_serial_control_is_busy(VeskHalSerialId serial_id) {
    vesk_check(serial_control != nullptr && serial_id < VeskHalSerialIdMax);
    bool busy = false;
    call_control(VeskHalSerialControlMessageTypeIsBusy, &serial_id, &busy);
    return busy;
}

void vesk_hal_serial_control_set_logging_config(VeskHalSerialId serial_id, uint32_t baud_rate) {
    // VeskHalSerialIdMax is allowed here and means the log goes to no port.
    vesk_check(serial_id <= VeskHalSerialIdMax);
    vesk_check(baud_rate >= kLogMinimumBaudRate && baud_rate <= kLogMaximumBaudRate);
    if(serial_control == nullptr) return;
    vesk_check(vesk_hal_serial_is_baud_rate_supported(nullptr, baud_rate));
    const LoggingConfig config = {serial_id, baud_rate};
    call_control(VeskHalSerialControlMessageTypeLogging, &config, nullptr);
}

} // extern "C"
