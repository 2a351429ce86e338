// The sink's protocol on the power service's thread: line changes, source capabilities, the
// request policy, the answers to control messages, hard resets and the passive fallback.

#include <cstring>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_log.h>
#include <vesk/core/vesk_memmgr.h>
#include <vesk/core/vesk_record.h>

#include "power_usb_pd_i.h"

#define TAG PD_TAG

namespace {

// Our own capabilities as a sink: 5 V and 9 V at 3 A, USB communications capable.
constexpr uint32_t kSinkCapabilities[] = {0x0401912C, 0x0402D12C};

// The source's object limits: a field above these is stored as 3 A.
constexpr uint32_t kFixedCurrentFieldMax = 300;
constexpr uint32_t kPpsCurrentFieldMax = 60;
constexpr uint32_t kCurrentCapMa = 3000;

// Holds cap_mutex for one scope. The mutex guards pd->caps, which power_usb_pd_get_capabilities
// reads from other threads while the handler writes it.
class CapsLock {
public:
    explicit CapsLock(PowerUsbPd* pd) : pd_(pd) {
        vesk_check(vesk_mutex_acquire(pd_->cap_mutex, VeskWaitForever) == VeskStatusOk);
    }
    ~CapsLock() { vesk_mutex_release(pd_->cap_mutex); }
    CapsLock(const CapsLock&) = delete;
    CapsLock& operator=(const CapsLock&) = delete;

private:
    PowerUsbPd* pd_;
};

// Waits for room with no timeout. The message is handled later, one per call of
// power_usb_pd_msg_handler.
void post(PowerUsbPd* pd, const PdMessage& msg) {
    vesk_check(vesk_message_queue_put(pd->message_queue, &msg, VeskWaitForever) == VeskStatusOk);
}

void post_request(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    PdMessage msg{};
    msg.event = PdEventIdRequest;
    msg.request_power.voltage_mv = voltage_mv;
    msg.request_power.current_ma = current_ma;
    post(pd, msg);
}

// Timer callbacks run in the timer service: they never wait for room.
void post_from_timer(PowerUsbPd* pd, PdEventId event) {
    PdMessage msg{};
    msg.event = event;
    // With a full queue the event is dropped. The periodic CC poll posts again next period, but
    // the one-shot keep-alive is re-armed only by a later PPS request.
    vesk_message_queue_put(pd->message_queue, &msg, 0);
}

void cc_poll_callback(void* context) {
    post_from_timer(static_cast<PowerUsbPd*>(context), PdEventIdCCPoll);
}

void pps_keep_alive_callback(void* context) {
    post_from_timer(static_cast<PowerUsbPd*>(context), PdEventIdPpsKeepAlive);
}

// Opens the record on each report and hands the contract to the power service as a
// PowerMessageTypeUsbPdUpdate.
void report(uint32_t voltage_mv, uint32_t current_ma) {
    Power* power = static_cast<Power*>(vesk_record_open(RECORD_POWER));
    power_on_usb_pd_update(power, voltage_mv, current_ma);
    vesk_record_close(RECORD_POWER);
}

// Maps the Type-C advertisement to a current. The 1.5 A and 3 A levels map to those currents, and
// any other level, NC included, maps to the USB default of 500 mA.
uint32_t level_current(uint8_t level) {
    switch(level) {
    case PdCClineLevel1500ma:
        return PdCClineCurrent1500ma;
    case PdCClineLevel3000ma:
        return PdCClineCurrent3000ma;
    default:
        return PdCClineCurrentUsb500ma;
    }
}

// CC1 alone or CC2 alone; neither or both is no line.
uint8_t line_of(uint8_t cc1, uint8_t cc2) {
    if(cc1 != PdCClineLevelNC && cc2 == PdCClineLevelNC) return 1;
    if(cc1 == PdCClineLevelNC && cc2 != PdCClineLevelNC) return 2;
    return 0;
}

// Clears the capability count and the contract in use. Readers then see no PD contract until new
// Source Capabilities and an Accept arrive.
void set_passive(PowerUsbPd* pd, uint32_t current_ma) {
    CapsLock lock(pd);
    pd->caps.cc_line = pd->cc_line;
    pd->caps.passive_mode_current = current_ma;
    pd->caps.cap_number = 0;
    pd->caps.cap_id_current = 0;
}

// On detach, reports 500 mA at the default voltage. On attach, the message counter restarts at 0
// and the revision is taken as 3.0 until pd_is_ack_required reads it from the source's header, and
// the line's Type-C current is reported.
void pd_cc_line_change(PowerUsbPd* pd) {
    uint32_t current = PdCClineCurrentUsb500ma;
    pd_ucpd_select_line(pd, pd->cc_line);
    if(pd->cc_line != 0) {
        pd->tx_msg_id = 0;
        pd->src_rev_id = PD_REVISION_3_0;
        current = level_current(pd->cc_line_level);
    }
    set_passive(pd, current);
    report(PD_DEFAULT_VOLTAGE_MV, current);
}

void pd_fallback(PowerUsbPd* pd) {
    pd_ucpd_select_line(pd, 0);
    const uint32_t current = level_current(pd->cc_line_level);
    set_passive(pd, current);
    report(PD_DEFAULT_VOLTAGE_MV, current);
}

void pd_set_line(PowerUsbPd* pd, uint8_t cc1, uint8_t cc2) {
    pd->cc_line = line_of(cc1, cc2);
    // With no line the level is NC, which level_current turns into 500 mA.
    pd->cc_line_level = pd->cc_line == 1 ? cc1 : pd->cc_line == 2 ? cc2 : uint8_t{PdCClineLevelNC};
}

// Reads the CC levels directly rather than from a CCState event. A hard reset is sent only when a
// line is attached.
void pd_reset_source(PowerUsbPd* pd) {
    uint8_t cc1 = 0, cc2 = 0;
    pd_ucpd_read_cc(&cc1, &cc2);
    pd_set_line(pd, cc1, cc2);
    pd_cc_line_change(pd);
    if(pd->cc_line != 0) {
        // The source starts its negotiation again.
        pd_ucpd_send_hard_reset();
        pd_ucpd_receiver_enable(true);
    }
}

// Builds the two-byte header, then each object least significant byte first, so one request object
// gives 2 + 4 = 6 bytes. tx_msg_id is not advanced here; the source's GoodCRC advances it in
// pd_msg_parse_control.
void pd_send(PowerUsbPd* pd, uint8_t type, const uint32_t* objects, uint8_t count) {
    PdHeaderSop0 header{};
    header.msg_type = type & 0x1Fu;
    header.data_role = PD_DATA_ROLE_UFP;
    header.revision = pd->src_rev_id & 3u;
    header.power_role = PD_POWER_ROLE_SINK;
    header.msg_id = pd->tx_msg_id & 7u;
    header.nb_objects = count & 7u;
    uint8_t bytes[PD_MESSAGE_BYTES] = {static_cast<uint8_t>(header.raw), static_cast<uint8_t>(header.raw >> 8)};
    for(uint8_t i = 0; i < count; i++) {
        for(uint8_t b = 0; b < 4; b++) bytes[2 + 4 * i + b] = static_cast<uint8_t>(objects[i] >> (8 * b));
    }
    const uint8_t size = static_cast<uint8_t>(2 + 4 * count);
    // An acknowledgement sent from the interrupt without the semaphore may still be on its
    // way; its end gives the semaphore again.
    do {
        // Each refused transmit takes the semaphore again, so the loop waits for the running
        // transmission to end and give the semaphore back.
        vesk_check(vesk_semaphore_acquire(pd->tx_idle_sem, VeskWaitForever) == VeskStatusOk);
    } while(!pd_ucpd_transmit(pd, PdOrderedSetSop, bytes, size));
}

void pd_refuse(PowerUsbPd* pd, const char* what, uint8_t type) {
    // A revision 3.0 source gets Not_Supported, and an older one gets Reject.
    pd_send(pd, pd->src_rev_id == PD_REVISION_3_0 ? PdMsgNotSupported : PdMsgReject, nullptr, 0);
    VESK_LOG_W(TAG, "Unsupported %s msg %u", what, type);
}

// Copies the capability under the lock and releases the lock before sending, so the mutex is not
// held while pd_send waits for the transmitter. Without a matching capability nothing is sent and
// the earlier request values stay. The keep-alive resends req_voltage and req_current, and PS_RDY
// reports them.
void pd_send_request(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    PowerPdCapability cap;
    {
        CapsLock lock(pd);
        const PowerPdCapability* chosen = pd_choose_capability(&pd->caps, voltage_mv, current_ma);
        if(chosen == nullptr) return;
        cap = *chosen;
    }
    // Turns 0 into the capability's maximum, so the stored req_current is the amount actually
    // requested.
    if(current_ma == 0) current_ma = cap.current_max;
    pd->req_voltage = voltage_mv;
    pd->req_current = current_ma;
    pd->req_cap_id = cap.pdo_id;
    const uint32_t object = pd_request_object(&cap, voltage_mv, current_ma);
    if(cap.is_fixed) {
        VESK_LOG_D(TAG, "Request fixed cap %u", cap.pdo_id);
        // A fixed contract needs no keep-alive, so a PPS timer still running is stopped.
        vesk_timer_stop(pd->pps_keep_alive_timer);
        pd->pps_keep_alive = false;
        pd_send(pd, PdMsgRequest, &object, 1);
    } else {
        VESK_LOG_D(TAG, "Request PPS cap %u", cap.pdo_id);
        pd_send(pd, PdMsgRequest, &object, 1);
        // The one-shot timer restarts after every PPS request, the keep-alive's own included.
        // Keep-alives therefore repeat every PD_PPS_KEEP_ALIVE_MS while the contract is PPS.
        vesk_check(vesk_timer_start(pd->pps_keep_alive_timer, PD_PPS_KEEP_ALIVE_MS) == VeskStatusOk);
    }
}

// Position i + 1 counts every object, so a skipped object leaves a gap. Example: fixed, battery,
// fixed gives cap[0] with pdo_id 1 and cap[1] with pdo_id 3, matching the source's numbering in a
// request. Objects past POWER_PD_CAPABILITIES_MAX kept entries are not read.
void pd_msg_parse_capabilities(PowerUsbPd* pd, const uint8_t* objects, uint8_t count) {
    CapsLock lock(pd);
    size_t kept = 0;
    for(uint8_t i = 0; i < count && kept < POWER_PD_CAPABILITIES_MAX; i++) {
        const uint8_t* bytes = objects + 4 * i;
        const uint32_t object =
            uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
        if(pd_parse_power_data_object(object, static_cast<uint8_t>(i + 1), &pd->caps.cap[kept])) kept++;
    }
    pd->caps.cap_number = kept;
}

void pd_msg_parse_control(PowerUsbPd* pd, uint8_t type) {
    switch(type) {
    case PdMsgGoodCrc:
        // Each GoodCRC for our message moves the 3-bit id on, with 7 wrapping to 0.
        pd->tx_msg_id = (pd->tx_msg_id + 1) & 7u;
        break;
    case PdMsgAccept: {
        CapsLock lock(pd);
        pd->caps.cap_id_current = pd->req_cap_id;
        break;
    }
    case PdMsgPsRdy:
        // A keep-alive renews the contract in force: nothing new to report.
        if(pd->pps_keep_alive) {
            pd->pps_keep_alive = false;
        } else {
            // Reports the values stored by pd_send_request, with a current of 0 already replaced
            // by the capability's maximum.
            report(pd->req_voltage, pd->req_current);
        }
        break;
    case PdMsgGetSinkCaps:
        pd_send(pd, PdMsgSinkCaps, kSinkCapabilities, 2);
        break;
    default:
        pd_refuse(pd, "control", type);
        break;
    }
}

void pd_msg_parse_sop0(PowerUsbPd* pd, const uint8_t* data) {
    PdHeaderSop0 header;
    header.raw = static_cast<uint16_t>(data[0] | data[1] << 8);
    // Messages not from a source in the DFP role are ignored and get no answer.
    if(header.power_role != PD_POWER_ROLE_SOURCE || header.data_role != PD_DATA_ROLE_DFP) return;
    const uint8_t type = header.msg_type;
    if(header.extended) {
        pd_refuse(pd, "ext", type);
    } else if(header.nb_objects > 0) {
        if(type != PdMsgSourceCaps) {
            pd_refuse(pd, "data", type);
            return;
        }
        pd_msg_parse_capabilities(pd, data + 2, header.nb_objects);
        // Posted rather than sent at once, so the request is built after this message is done. A
        // current of 0 asks for the chosen capability's maximum at the default voltage.
        post_request(pd, PD_DEFAULT_VOLTAGE_MV, 0);
    } else {
        pd_msg_parse_control(pd, type);
    }
}

void pd_start(PowerUsbPd* pd) {
    // Start runs only once. The CC detectors are off after the reset, and each CC poll event from
    // the periodic timer turns them on again.
    vesk_check(!pd->started);
    pd_ucpd_init(pd);
    pd_reset_source(pd);
    pd_ucpd_detectors_enable(false);
    vesk_check(vesk_timer_start(pd->cc_poll_timer, PD_CC_POLL_MS) == VeskStatusOk);
    pd->req_voltage = PD_DEFAULT_VOLTAGE_MV;
    pd->req_current = 0;
    pd->started = true;
}

void pd_on_cc_state(PowerUsbPd* pd, uint8_t cc1, uint8_t cc2) {
    const uint8_t line = line_of(cc1, cc2);
    // Only a change of line counts; a new level on the same line is ignored.
    if(line == pd->cc_line) return;
    pd_set_line(pd, cc1, cc2);
    VESK_LOG_D(TAG, "CC change line:%u level:%u", pd->cc_line, pd->cc_line_level);
    pd->pps_keep_alive = false;
    pd->hrst_count = 0;
    pd->req_voltage = PD_DEFAULT_VOLTAGE_MV;
    pd->req_current = 0;
    pd_cc_line_change(pd);
    // The receiver is enabled only when a line is attached.
    if(pd->cc_line != 0) pd_ucpd_receiver_enable(true);
}

// Drops the contract in force and stops keep-alives. hrst_count is cleared only after a fallback
// and on a line change, so consecutive hard resets add up: with a limit of 2, the third one falls
// back to passive mode.
void pd_on_hard_reset(PowerUsbPd* pd) {
    pd->req_voltage = PD_DEFAULT_VOLTAGE_MV;
    pd->req_current = 0;
    pd->pps_keep_alive = false;
    vesk_timer_stop(pd->pps_keep_alive_timer);
    {
        CapsLock lock(pd);
        pd->caps.cap_id_current = 0;
    }
    VESK_LOG_W(TAG, "HRST");
    if(++pd->hrst_count > PD_HARD_RESETS_BEFORE_FALLBACK) {
        pd->hrst_count = 0;
        pd_fallback(pd);
        VESK_LOG_W(TAG, "Fallback to passive mode");
    }
}

} // namespace

extern "C" {

// pd is the context of both timers. The queue is also returned through pd_queue so the caller can
// pass it to power_usb_pd_msg_handler. The semaphore starts at 1, which marks the transmitter
// idle.
PowerUsbPd* power_usb_pd_alloc(VeskMessageQueue** pd_queue) {
    vesk_check(pd_queue);
    auto* pd = static_cast<PowerUsbPd*>(malloc(sizeof(PowerUsbPd)));
    pd->message_queue = vesk_message_queue_alloc(PD_QUEUE_LENGTH, sizeof(PdMessage));
    pd->cc_poll_timer = vesk_timer_alloc(cc_poll_callback, VeskTimerTypePeriodic, pd);
    pd->pps_keep_alive_timer = vesk_timer_alloc(pps_keep_alive_callback, VeskTimerTypeOnce, pd);
    pd->tx_idle_sem = vesk_semaphore_alloc(1, 1);
    pd->cap_mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    pd->started = false;
    *pd_queue = pd->message_queue;
    return pd;
}

// Queued so that pd_start runs inside power_usb_pd_msg_handler like every other event.
void power_usb_pd_start(PowerUsbPd* pd) {
    vesk_check(pd);
    PdMessage msg{};
    msg.event = PdEventIdStart;
    post(pd, msg);
}

void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    vesk_check(pd);
    post_request(pd, voltage_mv, current_ma);
}

// Copies the whole record under the lock, so the caller never sees a half-written capability list.
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps) {
    vesk_check(pd);
    vesk_check(caps);
    CapsLock lock(pd);
    *caps = pd->caps;
}

void power_usb_pd_msg_handler(VeskMessageQueue* queue, void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    PdMessage msg;
    // Uses timeout 0 because a message is expected to be waiting; each call takes exactly one.
    vesk_check(vesk_message_queue_get(queue, &msg, 0) == VeskStatusOk);
    switch(msg.event) {
    case PdEventIdCCState:
        pd_on_cc_state(pd, msg.cc_state.cc1, msg.cc_state.cc2);
        break;
    case PdEventIdRxDone:
        // Received data is dropped while no line is attached.
        if(pd->cc_line == 0) break;
        if(msg.rx_done.ord_set_type != PdOrderedSetSop) {
            VESK_LOG_W(TAG, "Unknown Ordered Set type %u", msg.rx_done.ord_set_type);
        } else {
            pd_msg_parse_sop0(pd, msg.rx_done.data);
        }
        break;
    case PdEventIdRxError:
        VESK_LOG_W(TAG, "Rx error");
        break;
    case PdEventIdHrst:
        pd_on_hard_reset(pd);
        break;
    case PdEventIdCCPoll:
        pd_ucpd_detectors_enable(true);
        break;
    case PdEventIdStart:
        pd_start(pd);
        break;
    case PdEventIdRequest:
        pd_send_request(pd, msg.request_power.voltage_mv, msg.request_power.current_ma);
        break;
    case PdEventIdPpsKeepAlive:
        pd->pps_keep_alive = true;
        pd_send_request(pd, pd->req_voltage, pd->req_current);
        break;
    default:
        vesk_crash("Unknown USB PD event");
    }
}

// Decides from the raw header whether a GoodCRC is due, and records the source's revision from
// every source header before the type checks. Control messages count from GotoMin to GetRevision,
// and data messages from SourceCaps to Revision plus Vendor. These ranges rest on the order of the
// PdMsg values.
bool pd_is_ack_required(PowerUsbPd* pd, uint8_t ord_set, const uint8_t* data) {
    if(ord_set != PdOrderedSetSop) return false;
    PdHeaderSop0 header;
    header.raw = static_cast<uint16_t>(data[0] | data[1] << 8);
    if(header.power_role != PD_POWER_ROLE_SOURCE || header.data_role != PD_DATA_ROLE_DFP) return false;
    pd->src_rev_id = header.revision;
    const uint8_t type = header.msg_type;
    if(header.nb_objects == 0) return type >= PdMsgGotoMin && type <= PdMsgGetRevision;
    return (type >= PdMsgSourceCaps && type <= PdMsgRevision) || type == PdMsgVendor;
}

void pd_send_goodcrc(PowerUsbPd* pd, uint8_t msg_id) {
    // An acknowledgement is due within a millisecond: it does not wait for the transmitter.
    vesk_semaphore_acquire(pd->tx_idle_sem, 0);
    PdHeaderSop0 header{};
    header.msg_type = PdMsgGoodCrc;
    header.data_role = PD_DATA_ROLE_UFP;
    header.revision = pd->src_rev_id & 3u;
    header.power_role = PD_POWER_ROLE_SINK;
    header.msg_id = msg_id & 7u;
    const uint8_t bytes[2] = {static_cast<uint8_t>(header.raw), static_cast<uint8_t>(header.raw >> 8)};
    pd_ucpd_transmit(pd, PdOrderedSetSop, bytes, sizeof(bytes));
}

// Example: a fixed voltage field of 180 gives 9000 mV, a current field of 150 gives 1500 mA, and
// 301 is over the limit and gives 3000 mA. A PPS range of 33 to 110 gives 3300 to 11000 mV. Any
// other object type returns false and leaves out untouched.
bool pd_parse_power_data_object(uint32_t object, uint8_t position, PowerPdCapability* out) {
    PdPowerDataObject pdo;
    pdo.raw = object;
    if(pdo.type == PD_PDO_TYPE_FIXED) {
        out->voltage_min = out->voltage_max = pdo.fixed.voltage * 50u;
        out->current_max = pdo.fixed.current_max > kFixedCurrentFieldMax ? kCurrentCapMa : pdo.fixed.current_max * 10u;
        out->is_fixed = true;
    } else if(pdo.type == PD_PDO_TYPE_AUGMENTED && pdo.apdo_type == PD_APDO_TYPE_PPS) {
        out->voltage_min = pdo.pps.voltage_min * 100u;
        out->voltage_max = pdo.pps.voltage_max * 100u;
        out->current_max = pdo.pps.current_max > kPpsCurrentFieldMax ? kCurrentCapMa : pdo.pps.current_max * 50u;
        out->is_fixed = false;
    } else {
        return false;
    }
    out->pdo_id = position;
    return true;
}

// Skips capabilities below the requested current; a request of 0 accepts every one. A fixed
// capability needs the exact voltage, and a PPS one needs a range that holds it. Later matches
// replace earlier ones, and a fixed match wins over PPS. Example: at 9000 mV, with both fixed 9 V
// and PPS 3.3 to 11 V offered, the fixed one is chosen.
const PowerPdCapability* pd_choose_capability(const PowerUsbPdCapability* caps, uint32_t voltage_mv,
                                              uint32_t current_ma) {
    const PowerPdCapability* fixed = nullptr;
    const PowerPdCapability* programmable = nullptr;
    for(size_t i = 0; i < caps->cap_number; i++) {
        const PowerPdCapability& cap = caps->cap[i];
        if(cap.current_max < current_ma) continue;
        if(cap.is_fixed && cap.voltage_max == voltage_mv) fixed = &cap;
        if(!cap.is_fixed && cap.voltage_min <= voltage_mv && voltage_mv <= cap.voltage_max) programmable = &cap;
    }
    return fixed != nullptr ? fixed : programmable;
}

// Fixed requests give the current in 10 mA steps as both operating and maximum, so 1500 mA becomes
// 150. PPS requests give the voltage in 20 mV steps and the current in 50 mA steps, so 9000 mV
// becomes 450 and 2000 mA becomes 40.
uint32_t pd_request_object(const PowerPdCapability* cap, uint32_t voltage_mv, uint32_t current_ma) {
    if(current_ma == 0) current_ma = cap->current_max;
    if(cap->is_fixed) {
        PdRequestFixed request{};
        request.pdo_id = cap->pdo_id & 0xFu;
        request.usb_data_support = 1;
        request.no_usb_suspend = 1;
        request.current_target = (current_ma / 10) & 0x3FFu;
        request.current_max = (current_ma / 10) & 0x3FFu;
        return request.raw;
    }
    PdRequestPPS request{};
    request.pdo_id = cap->pdo_id & 0xFu;
    request.usb_data_support = 1;
    request.no_usb_suspend = 1;
    request.voltage = (voltage_mv / 20) & 0xFFFu;
    request.current = (current_ma / 50) & 0x7Fu;
    return request.raw;
}

} // extern "C"
