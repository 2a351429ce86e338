// The simulated SPI buses (SPI1, SPI2), for tests and for models of the devices on them:
// every frame on the wire with the chip-select and data/command levels it went out with,
// and a table of device models attached to each bus that see those frames and may answer
// on MISO. A frame reaches the wire only through its clock and data pins in their alternate
// function; the chip-select and data/command lines are ordinary pins the driver drives.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VeskSimSpi1,
    VeskSimSpi2,
    VeskSimSpiCount,
} VeskSimSpiBus;

// A pin of the board: port 0 (A) to 9 (J), pin 0 to 15; `alt_fn` for the clock and data
// pins. A port of VESK_SIM_SPI_NOT_WIRED leaves the line out.
#define VESK_SIM_SPI_NOT_WIRED 0xFFu
typedef struct {
    uint8_t port;
    uint8_t pin;
    uint8_t alt_fn;
} VeskSimSpiPin;

// How the bus is wired on the board. Defaults: SPI1 SCK PA5, MOSI PA7 (alternate function
// 5), no MISO, chip select PA6, data/command PC4 (the back display); SPI2 SCK PB13 (5), MOSI
// PC1 (3), nothing else.
typedef struct {
    VeskSimSpiPin sck;
    VeskSimSpiPin mosi;
    VeskSimSpiPin miso;
    VeskSimSpiPin cs; // a line unwired reads as selected (low)
    VeskSimSpiPin dc; // a line unwired reads low
} VeskSimSpiWiring;

void vesk_sim_spi_set_wiring(VeskSimSpiBus bus, const VeskSimSpiWiring* wiring);
void vesk_sim_spi_get_wiring(VeskSimSpiBus bus, VeskSimSpiWiring* wiring);

// One frame on the wire.
typedef struct {
    uint32_t mosi;    // what the microcontroller sent, as a receiver taking the first bit as the highest reads it
    uint32_t miso;    // what came back (the same way): the devices' value, all ones when none drove MISO
    uint8_t bits;     // frame size
    uint8_t mode;     // clock polarity << 1 | clock phase: SPI mode 0 to 3
    bool cs;          // chip-select level during the frame (low: selected)
    bool dc;          // data/command level during the frame
    uint64_t time_ns; // end of the frame
} VeskSimSpiFrame;

// A device model on a bus. Its callbacks run on the host side inside the model (they must
// not call image code). `frame` sees every frame on the wire (its `miso` is not filled in
// yet); a device that drives MISO for it sets *miso and returns true. `chip_select` (may be
// none) follows every change of the chip-select level. `frames` (may be none) takes the
// frames whose answer nobody takes a run at a time, oldest first, in place of `frame`.
typedef struct {
    const char* name;
    void* context;
    bool (*frame)(void* context, const VeskSimSpiFrame* frame, uint32_t* miso);
    void (*chip_select)(void* context, bool level);
    void (*frames)(void* context, const VeskSimSpiFrame* frames, size_t count);
} VeskSimSpiDevice;

// The device stays on the bus for the world (across resets). The table is copied; the
// context must outlive the world.
void vesk_sim_spi_attach(VeskSimSpiBus bus, const VeskSimSpiDevice* device);
void vesk_sim_spi_detach_all(VeskSimSpiBus bus);

// Frames whose answer nobody takes reach the devices a little late, in order and each with
// its own time and levels. A device model whose own actions depend on what it heard has the
// bus catch up first: every frame that has ended by now reaches the devices.
void vesk_sim_spi_catch_up(VeskSimSpiBus bus);

// The frames of a bus since the world started or the last clear (the newest 2^16), oldest first.
size_t vesk_sim_spi_wire(VeskSimSpiBus bus, VeskSimSpiFrame* out, size_t max);
void vesk_sim_spi_clear_wire(VeskSimSpiBus bus);
// Frames the peripheral shifted while its clock or data pin was not routed to it: they
// never reached the wire.
uint32_t vesk_sim_spi_unrouted_frames(VeskSimSpiBus bus);

#ifdef __cplusplus
}
#endif
