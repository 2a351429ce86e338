/*
 * Keeps the amplifier's control pin in a heap record. Init drives that pin low before making it a
 * push-pull output, so the amplifier starts off. Alloc must come before init and free.
 */
#include "ns4168.h"

#include <stdlib.h>

#include <vesk/core/vesk_check.h>

struct NS4168 {
    const GpioPin* gpio_pin;
};

extern "C" {

NS4168* ns4168_alloc(const GpioPin* pin) {
    vesk_check(pin);
    NS4168* ns4168 = static_cast<NS4168*>(malloc(sizeof(NS4168)));
    ns4168->gpio_pin = pin;
    return ns4168;
}

void ns4168_free(NS4168* ns4168) {
    vesk_check(ns4168);
    free(ns4168);
}

void ns4168_init(NS4168* ns4168) {
    vesk_check(ns4168);
    vesk_hal_gpio_write(ns4168->gpio_pin, false);
    vesk_hal_gpio_init_simple(ns4168->gpio_pin, GpioModeOutputPushPull);
}

} // extern "C"
