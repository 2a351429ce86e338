// The USB Power Delivery source on the far end of the cable: its Type-C pull-up, its
// capabilities, the messages it sends (each repeated twice when not acknowledged in time),
// GoodCRC for what it hears, requests accepted (Accept, then PS_RDY once the new supply
// stands), rejected or ignored, the PPS contract's 15 s timeout, and hard resets either way.
// It is outside the microcontroller: a reset of the CPU leaves it as it was, only what it
// had scheduled goes. Its VBUS is the charger model's input.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "usb_pd_port.hpp"
#include "vesk_sim.h"
#include "vesk_sim_bq25798.h"
#include "vesk_sim_usb_pd.h"

namespace vesk::sim::usb_pd {
namespace {

// Message types this source sends or looks at.
constexpr uint8_t kGoodCrc = 1;
constexpr uint8_t kAccept = 3;
constexpr uint8_t kReject = 4;
constexpr uint8_t kPsRdy = 6;
constexpr uint8_t kSourceCapabilities = 1;
constexpr uint8_t kRequest = 2;

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kInterFrameNs = 25000;
constexpr uint64_t kGoodCrcTimeoutNs = 1800000; // from the end of a message
constexpr int kRetries = 2;
constexpr int kCapabilitiesAttempts = 3;
constexpr uint64_t kFirstCapabilitiesNs = 150 * kMs; // after attach or hard reset
constexpr uint64_t kCapabilitiesRepeatNs = 150 * kMs;
constexpr uint64_t kResponseNs = 3 * kMs;    // Accept or Reject after a request
constexpr uint64_t kTransitionNs = 50 * kMs; // PS_RDY after the accepted request
constexpr uint64_t kPpsTimeoutNs = 15000 * kMs;
constexpr uint16_t kDefaultVbusMv = 5000;

struct Header {
    uint8_t type;
    uint8_t count;
    uint8_t msg_id;
};

Header header_of(const Frame& frame) {
    const uint16_t raw = static_cast<uint16_t>(frame.bytes[0] | frame.bytes[1] << 8);
    return {static_cast<uint8_t>(raw & 0x1Fu), static_cast<uint8_t>((raw >> 12) & 7u),
            static_cast<uint8_t>((raw >> 9) & 7u)};
}

uint32_t object_of(const Frame& frame, uint8_t index) {
    const uint8_t* b = &frame.bytes[2 + 4 * index];
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

uint32_t level_current(uint8_t level) {
    return level == 3 ? 3000 : level == 2 ? 1500 : 500;
}

struct Outgoing {
    Frame frame;
    bool acknowledged_needed = true; // GoodCRC is not acknowledged itself
};

struct Source {
    bool attached = true;
    uint8_t cc_line = 1;
    uint8_t level = 3;
    std::vector<uint32_t> objects = VESK_SIM_USB_PD_DEFAULT_CAPABILITIES;
    uint8_t revision = 2;
    VeskSimUsbPdPolicy policy = VeskSimUsbPdAccept;
    bool answer_goodcrc = true;
    bool corrupt_next = false;

    uint8_t msg_id = 0;
    std::deque<Outgoing> outbox;
    bool waiting_for_ack = false;
    Outgoing awaiting;
    bool resend = false;
    int retries = 0;
    int capabilities_attempts = 0;
    VeskSimActionId send_action = 0;
    VeskSimActionId ack_action = 0;
    VeskSimActionId step_action = 0; // the next step of the protocol (capabilities, answer, PS_RDY)
    VeskSimActionId pps_action = 0;

    VeskSimUsbPdContract contract{kDefaultVbusMv, 3000, 0, false};
    VeskSimUsbPdContract pending{};
    uint32_t pps_timeouts = 0;
};

Source source;

void cancel(VeskSimActionId& id) {
    if(id) vesk_sim_cancel(id);
    id = 0;
}

void set_vbus(uint16_t mv) {
    vesk_sim_bq25798_set_vbus(mv);
}

void try_send(void*);

void schedule_send(uint64_t delay_ns) {
    if(source.send_action == 0) source.send_action = vesk_sim_schedule_ns(delay_ns, try_send, nullptr);
}

Frame make_frame(uint8_t type, const uint32_t* objects, uint8_t count, uint8_t msg_id) {
    Frame frame;
    const uint16_t header = static_cast<uint16_t>(type | 1u << 5 /* DFP */ | (source.revision & 3u) << 6 |
                                                  1u << 8 /* source */ | (msg_id & 7u) << 9 | (count & 7u) << 12);
    frame.bytes[0] = static_cast<uint8_t>(header);
    frame.bytes[1] = static_cast<uint8_t>(header >> 8);
    for(uint8_t i = 0; i < count; i++) {
        for(uint8_t b = 0; b < 4; b++) frame.bytes[2 + 4 * i + b] = static_cast<uint8_t>(objects[i] >> (8 * b));
    }
    frame.size = static_cast<uint8_t>(2 + 4 * count);
    return frame;
}

void queue_message(uint8_t type, const uint32_t* objects = nullptr, uint8_t count = 0) {
    source.outbox.push_back({make_frame(type, objects, count, 0), true});
    schedule_send(kInterFrameNs);
}

void ack_timeout(void*);

void put_on_wire(Frame frame, bool acknowledged_needed) {
    if(source.corrupt_next && acknowledged_needed) {
        frame.crc_ok = false;
        source.corrupt_next = false;
    }
    send_to_sink(frame);
    if(acknowledged_needed) {
        cancel(source.ack_action);
        source.ack_action = vesk_sim_schedule_ns(frame_ns(frame.size) + kGoodCrcTimeoutNs, ack_timeout, nullptr);
    }
}

// Puts the next frame on the wire when the line is free: a GoodCRC first, then a message
// waiting to be repeated, then the next message once the last one was acknowledged.
void try_send(void*) {
    source.send_action = 0;
    if(!source.attached || line_busy()) return; // the line's end calls again
    if(!source.outbox.empty() && !source.outbox.front().acknowledged_needed) {
        put_on_wire(source.outbox.front().frame, false);
        source.outbox.pop_front();
    } else if(source.waiting_for_ack && source.resend) {
        source.resend = false;
        put_on_wire(source.awaiting.frame, true);
    } else if(!source.waiting_for_ack && !source.outbox.empty()) {
        source.awaiting = source.outbox.front();
        source.outbox.pop_front();
        // The message id is the one in force when it leaves.
        Frame& frame = source.awaiting.frame;
        frame.bytes[1] = static_cast<uint8_t>((frame.bytes[1] & ~0x0Eu) | (source.msg_id & 7u) << 1);
        source.waiting_for_ack = true;
        source.retries = 0;
        put_on_wire(frame, true);
    }
}

void send_capabilities(void*);

void ack_timeout(void*) {
    source.ack_action = 0;
    if(!source.waiting_for_ack) return;
    if(source.retries < kRetries) {
        // Sent again as it was, with the same id.
        source.retries++;
        source.resend = true;
        schedule_send(kInterFrameNs);
        return;
    }
    source.waiting_for_ack = false;
    // Unanswered capabilities are offered again a few times, then the source waits.
    const Header sent = header_of(source.awaiting.frame);
    if(sent.type == kSourceCapabilities && sent.count > 0 && ++source.capabilities_attempts < kCapabilitiesAttempts) {
        cancel(source.step_action);
        source.step_action = vesk_sim_schedule_ns(kCapabilitiesRepeatNs, send_capabilities, nullptr);
    }
    schedule_send(kInterFrameNs);
}

void send_capabilities(void*) {
    source.step_action = 0;
    if(!source.attached) return;
    queue_message(kSourceCapabilities, source.objects.data(), static_cast<uint8_t>(source.objects.size()));
}

void pps_timeout(void*);

void arm_pps_timeout() {
    cancel(source.pps_action);
    source.pps_action = vesk_sim_schedule_ns(kPpsTimeoutNs, pps_timeout, nullptr);
}

// Both sides start over: ids, the contract back at 5 V, capabilities offered again.
void restart_protocol() {
    source.outbox.clear();
    source.waiting_for_ack = false;
    source.resend = false;
    source.msg_id = 0;
    cancel(source.ack_action);
    cancel(source.send_action);
    cancel(source.step_action);
    cancel(source.pps_action);
    source.contract = {kDefaultVbusMv, level_current(source.level), 0, false};
    source.capabilities_attempts = 0;
    if(source.attached) {
        set_vbus(kDefaultVbusMv);
        source.step_action = vesk_sim_schedule_ns(kFirstCapabilitiesNs, send_capabilities, nullptr);
    }
}

void pps_timeout(void*) {
    source.pps_action = 0;
    source.pps_timeouts++;
    restart_protocol();
    hard_reset_to_sink();
}

void ps_ready(void*) {
    source.step_action = 0;
    source.contract = source.pending;
    set_vbus(static_cast<uint16_t>(source.contract.voltage_mv));
    queue_message(kPsRdy);
}

void answer(void* context) {
    source.step_action = 0;
    queue_message(static_cast<uint8_t>(reinterpret_cast<uintptr_t>(context)));
}

// Whether the request names one of the objects and stays within it; the contract it asks for.
bool evaluate(uint32_t request, VeskSimUsbPdContract* out) {
    const uint8_t position = static_cast<uint8_t>(request >> 28);
    if(position == 0 || position > source.objects.size()) return false;
    const uint32_t object = source.objects[position - 1];
    const uint32_t type = object >> 30;
    if(type == 0) {
        const uint32_t max_ma = (object & 0x3FFu) * 10;
        const uint32_t operating_ma = ((request >> 10) & 0x3FFu) * 10;
        *out = {((object >> 10) & 0x3FFu) * 50, operating_ma, position, false};
        return operating_ma <= max_ma;
    }
    if(type == 3 && ((object >> 28) & 3u) == 0) {
        const uint32_t voltage = ((request >> 9) & 0xFFFu) * 20;
        const uint32_t current = (request & 0x7Fu) * 50;
        const uint32_t min_mv = ((object >> 8) & 0xFFu) * 100;
        const uint32_t max_mv = ((object >> 17) & 0xFFu) * 100;
        const uint32_t max_ma = (object & 0x7Fu) * 50;
        *out = {voltage, current, position, true};
        return voltage >= min_mv && voltage <= max_mv && current <= max_ma;
    }
    return false;
}

void on_request(uint32_t request) {
    VeskSimUsbPdContract wanted{};
    const bool valid = evaluate(request, &wanted);
    // A PPS contract stays alive only with requests coming in.
    if(source.contract.pps || (valid && wanted.pps)) arm_pps_timeout();
    if(source.policy == VeskSimUsbPdIgnore) return;
    const bool accept = valid && source.policy == VeskSimUsbPdAccept;
    cancel(source.step_action);
    if(accept) source.pending = wanted;
    source.step_action =
        vesk_sim_schedule_ns(kResponseNs, answer, reinterpret_cast<void*>(uintptr_t(accept ? kAccept : kReject)));
}

void on_acknowledged() {
    source.waiting_for_ack = false;
    source.resend = false;
    cancel(source.ack_action);
    source.msg_id = (source.msg_id + 1) & 7u;
    const Header sent = header_of(source.awaiting.frame);
    if(sent.count == 0 && sent.type == kAccept) {
        cancel(source.step_action);
        source.step_action = vesk_sim_schedule_ns(kTransitionNs, ps_ready, nullptr);
    }
    schedule_send(kInterFrameNs);
}

} // namespace

uint8_t source_level(uint8_t line) {
    if(!source.attached) return 0;
    return source.cc_line == line || source.cc_line == 3 ? source.level : 0;
}

void source_receive(const Frame& frame) {
    if(!source.attached || !frame.crc_ok || frame.size < 2) return;
    const Header header = header_of(frame);
    if(header.count == 0 && header.type == kGoodCrc) {
        if(source.waiting_for_ack && header.msg_id == source.msg_id) on_acknowledged();
        return;
    }
    if(!source.answer_goodcrc) return;
    Frame goodcrc = make_frame(kGoodCrc, nullptr, 0, header.msg_id);
    source.outbox.push_front({goodcrc, false});
    schedule_send(kInterFrameNs);
    if(header.count > 0 && header.type == kRequest) on_request(object_of(frame, 0));
}

void source_hard_reset_received() {
    restart_protocol();
}

void source_line_free() {
    if(!source.outbox.empty()) schedule_send(kInterFrameNs);
}

void source_after_cpu_reset() {
    source.send_action = source.ack_action = source.step_action = source.pps_action = 0;
    source.outbox.clear();
    source.waiting_for_ack = false;
    source.resend = false;
    if(source.contract.pps) arm_pps_timeout();
}

namespace {

void attach_model() {
    source = Source{};
}

} // namespace

} // namespace vesk::sim::usb_pd

using namespace vesk::sim::usb_pd;

extern "C" {

void vesk_sim_usb_pd_source_attach(uint8_t cc_line, uint8_t level) {
    source.attached = true;
    source.cc_line = cc_line;
    source.level = level;
    levels_changed();
    restart_protocol();
}

void vesk_sim_usb_pd_source_detach(void) {
    restart_protocol();
    source.attached = false;
    set_vbus(0);
    levels_changed();
}

void vesk_sim_usb_pd_source_set_capabilities(const uint32_t* objects, size_t count) {
    source.objects.assign(objects, objects + std::min<size_t>(count, 7));
}

void vesk_sim_usb_pd_source_set_revision(uint8_t revision) {
    source.revision = revision;
}

void vesk_sim_usb_pd_source_set_policy(VeskSimUsbPdPolicy policy) {
    source.policy = policy;
}

void vesk_sim_usb_pd_source_set_goodcrc(bool answer) {
    source.answer_goodcrc = answer;
}

void vesk_sim_usb_pd_source_corrupt_next(void) {
    source.corrupt_next = true;
}

void vesk_sim_usb_pd_source_send_control(uint8_t type) {
    queue_message(type);
}

void vesk_sim_usb_pd_source_hard_reset(void) {
    restart_protocol();
    hard_reset_to_sink();
}

void vesk_sim_usb_pd_source_contract(VeskSimUsbPdContract* out) {
    *out = source.contract;
}

uint32_t vesk_sim_usb_pd_source_pps_timeouts(void) {
    return source.pps_timeouts;
}

} // extern "C"

// After the port it is plugged into.
VESK_SIM_MODEL(usb_pd_source, vesk::sim::usb_pd::attach_model)
