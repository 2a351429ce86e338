// The simulated pin ports A to J with their external interrupt lines, for tests and other
// models: drive a pin from outside, read what the microcontroller does with it, and follow
// its changes on virtual time.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Ports are counted from 0 (A) to 9 (J), pins from 0 to 15.
#define VESK_SIM_GPIO_PORTS 10u
#define VESK_SIM_GPIO_PINS 16u

// What the microcontroller does with a pin: drives it (output mode; an open-drain output
// only drives low) or leaves it to others (input, analog, alternate function).
typedef enum {
    VeskSimGpioDriveReleased,
    VeskSimGpioDriveLow,
    VeskSimGpioDriveHigh,
} VeskSimGpioDrive;

// What the outside world does with a pin. A drive loses only against the microcontroller's
// own drive; a pull loses against the microcontroller's pull as well.
typedef enum {
    VeskSimGpioExternalNone,
    VeskSimGpioExternalLow,
    VeskSimGpioExternalHigh,
    VeskSimGpioExternalPullUp,
    VeskSimGpioExternalPullDown,
} VeskSimGpioExternal;

// The pin's mode field (MODER): 0 input, 1 output, 2 alternate function, 3 analog.
typedef enum {
    VeskSimGpioModeInput,
    VeskSimGpioModeOutput,
    VeskSimGpioModeAlternate,
    VeskSimGpioModeAnalog,
} VeskSimGpioMode;

// Sets what the outside does with a pin; edges it causes reach the interrupt lines. It
// survives resets (the outside is not reset with the chip), not a new world.
void vesk_sim_gpio_set_external(uint8_t port, uint8_t pin, VeskSimGpioExternal external);

// The level on the wire: the microcontroller's drive, else an external drive, else the
// microcontroller's pull, else an external pull; a pin nobody holds reads low.
bool vesk_sim_gpio_level(uint8_t port, uint8_t pin);
VeskSimGpioDrive vesk_sim_gpio_drive(uint8_t port, uint8_t pin);
VeskSimGpioMode vesk_sim_gpio_mode(uint8_t port, uint8_t pin);

// Changes whenever a pin's configuration or level may have changed (a register write, an
// external drive, a reset): a model may keep what it read about pins while this stays the same.
uint64_t vesk_sim_gpio_generation(void);

// Registers as the CPU would read them, without the side effects of a bus access and
// regardless of the port clock: a port's (offset from its base), the interrupt
// controller's, and the power controller's standby pull registers (pull-up, pull-down).
uint32_t vesk_sim_gpio_register(uint8_t port, uint32_t offset);
uint32_t vesk_sim_exti_register(uint32_t offset);
uint32_t vesk_sim_gpio_standby_pull_up(uint8_t port);
uint32_t vesk_sim_gpio_standby_pull_down(uint8_t port);

// A change of a pin's level or of the microcontroller's drive, at a virtual time.
typedef struct {
    uint8_t port;
    uint8_t pin;
    bool level;
    VeskSimGpioDrive drive;
    uint64_t time_ns;
} VeskSimGpioChange;

// Listeners run inside the bus access (or the host call) that caused the change; like
// scheduled actions they must not call image code. Subscribe once the world exists
// (a new world drops every listener); listeners stay across resets.
typedef void (*VeskSimGpioListener)(void* context, const VeskSimGpioChange* change);
uint32_t vesk_sim_gpio_subscribe(VeskSimGpioListener listener, void* context);
void vesk_sim_gpio_unsubscribe(uint32_t subscription);

// Runs before any pin may change (a register write, an external drive, a reset): a model that
// works out its wire lazily brings it up to now while the pins are still as they were. For
// the world, like listeners.
typedef void (*VeskSimGpioBeforeChange)(void* context);
void vesk_sim_gpio_before_change(VeskSimGpioBeforeChange hook, void* context);

#ifdef __cplusplus
}
#endif
