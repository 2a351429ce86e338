// The simulated USB-C port, for tests and the simulator front end: UCPD1 (the sink's
// Type-C and Power Delivery interface), the USB Power Delivery source on the far end of the
// cable, every message on the wire between them, and the OTG controller's session register.
//
// The source advertises a Type-C current on one CC line, offers fixed and programmable (PPS)
// supplies, acknowledges messages with GoodCRC, accepts, rejects or ignores requests,
// announces each new supply with PS_RDY, repeats its unacknowledged messages, expects a PPS
// request at least every 15 s, and can be made to send Get_Sink_Cap, Soft_Reset or any
// other control message and hard resets. Its VBUS is the charger model's input voltage.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The default board: attached on CC1 at the 3 A level, revision 3.0, accepting, with these
// objects (5 V 3 A fixed, 9 V 2 A fixed, PPS 3.3-11 V 3 A).
#define VESK_SIM_USB_PD_DEFAULT_CAPABILITIES                                                                           \
    { 0x0A01912Cu, 0x0002D0C8u, 0xC0DC213Cu }

// Plugs the cable in with the source's pull-up on `cc_line` (1 or 2) at a Type-C level
// (1 default USB, 2 1.5 A, 3 3 A); VBUS comes at 5 V and Source_Capabilities follow. Both
// lines at once (a broken cable or adapter) is `cc_line` 3.
void vesk_sim_usb_pd_source_attach(uint8_t cc_line, uint8_t level);
// Unplugs it: no level on the lines, no VBUS.
void vesk_sim_usb_pd_source_detach(void);

// The source's power data objects (at most 7), in their order on the wire.
void vesk_sim_usb_pd_source_set_capabilities(const uint32_t* objects, size_t count);
// The revision field of the source's headers (2: revision 3.0, 1: revision 2.0).
void vesk_sim_usb_pd_source_set_revision(uint8_t revision);

typedef enum {
    VeskSimUsbPdAccept, // valid requests get Accept, then PS_RDY once the supply is there
    VeskSimUsbPdReject, // every request gets Reject
    VeskSimUsbPdIgnore, // requests are acknowledged and never answered
} VeskSimUsbPdPolicy;
void vesk_sim_usb_pd_source_set_policy(VeskSimUsbPdPolicy policy);
// Whether the source acknowledges the sink's messages (without, the sink's messages time out).
void vesk_sim_usb_pd_source_set_goodcrc(bool answer);
// The next message towards the sink arrives with a bad CRC.
void vesk_sim_usb_pd_source_corrupt_next(void);

// Sends a control message now (or as soon as the line is free); hard reset.
void vesk_sim_usb_pd_source_send_control(uint8_t type);
void vesk_sim_usb_pd_source_hard_reset(void);

// The supply the source provides.
typedef struct {
    uint32_t voltage_mv;
    uint32_t current_ma;
    uint8_t position; // the object in force, 0 for the default 5 V
    bool pps;
} VeskSimUsbPdContract;
void vesk_sim_usb_pd_source_contract(VeskSimUsbPdContract* out);
// Hard resets the source sent because a PPS contract went without a request for 15 s.
uint32_t vesk_sim_usb_pd_source_pps_timeouts(void);

// A message on the wire, or a hard reset.
typedef struct {
    uint64_t time_ns; // its end
    bool from_sink;
    bool hard_reset;
    bool delivered; // the other side received it (with a good CRC)
    uint16_t header;
    uint8_t count; // data objects
    uint32_t objects[7];
} VeskSimUsbPdWireEvent;
// The events since the world started or the last clear.
size_t vesk_sim_usb_pd_wire(VeskSimUsbPdWireEvent* out, size_t max);
void vesk_sim_usb_pd_clear_wire(void);

// UCPD1's registers as the CPU reads them (without side effects), and what the chip would
// not do: a transmission started while one is under way, a bit rate outside 270-330 kbit/s,
// configuration written while the peripheral is enabled.
uint32_t vesk_sim_ucpd_register(uint32_t offset);
uint32_t vesk_sim_ucpd_violations(void);

// The OTG controller's register at `offset` (GOTGCTL holds the session override).
uint32_t vesk_sim_usb_otg_register(uint32_t offset);

#ifdef __cplusplus
}
#endif
