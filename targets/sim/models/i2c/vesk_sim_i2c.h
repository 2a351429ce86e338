// The simulated I2C bus (I2C1), for tests and for models of the devices on it: every event
// on the wire (start, repeated start, address, data bytes with their acknowledge, stop) and
// every byte count the driver programmed, and a table of device models attached to the
// bus. The peripheral reaches the bus only through SCL (PB8) and SDA (PB9) in alternate
// function 4; without them nobody hears it and its address goes unacknowledged.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VeskSimI2c1,
    VeskSimI2cCount,
} VeskSimI2cBus;

// A device model. Its callbacks run on the host side inside the model (they must not call
// image code); a callback left none takes the default shown.
typedef struct {
    const char* name;
    uint8_t address; // the 7-bit address it answers to
    void* context;
    // A start or repeated start with its address and direction: true to acknowledge
    // (default: acknowledge).
    bool (*start)(void* context, bool read);
    // A byte the master wrote: true to acknowledge it (default: acknowledge).
    bool (*write)(void* context, uint8_t byte);
    // The next byte the master reads (default: 0xFF).
    uint8_t (*read)(void* context);
    // A stop condition on the bus (default: nothing).
    void (*stop)(void* context);
} VeskSimI2cDevice;

// The device stays on the bus for the world (across resets). The table is copied; the
// context must outlive the world.
void vesk_sim_i2c_attach(VeskSimI2cBus bus, const VeskSimI2cDevice* device);
void vesk_sim_i2c_detach_all(VeskSimI2cBus bus);

typedef enum {
    VeskSimI2cEventStart,
    VeskSimI2cEventRestart,
    VeskSimI2cEventAddress, // byte: the 8-bit form with the direction bit; ack: a device answered
    VeskSimI2cEventWrite,   // byte: written by the master; ack: by the device
    VeskSimI2cEventRead,    // byte: from the device; ack: by the master (none on the last before a stop)
    VeskSimI2cEventStop,
    VeskSimI2cEventCount, // count: the bytes the driver programmed; reload: more follow after them
} VeskSimI2cEventKind;

typedef struct {
    VeskSimI2cEventKind kind;
    uint8_t byte;
    bool ack;
    uint8_t count;
    bool reload;
    uint64_t time_ns;
} VeskSimI2cEvent;

// The events of a bus since the world started or the last clear (the newest 2^20).
size_t vesk_sim_i2c_wire(VeskSimI2cBus bus, VeskSimI2cEvent* out, size_t max);
void vesk_sim_i2c_clear_wire(VeskSimI2cBus bus);

// Something outside holds SCL low (a device stretching the clock for good): while held the
// bus is busy and nothing on it moves. Kept across resets.
void vesk_sim_i2c_hold_clock(VeskSimI2cBus bus, bool held);

#ifdef __cplusplus
}
#endif
