#pragma once
// Inside the USB PD sink: its record, its events, the wire structures of the messages, and
// the pieces shared by the protocol (power_usb_pd.cpp) and the UCPD driver
// (power_usb_pd_ucpd.cpp).

#include <stdbool.h>
#include <stdint.h>

#include <vesk/core/vesk_message_queue.h>
#include <vesk/core/vesk_mutex.h>
#include <vesk/core/vesk_semaphore.h>
#include <vesk/core/vesk_timer.h>

#include "power_usb_pd.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PD_TAG "UsbPD"
#define PD_QUEUE_LENGTH 16
#define PD_MESSAGE_BYTES 32
#define PD_OBJECTS_MAX 7
#define PD_CC_POLL_MS 500
#define PD_PPS_KEEP_ALIVE_MS 10000
#define PD_DEFAULT_VOLTAGE_MV 5000
#define PD_HARD_RESETS_BEFORE_FALLBACK 2

typedef enum : uint8_t {
    PdEventIdCCState = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCCPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
} PdEventId;

typedef struct {
    PdEventId event;
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc_state;
        struct {
            uint8_t ord_set_type;
            uint8_t data[PD_MESSAGE_BYTES]; // the message, starting with its 16-bit header
        } rx_done;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } request_power;
    };
} PdMessage;

typedef enum {
    PdCClineLevelNC = 0,
    PdCClineLevelUsb500ma = 1,
    PdCClineLevel1500ma = 2,
    PdCClineLevel3000ma = 3,
} PdCClineLevel;

#define PdCClineCurrentUsb500ma 500
#define PdCClineCurrent1500ma 1500
#define PdCClineCurrent3000ma 3000

// Ordered sets as the receiver reports them.
typedef enum {
    PdOrderedSetSop = 0,
    PdOrderedSetSop1 = 1,
    PdOrderedSetSop2 = 2,
} PdOrderedSet;

// Message types, control messages (no data objects) and data messages.
typedef enum {
    PdMsgGoodCrc = 1,
    PdMsgGotoMin = 2,
    PdMsgAccept = 3,
    PdMsgReject = 4,
    PdMsgPing = 5,
    PdMsgPsRdy = 6,
    PdMsgGetSourceCap = 7,
    PdMsgGetSinkCaps = 8,
    PdMsgDrSwap = 9,
    PdMsgPrSwap = 10,
    PdMsgVconnSwap = 11,
    PdMsgWait = 12,
    PdMsgSoftReset = 13,
    PdMsgDataReset = 14,
    PdMsgDataResetComplete = 15,
    PdMsgNotSupported = 16,
    PdMsgGetSourceCapExtended = 17,
    PdMsgGetStatus = 18,
    PdMsgFrSwap = 19,
    PdMsgGetPpsStatus = 20,
    PdMsgGetCountryCodes = 21,
    PdMsgGetSinkCapExtended = 22,
    PdMsgGetSourceInfo = 23,
    PdMsgGetRevision = 24,
} PdMsgControl;

typedef enum {
    PdMsgSourceCaps = 1,
    PdMsgRequest = 2,
    PdMsgBist = 3,
    PdMsgSinkCaps = 4,
    PdMsgBatteryStatus = 5,
    PdMsgAlert = 6,
    PdMsgGetCountryInfo = 7,
    PdMsgEnterUsb = 8,
    PdMsgEprRequest = 9,
    PdMsgEprMode = 10,
    PdMsgSourceInfo = 11,
    PdMsgRevision = 12,
    PdMsgVendor = 15,
} PdMsgData;

// Header roles and the revision field's value for revision 3.0.
#define PD_POWER_ROLE_SINK 0
#define PD_POWER_ROLE_SOURCE 1
#define PD_DATA_ROLE_UFP 0
#define PD_DATA_ROLE_DFP 1
#define PD_REVISION_3_0 2

typedef union {
    uint16_t raw;
    struct {
        uint16_t msg_type : 5;
        uint16_t data_role : 1;
        uint16_t revision : 2;
        uint16_t power_role : 1;
        uint16_t msg_id : 3;
        uint16_t nb_objects : 3;
        uint16_t extended : 1;
    };
} PdHeaderSop0;

// A source's power data object: fixed supply (type 0) or, with type 3 and APDO type 0, a
// programmable supply.
typedef union {
    uint32_t raw;
    struct {
        uint32_t : 28;
        uint32_t apdo_type : 2;
        uint32_t type : 2;
    };
    struct {
        uint32_t current_max : 10; // 10 mA
        uint32_t voltage : 10;     // 50 mV
        uint32_t peak_current_mode : 2;
        uint32_t : 1;
        uint32_t epr_capable : 1;
        uint32_t long_ext_msg : 1;
        uint32_t drd : 1;
        uint32_t usb_data_support : 1;
        uint32_t unconstrained : 1;
        uint32_t usb_suspend_support : 1;
        uint32_t drp : 1;
        uint32_t : 2;
    } fixed;
    struct {
        uint32_t current_max : 7; // 50 mA
        uint32_t : 1;
        uint32_t voltage_min : 8; // 100 mV
        uint32_t : 1;
        uint32_t voltage_max : 8; // 100 mV
        uint32_t : 2;
        uint32_t power_limited : 1;
        uint32_t : 4;
    } pps;
} PdPowerDataObject;

#define PD_PDO_TYPE_FIXED 0
#define PD_PDO_TYPE_AUGMENTED 3
#define PD_APDO_TYPE_PPS 0

// A sink's fixed power data object.
typedef union {
    uint32_t raw;
    struct {
        uint32_t current : 10; // 10 mA
        uint32_t voltage : 10; // 50 mV
        uint32_t : 3;
        uint32_t fast_role_swap : 2;
        uint32_t drd : 1;
        uint32_t usb_data_support : 1;
        uint32_t unconstrained : 1;
        uint32_t higher_capability : 1;
        uint32_t drp : 1;
        uint32_t type : 2;
    };
} PdSinkPowerDataObject;

typedef union {
    uint32_t raw;
    struct {
        uint32_t current_max : 10;    // 10 mA
        uint32_t current_target : 10; // 10 mA
        uint32_t : 2;
        uint32_t epr_capable : 1;
        uint32_t long_ext_msg : 1;
        uint32_t no_usb_suspend : 1;
        uint32_t usb_data_support : 1;
        uint32_t cap_mismatch : 1;
        uint32_t giveback_flag : 1;
        uint32_t pdo_id : 4;
    };
} PdRequestFixed;

typedef union {
    uint32_t raw;
    struct {
        uint32_t current : 7; // 50 mA
        uint32_t : 2;
        uint32_t voltage : 12; // 20 mV
        uint32_t : 1;
        uint32_t epr_capable : 1;
        uint32_t long_ext_msg : 1;
        uint32_t no_usb_suspend : 1;
        uint32_t usb_data_support : 1;
        uint32_t cap_mismatch : 1;
        uint32_t : 1;
        uint32_t pdo_id : 4;
    };
} PdRequestPPS;

struct PowerUsbPd {
    VeskMessageQueue* message_queue;
    VeskTimer* cc_poll_timer;
    VeskTimer* pps_keep_alive_timer;
    VeskSemaphore* tx_idle_sem;
    VeskMutex* cap_mutex;
    PowerUsbPdCapability caps;
    uint8_t req_cap_id;
    uint32_t req_voltage;
    uint32_t req_current;
    uint8_t cc_line;
    uint8_t cc_line_level;
    uint8_t cc_irq_last;
    PdMessage rx_msg;
    uint8_t rx_len; // bytes received into rx_msg so far
    uint8_t rx_irq_ord_set;
    uint8_t tx_buf[PD_MESSAGE_BYTES];
    uint8_t tx_len;
    uint8_t tx_pos; // bytes handed to the transmitter so far
    bool tx_busy;   // a message is on its way out
    uint8_t tx_ord_set;
    uint8_t tx_msg_id;
    uint8_t src_rev_id;
    uint8_t hrst_count;
    bool started;
    bool pps_keep_alive;
};

// The UCPD side (power_usb_pd_ucpd.cpp).
void pd_ucpd_init(PowerUsbPd* pd);
// The CC levels the Type-C detectors see now.
void pd_ucpd_read_cc(uint8_t* cc1, uint8_t* cc2);
// Detection of CC changes off (until the next poll) or on.
void pd_ucpd_detectors_enable(bool enabled);
// The PHY on a line (1 or 2) with reception armed and the message interrupts on; or, with
// line 0, the receiver off and those interrupts off.
void pd_ucpd_select_line(PowerUsbPd* pd, uint8_t line);
void pd_ucpd_receiver_enable(bool enabled);
void pd_ucpd_send_hard_reset(void);
// Starts sending `size` bytes on an ordered set (only SOP exists here); false, sending
// nothing, while another message is on its way out.
bool pd_ucpd_transmit(PowerUsbPd* pd, uint8_t ord_set, const uint8_t* data, uint8_t size);
// The interrupt's part that depends on the protocol.
bool pd_is_ack_required(PowerUsbPd* pd, uint8_t ord_set, const uint8_t* data);
void pd_send_goodcrc(PowerUsbPd* pd, uint8_t msg_id);

// Pure parts of the protocol, shared with tests.
// A source object at `position` (from 1) as a capability; false for objects that are neither
// fixed nor programmable supplies.
bool pd_parse_power_data_object(uint32_t object, uint8_t position, PowerPdCapability* out);
// The capability a request for `voltage_mv` / `current_ma` takes among `caps`: the last
// fixed one at that voltage with enough current, else the last programmable one whose range
// holds it; none (NULL) otherwise.
const PowerPdCapability* pd_choose_capability(const PowerUsbPdCapability* caps, uint32_t voltage_mv,
                                              uint32_t current_ma);
// The request data object for a capability (a current of 0 takes its maximum).
uint32_t pd_request_object(const PowerPdCapability* cap, uint32_t voltage_mv, uint32_t current_ma);

#ifdef __cplusplus
}
#endif
