#pragma once
// The USB-C port's device side. No USB device stack runs in this system: the bring-up only
// powers and clocks the controller and its PHY and makes the port count as powered.

#ifdef __cplusplus
extern "C" {
#endif

// PHY reference clock 16 MHz, USB supply and booster on, PA11/PA12 to the controller,
// controller and PHY clocked, PHY on, VBUS-valid override set.
void vesk_hal_usb_init(void);

#ifdef __cplusplus
}
#endif
