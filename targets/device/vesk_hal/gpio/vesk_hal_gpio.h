#pragma once
// Pins: configuration (mode, pull with its standby copy, speed, alternate function),
// level access, and edge interrupts routed to one callback per line (pin number).
// Misuse (no pin, a port outside A to J, a mask without exactly one bit, an unknown mode or
// pull, a second callback on a line) ends the system with a crash report.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    GpioPortA,
    GpioPortB,
    GpioPortC,
    GpioPortD,
    GpioPortE,
    GpioPortF,
    GpioPortG,
    GpioPortH,
    GpioPortI,
    GpioPortJ,
} GpioPort;

typedef struct {
    GpioPort port;
    uint16_t pin; // one bit set: pins 0 to 15
} GpioPin;

typedef enum {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
    GpioModeAltFunctionPushPull = 3,
    GpioModeAltFunctionOpenDrain = 4,
    GpioModeAnalog = 5,
    GpioModeInterruptRise = 6,
    GpioModeInterruptFall = 7,
    GpioModeInterruptRiseFall = 8,
    GpioModeEventRise = 9,
    GpioModeEventFall = 10,
    GpioModeEventRiseFall = 11,
} GpioMode;

typedef enum {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum {
    GpioSpeedLow = 0,
    GpioSpeedMedium = 1,
    GpioSpeedHigh = 2,
    GpioSpeedVeryHigh = 3,
} GpioSpeed;

// Alternate-function numbers, each named after a peripheral that uses it.
typedef enum {
    GpioAltFn0MCO = 0,
    GpioAltFn1TIM1 = 1,
    GpioAltFn2TIM3 = 2,
    GpioAltFn3SPI2 = 3,
    GpioAltFn4I2C1 = 4,
    GpioAltFn5SPI1 = 5,
    GpioAltFn6SPI3 = 6,
    GpioAltFn7USART1 = 7,
    GpioAltFn7USART2 = 7,
    GpioAltFn7USART3 = 7,
    GpioAltFn8LPUART1 = 8,
    GpioAltFn8UART4 = 8,
    GpioAltFn9FDCAN1 = 9,
    GpioAltFn10OCTOSPI1 = 10,
    GpioAltFn10USB = 10,
    GpioAltFn11UCPD1 = 11,
    GpioAltFn12SDMMC1 = 12,
    GpioAltFn13SAI1 = 13,
    GpioAltFn14TIM15 = 14,
    GpioAltFn15EVENTOUT = 15,
    GpioAltFnUnused = 16, // modes without an alternate function
} GpioAltFn;

typedef void (*GpioExtiCallback)(void* context);

// Full configuration, in a critical section. Interrupt and event modes make the pin an
// input routed to its line; any other mode on a pin whose line is routed here with the
// interrupt masked clears the line's triggers and pending flags.
void vesk_hal_gpio_init_ex(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn);
// Without an alternate function: the two alternate-function modes crash here.
void vesk_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed);
// No pull, low speed.
void vesk_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode);

// One register write (set/reset register).
void vesk_hal_gpio_write(const GpioPin* pin, bool state);
// One register read (input data register).
bool vesk_hal_gpio_read(const GpioPin* pin);

// Stores the callback of the pin's line and unmasks the line's interrupt. The callback runs
// in interrupt context, once per pending edge, rising before falling.
void vesk_hal_gpio_add_int_callback(const GpioPin* pin, GpioExtiCallback callback, void* context);
// Unmasks the line's interrupt.
void vesk_hal_gpio_enable_int_callback(const GpioPin* pin);
// Masks the line's interrupt and clears its pending rising and falling flags.
void vesk_hal_gpio_disable_int_callback(const GpioPin* pin);

// The interrupt entry of EXTI line `line` (0 to 15).
void vesk_hal_gpio_exti_irq_handler(uint32_t line);

#ifdef __cplusplus
}
#endif
