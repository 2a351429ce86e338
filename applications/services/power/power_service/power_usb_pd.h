#pragma once
// The USB Power Delivery sink of the USB-C port over UCPD1. It follows the CC lines, and once
// started negotiates 5 V and then 9 V (fixed or programmable) with the source, keeps a
// programmable contract alive, answers a few control messages and falls back to the plain
// Type-C current after repeated hard resets. Every new contract goes to the power service.
// All protocol work runs on the power service's thread through the sink's queue; the UCPD
// interrupt only moves bytes, acknowledges messages and posts events.

#include <stddef.h>
#include <stdint.h>

#include <vesk/core/vesk_message_queue.h>

#include "power.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PowerUsbPd PowerUsbPd;

// The source's capabilities and the contract state.
typedef struct {
    uint32_t passive_mode_current; // mA, the Type-C current
    size_t cap_number;
    uint8_t cc_line;        // 0 none, 1 CC1, 2 CC2
    uint8_t cap_id_current; // position of the accepted capability, 0 none
    PowerPdCapability cap[POWER_PD_CAPABILITIES_MAX];
} PowerUsbPdCapability;

// The sink and its 16-entry event queue, handed back through `pd_queue`.
PowerUsbPd* power_usb_pd_alloc(VeskMessageQueue** pd_queue);
// Starts negotiation; a second start crashes.
void power_usb_pd_start(PowerUsbPd* pd);
// Asks for a contract at `voltage_mv`; a current of 0 takes what the capability offers.
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma);
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps);
// Handles one event of the queue; the power service's loop calls it.
void power_usb_pd_msg_handler(VeskMessageQueue* queue, void* pd);

#ifdef __cplusplus
}
#endif
