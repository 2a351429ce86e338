#pragma once
// Serial ports: the log port's transmit path.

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
    VeskHalSerialIdMax = 6,
} VeskHalSerialId;

typedef struct {
    VeskHalSerialId id;
    bool in_use;
} VeskHalSerialHandle;

void vesk_hal_serial_init(VeskHalSerialHandle* handle, uint32_t baud_rate);
void vesk_hal_serial_deinit(VeskHalSerialHandle* handle);
// Sends the bytes one at a time as the transmit FIFO has room; `timeout` in milliseconds.
size_t vesk_hal_serial_tx(VeskHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size, uint32_t timeout);

// Routes the log to the port at the given rate.
void vesk_hal_serial_control_set_logging_config(VeskHalSerialId serial_id, uint32_t baud_rate);

#ifdef __cplusplus
}
#endif
