#pragma once
// I2C buses. A bus object owns a peripheral and a mutex; a handle stands for one device's
// use of it; a user acquires the handle around a group of transfers, which excludes every
// other handle of the bus until the release. Transfers are polled against a deadline of
// `timeout` milliseconds; their results are true on success. Addresses are in the 8-bit
// form (the 7-bit address shifted left by one). Misuse (a handle that does not hold its
// bus, no data, a zero time-out where one is required) crashes.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VeskHalI2cBus VeskHalI2cBus;
typedef struct VeskHalI2cBusHandle VeskHalI2cBusHandle;

typedef enum {
    VeskHalI2cBusEventInit,
    VeskHalI2cBusEventDeinit,
    VeskHalI2cBusEventLock,
    VeskHalI2cBusEventUnlock,
    VeskHalI2cBusEventActivate,
    VeskHalI2cBusEventDeactivate,
} VeskHalI2cBusEvent;

typedef void (*VeskHalI2cBusEventCallback)(VeskHalI2cBus* bus, VeskHalI2cBusEvent event);

struct VeskHalI2cBus {
    uint32_t i2c; // the peripheral's base address
    VeskHalI2cBusHandle* current_handle;
    VeskHalI2cBusEventCallback callback;
};

typedef enum {
    VeskHalI2cBusHandleEventActivate,
    VeskHalI2cBusHandleEventDeactivate,
} VeskHalI2cBusHandleEvent;

typedef void (*VeskHalI2cBusHandleEventCallback)(VeskHalI2cBusHandle* handle, VeskHalI2cBusHandleEvent event);

struct VeskHalI2cBusHandle {
    VeskHalI2cBus* bus;
    VeskHalI2cBusHandleEventCallback callback;
};

// How a transfer starts: a start condition (waiting for a free bus first), a repeated
// start, or none (it continues a paused one).
typedef enum {
    VeskHalI2cBeginStart = 0,
    VeskHalI2cBeginRestart = 1,
    VeskHalI2cBeginResume = 2,
} VeskHalI2cBegin;

// How it ends: a stop condition, holding the bus for a repeated start, or pausing (reload)
// so the next transfer goes on with Resume.
typedef enum {
    VeskHalI2cEndStop = 0,
    VeskHalI2cEndAwaitRestart = 1,
    VeskHalI2cEndPause = 2,
} VeskHalI2cEnd;

// Locks the bus (waiting for the handle that holds it), switches its clock on, then
// activates the handle (pins and peripheral set up).
void vesk_hal_i2c_acquire(VeskHalI2cBusHandle* handle);
// The handle must hold its bus: peripheral and pins released, clock off, bus unlocked.
void vesk_hal_i2c_release(VeskHalI2cBusHandle* handle);

// A write with start and stop; a zero time-out crashes.
bool vesk_hal_i2c_tx(VeskHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size, uint32_t timeout);
// One part of a transfer: moved in chunks of at most 255 bytes. Ends early, false, at the
// deadline or when the bus stops before the last byte (the device did not acknowledge).
bool vesk_hal_i2c_tx_ext(VeskHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data, size_t size,
                         VeskHalI2cBegin begin, VeskHalI2cEnd end, uint32_t timeout);
bool vesk_hal_i2c_rx_ext(VeskHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data, size_t size,
                         VeskHalI2cBegin begin, VeskHalI2cEnd end, uint32_t timeout);
// A write with start and stop, then, when it succeeded, a read with start and stop.
bool vesk_hal_i2c_trx(VeskHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                      uint8_t* rx_data, size_t rx_size, uint32_t timeout);

// Register access of the common form: the register address written, then (after a repeated
// start) the bytes read; or the register address and the bytes written in one transfer.
bool vesk_hal_i2c_read_reg_8(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data,
                             uint32_t timeout);
bool vesk_hal_i2c_read_mem(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t mem_addr, uint8_t* data, size_t len,
                           uint32_t timeout);
bool vesk_hal_i2c_write_reg_8(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t data,
                              uint32_t timeout);
// The high byte first.
bool vesk_hal_i2c_write_reg_16(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t data,
                               uint32_t timeout);

#ifdef __cplusplus
}
#endif
