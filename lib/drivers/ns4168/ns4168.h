#pragma once
// The NS4168 class-D amplifier behind the speaker. It takes I2S audio; its control pin
// switches it on (high) and off (low).

#include <vesk_hal_gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NS4168 NS4168;

NS4168* ns4168_alloc(const GpioPin* pin);
void ns4168_free(NS4168* ns4168);
// The amplifier off: the control pin driven low before it becomes a push-pull output, so it
// never glitches high.
void ns4168_init(NS4168* ns4168);

#ifdef __cplusplus
}
#endif
