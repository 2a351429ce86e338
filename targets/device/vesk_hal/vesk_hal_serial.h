#pragma once
// Serial ports (the USART/UART blocks) and the control that decides who owns each port.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VeskHalSerialIdUsart1 = 0,
    VeskHalSerialIdUsart2 = 1,
    VeskHalSerialIdUsart3 = 2,
    VeskHalSerialIdUart4 = 3,
    VeskHalSerialIdUart5 = 4,
    VeskHalSerialIdUsart6 = 5,
    VeskHalSerialIdMax = 6, // also: no port
} VeskHalSerialId;

typedef struct {
    VeskHalSerialId id;
    bool in_use;
} VeskHalSerialHandle;

typedef enum {
    VeskHalSerialRxEventData = 1,
    VeskHalSerialRxEventIdle = 2,
    VeskHalSerialRxEventFrameError = 4,
    VeskHalSerialRxEventNoiseError = 8,
    VeskHalSerialRxEventParityError = 16,
    VeskHalSerialRxEventOverrunError = 32,
} VeskHalSerialRxEvent;

typedef enum {
    VeskHalSerialTxEventComplete = 1,
} VeskHalSerialTxEvent;

// Both callbacks run in interrupt context: move bytes, never block.
typedef void (*VeskHalSerialRxCallback)(VeskHalSerialHandle* handle, VeskHalSerialRxEvent events, void* context);
typedef void (*VeskHalSerialTxCallback)(VeskHalSerialHandle* handle, VeskHalSerialTxEvent event, void* context);

typedef enum {
    VeskHalSerialConfigDataBits7 = 0,
    VeskHalSerialConfigDataBits8 = 1,
    VeskHalSerialConfigDataBits9 = 2,
} VeskHalSerialConfigDataBits;

typedef enum {
    VeskHalSerialConfigParityNone = 0,
    VeskHalSerialConfigParityEven = 1,
    VeskHalSerialConfigParityOdd = 2,
} VeskHalSerialConfigParity;

typedef enum {
    VeskHalSerialConfigStopBits_0_5 = 0,
    VeskHalSerialConfigStopBits_1 = 1,
    VeskHalSerialConfigStopBits_1_5 = 2,
    VeskHalSerialConfigStopBits_2 = 3,
} VeskHalSerialConfigStopBits;

typedef enum {
    VeskHalSerialDirectionNone = 0,
    VeskHalSerialDirectionTx = 1,
    VeskHalSerialDirectionRx = 2,
    VeskHalSerialDirectionTxRx = 3,
} VeskHalSerialDirection;

typedef enum {
    VeskHalSerialHwFlowControlNone = 0,
    VeskHalSerialHwFlowControlRts = 1,
    VeskHalSerialHwFlowControlCts = 2,
    VeskHalSerialHwFlowControlRtsCts = 3,
} VeskHalSerialHwFlowControl;

// The peripheral's four ways of measuring a peer's rate from its first frame.
typedef enum {
    VeskHalSerialAutoBaudRateModeStartBit = 0,
    VeskHalSerialAutoBaudRateModeFallingEdge = 1,
    VeskHalSerialAutoBaudRateMode0x7FFrame = 2,
    VeskHalSerialAutoBaudRateMode0x55Frame = 3,
} VeskHalSerialAutoBaudRateMode;

// ---- port driver ----
void vesk_hal_serial_init(VeskHalSerialHandle* handle, uint32_t baud_rate);
// Leaves a port that is not initialised alone.
void vesk_hal_serial_deinit(VeskHalSerialHandle* handle);
void vesk_hal_serial_set_baud_rate(VeskHalSerialHandle* handle, uint32_t baud_rate);
uint32_t vesk_hal_serial_get_baud_rate(VeskHalSerialHandle* handle);
bool vesk_hal_serial_is_baud_rate_supported(VeskHalSerialHandle* handle, uint32_t baud_rate);
// Waits (yielding) up to `timeout` ms for the measurement; false only when the peripheral
// reports a detection error. Read the rate back to see what was detected.
bool vesk_hal_serial_set_auto_baud_rate(VeskHalSerialHandle* handle, VeskHalSerialAutoBaudRateMode mode,
                                        uint32_t timeout);
void vesk_hal_serial_set_hw_flow_control(VeskHalSerialHandle* handle, VeskHalSerialHwFlowControl flow_control);
void vesk_hal_serial_set_callback(VeskHalSerialHandle* handle, VeskHalSerialTxCallback tx_callback,
                                  VeskHalSerialRxCallback rx_callback, void* context);
void vesk_hal_serial_async_rx_start(VeskHalSerialHandle* handle, bool report_errors);
void vesk_hal_serial_async_rx_stop(VeskHalSerialHandle* handle);
// For the receive callback: drain the receive FIFO with these two.
bool vesk_hal_serial_rx_available(VeskHalSerialHandle* handle);
uint8_t vesk_hal_serial_rx(VeskHalSerialHandle* handle);
// Sends the bytes one at a time as the transmit FIFO has room; `timeout` in milliseconds for
// the whole call (VeskWaitForever: no limit). Returns the count written; does not wait for
// the last byte to leave the wire.
size_t vesk_hal_serial_tx(VeskHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size, uint32_t timeout);
void vesk_hal_serial_clear(VeskHalSerialHandle* handle, VeskHalSerialDirection direction);
void vesk_hal_serial_set_config(VeskHalSerialHandle* handle, VeskHalSerialConfigDataBits data_bits,
                                VeskHalSerialConfigParity parity, VeskHalSerialConfigStopBits stop_bits);
void vesk_hal_serial_set_transfer_direction(VeskHalSerialHandle* handle, VeskHalSerialDirection direction);
void vesk_hal_serial_suspend(VeskHalSerialHandle* handle);
void vesk_hal_serial_resume(VeskHalSerialHandle* handle);
// The ports' interrupt handler: registered for the port's interrupt while reception runs.
void vesk_hal_serial_irq_handler(uint32_t id);

// ---- port control: every call waits until the control thread has handled it ----
// Creates the control thread; from the early bring-up.
void vesk_hal_serial_control_init(void);
// The port's handle, or nothing while someone holds it. Does not initialise the port.
VeskHalSerialHandle* vesk_hal_serial_control_acquire(VeskHalSerialId serial_id);
// De-initialises the port; the log comes back to it when it is the log's port.
void vesk_hal_serial_control_release(VeskHalSerialHandle* handle);
bool vesk_hal_serial_control_is_busy(VeskHalSerialId serial_id);
// Routes the log to the port at the given rate (VeskHalSerialIdMax: nowhere). Does nothing
// before the control exists.
void vesk_hal_serial_control_set_logging_config(VeskHalSerialId serial_id, uint32_t baud_rate);

#ifdef __cplusplus
}
#endif
