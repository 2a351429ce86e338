#pragma once
// SPI buses. A bus object owns a peripheral and a mutex; a handle carries the settings and
// pins of one device on it; a user acquires the handle around a group of transfers, which
// excludes every other handle of the bus until the release. Misuse (no handle, a handle
// that does not hold its bus, an empty buffer) crashes.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <vesk_hal_gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VeskHalSpiBus VeskHalSpiBus;
typedef struct VeskHalSpiBusHandle VeskHalSpiBusHandle;

typedef enum {
    VeskHalSpiBusEventInit,
    VeskHalSpiBusEventDeinit,
    VeskHalSpiBusEventLock,
    VeskHalSpiBusEventUnlock,
    VeskHalSpiBusEventActivate,
    VeskHalSpiBusEventDeactivate,
} VeskHalSpiBusEvent;

typedef void (*VeskHalSpiBusEventCallback)(VeskHalSpiBus* bus, VeskHalSpiBusEvent event);

struct VeskHalSpiBus {
    uint32_t spi; // the peripheral's base address
    VeskHalSpiBusEventCallback callback;
    VeskHalSpiBusHandle* current_handle; // the handle that holds the bus, or none
};

typedef enum {
    VeskHalSpiBusHandleEventInit,
    VeskHalSpiBusHandleEventDeinit,
    VeskHalSpiBusHandleEventActivate,
    VeskHalSpiBusHandleEventDeactivate,
} VeskHalSpiBusHandleEvent;

typedef void (*VeskHalSpiBusHandleEventCallback)(VeskHalSpiBusHandle* handle, VeskHalSpiBusHandleEvent event);

struct VeskHalSpiBusHandle {
    VeskHalSpiBus* bus;
    VeskHalSpiBusHandleEventCallback callback;
    const GpioPin* miso; // none for a device that only listens
    const GpioPin* mosi;
    const GpioPin* sck;
    const GpioPin* cs;
};

// A device's settings, in the register field values of vesk_hal_spi_regs.h
// (VESK_SPI_MODE_MASTER, VESK_SPI_SIMPLEX_TX, VESK_SPI_DATAWIDTH_8BIT, ...).
typedef struct {
    uint32_t mode;
    uint32_t transfer_dir;
    uint32_t data_width;
    uint32_t clk_polarity;
    uint32_t clk_phase;
    uint32_t nss_mode;
    uint32_t baud_prescaller;
    uint32_t bit_order;
    uint32_t crc_mode;
    uint32_t crc_poly;
} VeskHalSpiBusCfg;

// Send the Init / Deinit event to the object's own callback.
void vesk_hal_spi_bus_init(VeskHalSpiBus* bus);
void vesk_hal_spi_bus_deinit(VeskHalSpiBus* bus);
void vesk_hal_spi_bus_handle_init(VeskHalSpiBusHandle* handle);
void vesk_hal_spi_bus_handle_deinit(VeskHalSpiBusHandle* handle);

// Locks the bus (waiting for the handle that holds it), switches its clock on, then
// activates the handle (its settings into the peripheral, chip select low).
void vesk_hal_spi_acquire(VeskHalSpiBusHandle* handle);
// The handle must hold its bus: chip select high, peripheral and clock off, bus unlocked.
void vesk_hal_spi_release(VeskHalSpiBusHandle* handle);

// Sends `size` bytes and waits until the last has left; true. The handle must hold its
// bus. `timeout` is not used: a transfer takes as long as the hardware needs.
bool vesk_hal_spi_bus_tx(VeskHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout);

// The handle events of a device with `preset`: Init drives chip select high and makes it a
// push-pull output with pull-up, and MOSI, SCK (and MISO, when there is one) alternate
// function `alt_fn`; Deinit drives chip select high and leaves it analog with pull-up;
// Activate writes the preset (while the peripheral is off), enables the peripheral, starts
// master transfers and drives chip select low; Deactivate the reverse.
void vesk_hal_spi_bus_handle_event(VeskHalSpiBusHandle* handle, VeskHalSpiBusHandleEvent event,
                                   const VeskHalSpiBusCfg* preset, GpioAltFn alt_fn);

#ifdef __cplusplus
}
#endif
