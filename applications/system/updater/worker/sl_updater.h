#pragma once
// The Si917's UART bootloader driven as a text menu: restart the coprocessor into its
// bootloader, answer the menu, raise the line speed, pick the image type and slot, send the
// image with Kermit and wait for the bootloader's install report. One call of
// `sl_updater_run` is one attempt; it blocks the calling thread, which must be the one that
// allocated the updater (the dialogue runs in its own event loop).

#include <stdbool.h>
#include <stdint.h>

#include <kermit/kermit.h>
#include <storage.h>
#include <vesk/core/vesk_event_loop.h>
#include <vesk/core/vesk_event_loop_timer.h>
#include <vesk/core/vesk_stream_buffer.h>
#include <vesk/core/vesk_string.h>
#include <vesk_hal_serial.h>

#ifdef __cplusplus
extern "C" {
#endif

// A row of the bootloader's rate menu: the key that selects it and its rate.
typedef struct {
    const char* choice; // one key
    uint32_t baudrate;
} SlUpdaterBaudeRate;

// Indexed by the baud throttle: 921600, 460800, 230400, 115200, 38400, 9600.
#define SL_UPDATER_BAUDRATE_COUNT 6u
extern const SlUpdaterBaudeRate sl_updater_baudrate[SL_UPDATER_BAUDRATE_COUNT];

typedef enum {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4, // never entered
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderState;

typedef enum {
    Si917BootloaderModeDefault = 0,
} Si917BootloaderMode;

typedef enum {
    SL_UPDATER_PROGRESS_PHASE_UPLOADING = 0,
    SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL = 1,
} SlUpdaterProgressPhase;

typedef void (*SlUpdaterProgressCallback)(SlUpdaterProgressPhase phase, uint8_t percentage, void* context);

typedef struct {
    VeskEventLoop* event_loop;
    VeskStreamBuffer* rx_buffer; // from the receive interrupt to the event loop
    VeskString* rx_string;       // text received since the last match (a bounded tail of it)
    VeskString* bootloader_version;
    VeskHalSerialHandle* serial_handle; // the Si917 port while an attempt runs
    VeskEventLoopTimer* idle_timer;     // idle watchdog, then the install timeout
    uint8_t install_timeout_seconds;
    bool is_stack_image; // the radio (network processor) image, else the application image
    uint8_t baud_throttle;
    Si917BootloaderState bootloader_state;
    Si917BootloaderMode bootloader_mode;
    Storage* storage;
    File* firmware_file;
    kermit_t* kermit;
    SlUpdaterProgressCallback progress_callback;
    void* progress_callback_context;
    // Received bytes the stream buffer had no room for, this attempt (written by the interrupt).
    volatile uint32_t rx_dropped;
} SlUpdater;

SlUpdater* sl_updater_alloc(void);
void sl_updater_free(SlUpdater* instance);

// The callback may be absent; it runs on the updater's thread.
void sl_updater_set_progress_callback(SlUpdater* instance, SlUpdaterProgressCallback callback, void* context);

// One complete attempt with the image at `firmware_path`; true once the bootloader reported
// the image installed. The Si917 is restarted normally before it returns, either way.
bool sl_updater_run(SlUpdater* instance, const char* firmware_path, bool is_stack_image,
                    uint8_t install_timeout_seconds, uint8_t baud_throttle);

#ifdef __cplusplus
}
#endif
