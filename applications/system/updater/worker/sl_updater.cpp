// The Si917 bootloader dialogue: one attempt restarts the coprocessor into its bootloader at
// 115200 baud, walks its menu, raises the rate, sends the image with Kermit and waits for the
// install report, all inside the updater's own event loop. Received bytes go from the port's
// interrupt into a stream buffer; every chunk the loop takes out restarts the idle watchdog
// and runs one step of the dialogue.

#include "sl_updater.h"

#include <stdlib.h>

#include <string_view>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_kernel.h>
#include <vesk/core/vesk_log.h>
#include <vesk/core/vesk_record.h>
#include <vesk_hal_power.h>

#define TAG "SlUpdater"

// Indexed by the baud throttle, from fastest to slowest; `choice` is the key the bootloader's rate
// menu expects for that rate. For example, throttle 2 sends '2' and moves both ends to 230400.
const SlUpdaterBaudeRate sl_updater_baudrate[SL_UPDATER_BAUDRATE_COUNT] = {
    {"4", 921600}, {"3", 460800}, {"2", 230400}, {"5", 115200}, {"1", 38400}, {"0", 9600},
};

namespace {

// Capacity of the stream buffer between the receive interrupt and the loop; bytes that arrive
// while it is full are dropped and counted in `rx_dropped`.
constexpr size_t kRxBufferSize = 512;
// The rate at which the freshly restarted bootloader is first met; it changes only in
// `handle_change_baud_rate`.
constexpr uint32_t kInitialBaudRate = 115200;
// The idle watchdog's period: each received chunk restarts it, and silence this long ends the
// attempt, except at the start of the install wait.
constexpr uint32_t kIdleTimeoutMs = 3000;
// How often `sl_updater_tick` runs to report progress through the install wait.
constexpr uint32_t kTickMs = 100;
// Passed to the port as the longest the rate measurement may take.
constexpr uint32_t kAutoBaudTimeoutMs = 13000;
// Wait before the image-type key; only the `SetImageType` step uses it.
constexpr uint32_t kImageTypeDelayMs = 10;
// Passed to `kermit_start` in seconds.
constexpr uint8_t kKermitTimeoutSeconds = 2;
// What stays of unmatched text after a step: more than the longest prompt, so a prompt
// split across chunks is still found, but a chattering peer cannot grow it without limit.
constexpr size_t kRxTailKept = 64;

// 'U' is 0x55, the frame the 0x55 auto-baud mode measures. It is sent first at 115200 and again at
// the new rate.
constexpr char kLeader = 'U';
// The last row of the rate list; waiting for it makes sure the whole menu has arrived before the
// rate key is sent.
constexpr const char* kRateListEnd = "5 115200\r\n";
constexpr const char* kRateUpdated = "Baud Rate was updated successfully!";
constexpr const char* kInstallSuccess = "Upgradation Successful";
constexpr const char* kInstallFailed = "Upgradation Failed";

// The states that wait for one prompt and answer it with one key.
struct PromptStep {
    Si917BootloaderState state;
    // The radio variant of the prompt and key is used when `is_stack_image` is set, and the app
    // variant otherwise.
    const char* prompt_radio;
    const char* prompt_app;
    char key_radio;
    char key_app;
    const char* log_format; // takes the key
    // Entered right after the key has been sent.
    Si917BootloaderState next;
    uint32_t delay_ms; // before the key
};

// Searched first by `sl_updater_handle_rx`. For example, in `SetImageSlot` with a radio image, it
// waits for "Enter Wireless Image No(0-f)", sends '0' and moves to `KermitInit`; states not listed
// here go to the switch.
constexpr PromptStep kPromptSteps[] = {
    {Si917BootloaderStateInit, "Enter 'U'", "Enter 'U'", kLeader, kLeader, "Leader sent: %c", Si917BootloaderStateBoot,
     0},
    {Si917BootloaderStateBoot, "Change UART Baud Rate\r\n", "Change UART Baud Rate\r\n", 'b', 'b',
     "UART Baud Rate change request sent: %c", Si917BootloaderStateChangeBaudRate, 0},
    {Si917BootloaderStateSetImageType, "Enter Next Command", "Enter Next Command", 'B', '4', "Image type set to: %c",
     Si917BootloaderStateSetImageSlot, kImageTypeDelayMs},
    {Si917BootloaderStateSetImageSlot, "Enter Wireless Image No(0-f)", "Enter M4 Image No(1-f)", '0', '1',
     "Image slot set to: %c", Si917BootloaderStateKermitInit, 0},
};

// The text the bootloader shows when it is ready for the image; it differs between the radio image
// and the application image.
const char* kermit_prompt(const SlUpdater* instance) {
    return instance->is_stack_image ? "Send NWP firmware(*.rps) " : "Send MCU firmware(*.rps)";
}

// The install timeout in milliseconds; at most 255 s, or 255000. It also marks the mode: the idle
// timer running at exactly this interval means the install wait has begun.
uint32_t install_timeout_ms(const SlUpdater* instance) {
    return instance->install_timeout_seconds * 1000u;
}

// Without a callback, progress is simply not reported.
void report(SlUpdater* instance, SlUpdaterProgressPhase phase, uint8_t percentage) {
    if(instance->progress_callback) instance->progress_callback(phase, percentage, instance->progress_callback_context);
}

// Waits as long as needed for the port to take the byte.
void send_byte(SlUpdater* instance, char key) {
    const auto byte = static_cast<uint8_t>(key);
    vesk_hal_serial_tx(instance->serial_handle, &byte, 1, VeskWaitForever);
}

// Makes `vesk_event_loop_run` in `sl_updater_run` return; the outcome is then read from
// `bootloader_state`.
void sl_updater_stop(SlUpdater* instance) {
    VESK_LOG_I(TAG, "Stopping event loop, state: %d", instance->bootloader_state);
    vesk_event_loop_stop(instance->event_loop);
}

// A view of `rx_string`'s text without a copy.
std::string_view received(const SlUpdater* instance) {
    return {vesk_string_get_cstr(instance->rx_string), vesk_string_size(instance->rx_string)};
}

// A prompt found anywhere in the text received so far empties it, trailing text included.
bool sl_updater_check_rx_for(SlUpdater* instance, const char* text) {
    if(received(instance).find(text) == std::string_view::npos) return false;
    // Emptying the text means the next state only sees what arrives after this prompt.
    vesk_string_left(instance->rx_string, 0);
    return true;
}

// Success is tested first, so if both reports were present, success would win. Either report stops
// the loop; false means neither report has arrived yet.
bool check_install_result(SlUpdater* instance) {
    if(sl_updater_check_rx_for(instance, kInstallSuccess)) {
        VESK_LOG_W(TAG, "Install success");
        instance->bootloader_state = Si917BootloaderStateInstallSuccess;
    } else if(sl_updater_check_rx_for(instance, kInstallFailed)) {
        VESK_LOG_E(TAG, "Install failed");
        instance->bootloader_state = Si917BootloaderStateInstallFail;
    } else {
        return false;
    }
    sl_updater_stop(instance);
    return true;
}

void handle_prompt_step(SlUpdater* instance, const PromptStep& step) {
    // Until its prompt arrives, the step does nothing and the text keeps growing, up to the kept
    // tail.
    if(!sl_updater_check_rx_for(instance, instance->is_stack_image ? step.prompt_radio : step.prompt_app)) return;
    // Sleeps on the loop's own thread, so nothing is received into the text during the delay.
    if(step.delay_ms) vesk_delay_ms(step.delay_ms);
    const char key = instance->is_stack_image ? step.key_radio : step.key_app;
    send_byte(instance, key);
    vesk_log_print_format(VeskLogLevelInfo, TAG, step.log_format, key);
    instance->bootloader_state = step.next;
}

// The key of the throttle's row, then the own port at that rate, a leader at the new rate and
// the rate measured from the bootloader's answer. A failed measurement is only logged: the
// rate from the table stays.
void handle_change_baud_rate(SlUpdater* instance) {
    if(!sl_updater_check_rx_for(instance, kRateListEnd)) return;
    const SlUpdaterBaudeRate& row = sl_updater_baudrate[instance->baud_throttle];
    // The key goes out at the old rate, before the own port switches.
    send_byte(instance, row.choice[0]);
    VESK_LOG_I(TAG, "UART Baud Rate speed request sent: %s", row.choice);
    // From here on, the own port runs at the table's rate.
    vesk_hal_serial_set_baud_rate(instance->serial_handle, row.baudrate);
    VESK_LOG_I(TAG, "Reference baud set %ld",
               static_cast<long>(vesk_hal_serial_get_baud_rate(instance->serial_handle)));
    send_byte(instance, kLeader);
    // The bootloader answers the leader at its new rate; the port measures that answer to match
    // the peer's actual rate.
    if(vesk_hal_serial_set_auto_baud_rate(instance->serial_handle, VeskHalSerialAutoBaudRateMode0x55Frame,
                                          kAutoBaudTimeoutMs)) {
        VESK_LOG_I(TAG, "Baud rate auto set %ld",
                   static_cast<long>(vesk_hal_serial_get_baud_rate(instance->serial_handle)));
    } else {
        VESK_LOG_E(TAG, "Baud rate auto set failed");
    }
    // Moves on whether or not the measurement worked.
    instance->bootloader_state = Si917BootloaderStateChangeBaudRateNewLeader;
}

// Sends another leader on every received chunk until the confirmation arrives. The rate it logs is
// the table's, not the measured one.
void handle_new_leader(SlUpdater* instance) {
    send_byte(instance, kLeader);
    VESK_LOG_I(TAG, "New Leader sent: %c", kLeader);
    if(!sl_updater_check_rx_for(instance, kRateUpdated)) return;
    VESK_LOG_I(TAG, "BL baud rate set to %ld",
               static_cast<long>(sl_updater_baudrate[instance->baud_throttle].baudrate));
    instance->bootloader_state = Si917BootloaderStateSetImageType;
}

void handle_kermit_init(SlUpdater* instance) {
    if(!sl_updater_check_rx_for(instance, kermit_prompt(instance))) return;
    VESK_LOG_W(TAG, "Kermit init");
    // Set before the sender starts, so that replies to its first packet are routed to
    // `handle_kermit_send`.
    instance->bootloader_state = Si917BootloaderStateKermitSend;
    if(!kermit_start(instance->kermit, kKermitTimeoutSeconds)) {
        VESK_LOG_E(TAG, "Kermit error");
        // The state stays `KermitSend`, so `sl_updater_run` returns false.
        sl_updater_stop(instance);
    }
}

// The replies go to the sender byte by byte up to the final acknowledgement; what follows it
// stays, so an install report in the same chunk is seen at once.
void handle_kermit_send(SlUpdater* instance) {
    const std::string_view text = received(instance);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    size_t used = 0;
    // Feeding stops at the byte that ends the transfer; any later bytes belong to the bootloader's
    // text.
    while(used < text.size() && kermit_is_active(instance->kermit)) {
        if(!kermit_feed_serial_data(instance->kermit, bytes + used, 1)) {
            VESK_LOG_E(TAG, "Kermit error");
            sl_updater_stop(instance);
            return;
        }
        used++;
    }
    // Drops the `used` bytes the sender consumed and keeps the rest.
    vesk_string_right(instance->rx_string, used);
    // While still active, the sender waits for the next chunk.
    if(kermit_is_active(instance->kermit)) return;
    VESK_LOG_I(TAG, "Kermit upload complete");
    instance->bootloader_state = Si917BootloaderStateWaitInstall;
    // The install phase starts at 0%.
    report(instance, SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, 0);
    check_install_result(instance);
}

// Prompt-and-key states are served from the table. `ChangeBaudRateSuccess` and any other unlisted
// state fall to `default` and stop the attempt.
void sl_updater_handle_rx(SlUpdater* instance) {
    for(const PromptStep& step : kPromptSteps) {
        if(step.state == instance->bootloader_state) {
            handle_prompt_step(instance, step);
            return;
        }
    }
    switch(instance->bootloader_state) {
    case Si917BootloaderStateChangeBaudRate:
        handle_change_baud_rate(instance);
        break;
    case Si917BootloaderStateChangeBaudRateNewLeader:
        handle_new_leader(instance);
        break;
    case Si917BootloaderStateKermitInit:
        handle_kermit_init(instance);
        break;
    case Si917BootloaderStateKermitSend:
        handle_kermit_send(instance);
        break;
    case Si917BootloaderStateWaitInstall:
        check_install_result(instance);
        break;
    case Si917BootloaderStateInstallSuccess:
    case Si917BootloaderStateInstallFail:
        // Bytes arriving after the result only stop the loop again.
        sl_updater_stop(instance);
        break;
    default:
        VESK_LOG_E(TAG, "Invalid state: %d", instance->bootloader_state);
        sl_updater_stop(instance);
        break;
    }
}

// Interrupt context: every waiting byte goes to the stream buffer without waiting; what does
// not fit is dropped and counted (the watchdog or Kermit's own checks catch a real loss).
void sl_updater_serial_rx_callback(VeskHalSerialHandle* handle, VeskHalSerialRxEvent events, void* context) {
    auto* instance = static_cast<SlUpdater*>(context);
    if(!(events & VeskHalSerialRxEventData)) return;
    // Batches of 16 keep stream-buffer calls few while the FIFO drains.
    uint8_t chunk[16];
    size_t count = 0;
    auto flush = [&] {
        // Timeout 0: an interrupt must not block. `sent` may be short when the buffer is full.
        const size_t sent = vesk_stream_buffer_send(instance->rx_buffer, chunk, count, 0);
        // For example, 16 bytes offered and 10 taken adds 6 to the drop count.
        instance->rx_dropped = instance->rx_dropped + static_cast<uint32_t>(count - sent);
        count = 0;
    };
    while(vesk_hal_serial_rx_available(handle)) {
        chunk[count++] = vesk_hal_serial_rx(handle);
        if(count == sizeof(chunk)) flush();
    }
    if(count) flush();
}

void sl_updater_rx_buffer_callback(VeskStreamBuffer* buffer, void* context) {
    auto* instance = static_cast<SlUpdater*>(context);
    // Any data counts as life. During the install wait this also restarts the install timeout.
    vesk_event_loop_timer_restart(instance->idle_timer);
    uint8_t chunk[64];
    size_t count;
    // Drains everything waiting, in 64-byte pieces, before a single dialogue step runs.
    while((count = vesk_stream_buffer_receive(buffer, chunk, sizeof(chunk), 0)) > 0) {
        for(size_t i = 0; i < count; i++) vesk_string_push_back(instance->rx_string, static_cast<char>(chunk[i]));
    }
    sl_updater_handle_rx(instance);
    const size_t size = vesk_string_size(instance->rx_string);
    // For example, 100 characters left unmatched are cut to the last 64, so a prompt split across
    // chunks can still be found.
    if(size > kRxTailKept) vesk_string_right(instance->rx_string, size - kRxTailKept);
}

// On the first silence in `WaitInstall`, the timer is rearmed at the install timeout instead of
// stopping. If it fires again at that interval, the attempt ends with `WaitInstall` as its state,
// and the run returns false.
void sl_update_idle_timer_callback(void* context) {
    auto* instance = static_cast<SlUpdater*>(context);
    // The install wait begins once the bootloader has been silent for the idle time.
    if(instance->bootloader_state == Si917BootloaderStateWaitInstall &&
       vesk_event_loop_timer_get_interval(instance->idle_timer) != install_timeout_ms(instance)) {
        vesk_event_loop_timer_start(instance->idle_timer, install_timeout_ms(instance));
        VESK_LOG_I(TAG, "Setting install timeout to %d seconds", instance->install_timeout_seconds);
        return;
    }
    VESK_LOG_W(TAG, "Watchdog expired");
    sl_updater_stop(instance);
}

// Reports only while the install timeout runs. The `interval == 0` test keeps the division below
// from dividing by zero.
void sl_updater_tick(void* context) {
    auto* instance = static_cast<SlUpdater*>(context);
    const uint32_t interval = vesk_event_loop_timer_get_interval(instance->idle_timer);
    if(instance->bootloader_state != Si917BootloaderStateWaitInstall || interval != install_timeout_ms(instance) ||
       interval == 0) {
        return;
    }
    const uint32_t remaining = vesk_event_loop_timer_get_remaining_time(instance->idle_timer);
    // For example, an interval of 30000 with 12000 remaining gives 18000 elapsed and 60%. A
    // remaining time not below the interval counts as 0.
    const uint32_t elapsed = remaining < interval ? interval - remaining : 0;
    report(instance, SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, static_cast<uint8_t>(elapsed * 100u / interval));
}

// Kermit's source: a count above 0 is data, 0 is the end of the file, and -1 is an error.
int32_t kermit_src_file_read(void* context, uint8_t* buffer, size_t length) {
    auto* instance = static_cast<SlUpdater*>(context);
    const size_t count = storage_file_read(instance->firmware_file, buffer, length);
    // A failed read must not pass for the end of the file.
    if(storage_file_get_error(instance->firmware_file) != FSE_OK) return -1;
    if(count > 0) {
        const uint64_t position = storage_file_tell(instance->firmware_file);
        const uint64_t size = storage_file_size(instance->firmware_file);
        // The +1 avoids dividing by zero for an empty file and keeps the value under 100. For
        // example, 500 of 1000 bytes gives 50000 / 1001 = 49%.
        report(instance, SL_UPDATER_PROGRESS_PHASE_UPLOADING, static_cast<uint8_t>(position * 100u / (size + 1u)));
    }
    return static_cast<int32_t>(count);
}

// The count the port really took: anything short fails the transfer.
int32_t kermit_comms_send(void* context, const uint8_t* buffer, size_t length) {
    auto* instance = static_cast<SlUpdater*>(context);
    VESK_LOG_T(TAG, "Sending %d bytes", static_cast<int>(length));
    // Waits as long as the port needs.
    return static_cast<int32_t>(vesk_hal_serial_tx(instance->serial_handle, buffer, length, VeskWaitForever));
}

// Both functions get the updater as the context given to `kermit_alloc`.
const kermit_io_t kSlUpdaterKermitIo = {kermit_src_file_read, kermit_comms_send};

// A new attempt starts from nothing: bytes and text left from an earlier one are dropped.
void clear_receive_side(SlUpdater* instance) {
    uint8_t chunk[64];
    // Reads until empty and discards the bytes.
    while(vesk_stream_buffer_receive(instance->rx_buffer, chunk, sizeof(chunk), 0) > 0) {}
    vesk_string_left(instance->rx_string, 0);
    instance->rx_dropped = 0;
}

} // namespace

extern "C" {

// The idle timer is allocated periodic but stays stopped until a run. The stream-buffer
// subscription and the tick are set once for the updater's lifetime.
SlUpdater* sl_updater_alloc(void) {
    VESK_LOG_I(TAG, "Starting");
    auto* instance = static_cast<SlUpdater*>(malloc(sizeof(SlUpdater)));
    instance->event_loop = vesk_event_loop_alloc();
    instance->rx_buffer = vesk_stream_buffer_alloc(kRxBufferSize, 1);
    instance->rx_string = vesk_string_alloc();
    instance->bootloader_version = vesk_string_alloc();
    instance->serial_handle = nullptr;
    instance->kermit = kermit_alloc(&kSlUpdaterKermitIo, instance);
    instance->storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    instance->firmware_file = storage_file_alloc(instance->storage);
    instance->install_timeout_seconds = 1;
    instance->is_stack_image = false;
    instance->baud_throttle = 0;
    instance->bootloader_state = Si917BootloaderStateInit;
    instance->bootloader_mode = Si917BootloaderModeDefault;
    instance->progress_callback = nullptr;
    instance->progress_callback_context = nullptr;
    instance->rx_dropped = 0;
    instance->idle_timer = vesk_event_loop_timer_alloc(instance->event_loop, sl_update_idle_timer_callback,
                                                       VeskEventLoopTimerTypePeriodic, instance);
    vesk_event_loop_subscribe_stream_buffer(instance->event_loop, instance->rx_buffer, VeskEventLoopEventIn,
                                            sl_updater_rx_buffer_callback, instance);
    vesk_event_loop_tick_set(instance->event_loop, kTickMs, sl_updater_tick, instance);
    return instance;
}

// Must not be called during an attempt (the port must be released). The tick and the subscription
// are removed before the buffer and the loop are freed.
void sl_updater_free(SlUpdater* instance) {
    vesk_check(instance);
    vesk_check(instance->serial_handle == nullptr);
    vesk_event_loop_tick_set(instance->event_loop, 0, nullptr, nullptr);
    vesk_event_loop_unsubscribe(instance->event_loop, instance->rx_buffer);
    vesk_event_loop_timer_free(instance->idle_timer);
    storage_file_free(instance->firmware_file);
    vesk_record_close(RECORD_STORAGE);
    kermit_free(instance->kermit);
    vesk_string_free(instance->bootloader_version);
    vesk_string_free(instance->rx_string);
    vesk_stream_buffer_free(instance->rx_buffer);
    vesk_event_loop_free(instance->event_loop);
    free(instance);
    VESK_LOG_I(TAG, "Stopped");
}

// Replaces any earlier callback; a null callback turns reporting off.
void sl_updater_set_progress_callback(SlUpdater* instance, SlUpdaterProgressCallback callback, void* context) {
    vesk_check(instance);
    instance->progress_callback = callback;
    instance->progress_callback_context = context;
}

bool sl_updater_run(SlUpdater* instance, const char* firmware_path, bool is_stack_image,
                    uint8_t install_timeout_seconds, uint8_t baud_throttle) {
    vesk_check(instance);
    vesk_check(firmware_path);
    vesk_check(instance->serial_handle == nullptr);
    // Only rows that exist.
    vesk_check(baud_throttle < SL_UPDATER_BAUDRATE_COUNT);

    instance->is_stack_image = is_stack_image;
    instance->install_timeout_seconds = install_timeout_seconds;
    // Opened before the port is taken, so a missing image leaves the Si917 untouched.
    if(!storage_file_open(instance->firmware_file, firmware_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VESK_LOG_E(TAG, "Failed to open firmware file");
        return false;
    }

    kermit_reset_state(instance->kermit);
    // Starting with the idle period also undoes an install timeout left by an earlier attempt.
    vesk_event_loop_timer_start(instance->idle_timer, kIdleTimeoutMs);
    instance->bootloader_state = Si917BootloaderStateInit;
    instance->baud_throttle = baud_throttle;
    // Cleared before receiving starts, so no old bytes can match a prompt.
    clear_receive_side(instance);

    instance->serial_handle = vesk_hal_serial_control_acquire(VeskHalSerialIdUsart2);
    if(instance->serial_handle == nullptr) {
        VESK_LOG_E(TAG, "Si917 port is busy");
        // The file is closed so the next attempt can open it again.
        storage_file_close(instance->firmware_file);
        return false;
    }
    vesk_hal_serial_init(instance->serial_handle, kInitialBaudRate);
    vesk_hal_serial_set_callback(instance->serial_handle, nullptr, sl_updater_serial_rx_callback, instance);
    vesk_hal_serial_async_rx_start(instance->serial_handle, false);

    // The Si917 enters its bootloader for the attempt; the `false` call after the loop restarts it
    // normally.
    vesk_hal_power_reset_917(true);
    send_byte(instance, '\0');

    // Blocks until `sl_updater_stop`, called by the dialogue or by the watchdog.
    vesk_event_loop_run(instance->event_loop);
    // Only the bootloader's success report counts.
    const bool success = instance->bootloader_state == Si917BootloaderStateInstallSuccess;

    vesk_hal_power_reset_917(false);
    vesk_hal_serial_async_rx_stop(instance->serial_handle);
    // The callback is cleared before the release, so the interrupt no longer reaches this
    // instance.
    vesk_hal_serial_set_callback(instance->serial_handle, nullptr, nullptr, nullptr);
    vesk_hal_serial_control_release(instance->serial_handle);
    instance->serial_handle = nullptr;
    if(instance->rx_dropped) {
        VESK_LOG_W(TAG, "Dropped %lu received bytes", static_cast<unsigned long>(instance->rx_dropped));
    }
    storage_file_close(instance->firmware_file);
    return success;
}

} // extern "C"
