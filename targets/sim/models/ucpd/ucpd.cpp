// UCPD1 as a sink's Type-C and Power Delivery interface: the analog front end showing the
// source's level on each enabled CC line, the two Type-C detectors (an event after a short
// debounce whenever one starts watching or its line's level changes), the receiver (ordered
// set, one byte per ten bit times through RXDR with overrun, message end with the CRC's
// verdict, hard reset detection) and the transmitter (TXDR fed byte by byte at the bit rate
// of CFG1, underrun aborting the message, a discard when the line is busy, hard reset). The
// interrupt is a level over SR and IMR. Also the OTG controller's session register file.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include "../../../device/vesk_hal/clock/vesk_hal_rcc_regs.h"
#include "../../../device/vesk_hal/usb/vesk_hal_ucpd_regs.h"
#include "../../../device/vesk_hal/usb/vesk_hal_usb_regs.h"
#include "../gpio/register_lanes.hpp"
#include "usb_pd_port.hpp"
#include "vesk_sim.h"
#include "vesk_sim_rcc.h"
#include "vesk_sim_usb_pd.h"

namespace vesk::sim::usb_pd {
namespace {

// Full-speed debounce of a Type-C detector: 1 ms after it starts watching or after the last change
// of its line's level.
constexpr uint32_t kClockBit = 23; // APB1ENR2 / APB1RSTR2
constexpr uint64_t kDebounceNs = 1000000;
// A bit rate outside 270 to 330 kbit/s counts as a violation when computed and keeps the source
// from decoding our frames.
constexpr uint64_t kMinBitRate = 270000;
constexpr uint64_t kMaxBitRate = 330000;
// The wire log keeps at most 65536 events; older ones are dropped from the front.
constexpr size_t kWireKept = size_t{1} << 16;

// Flags that stay latched in `ucpd.flags` until cleared through ICR; TXIS and RXNE are not here
// because `status()` derives them from the transmitter and receiver state.
constexpr uint32_t kEventFlags =
    VESK_UCPD_SR_TXMSGDISC | VESK_UCPD_SR_TXMSGSENT | VESK_UCPD_SR_TXMSGABT | VESK_UCPD_SR_HRSTDISC |
    VESK_UCPD_SR_HRSTSENT | VESK_UCPD_SR_TXUND | VESK_UCPD_SR_RXORDDET | VESK_UCPD_SR_RXHRSTDET | VESK_UCPD_SR_RXOVR |
    VESK_UCPD_SR_RXMSGEND | VESK_UCPD_SR_RXERR | VESK_UCPD_SR_TYPECEVT1 | VESK_UCPD_SR_TYPECEVT2 | VESK_UCPD_SR_FRSEVT;
// Every CFG1 bit except the enable, which is the only one a write may change while the peripheral
// is enabled.
constexpr uint32_t kConfigFields = ~VESK_UCPD_CFG1_UCPDEN;

// Who holds the single shared line; a new frame may start only from Idle, and `line_busy()` tells
// the source the same.
enum class Wire {
    Idle,
    FromSource,    // a frame or hard reset of the source
    FromSink,      // a frame of ours
    HardResetSent, // our hard reset
};

// All of the peripheral's state. `clear_state` and `attach` reset it as a whole; `clear_state`
// keeps `resets_seen`.
struct Ucpd {
    uint32_t cfg1 = 0, cfg2 = 0, cfg3 = 0, cr = 0, imr = 0, flags = 0;
    uint32_t tx_ordset = 0, tx_paysz = 0, rx_ordset = 0, rx_paysz = 0;
    uint8_t rxdr = 0;
    // A received byte is waiting in RXDR; reading RXDR clears it, and a byte arriving while it is
    // set is lost with RXOVR.
    bool rxne = false;
    bool watching[2] = {false, false};
    uint8_t seen_level[2] = {0, 0};
    // Pending debounce actions per line (0 when none), so that a new change restarts the wait
    // instead of stacking a second event.
    VeskSimActionId debounce[2] = {0, 0};

    Wire wire = Wire::Idle;
    // The one scheduled step of the current frame; it is cancelled when a hard reset or a reset
    // cuts the frame off.
    VeskSimActionId wire_action = 0;
    // A frame of the source being received (or only passing by when nobody listens).
    Frame rx_frame;
    // Whether the frame reaches RXDR and the flags. It is decided at the frame's start and checked
    // again at each step, so turning the receiver off mid-frame silences the rest.
    bool rx_heard = false;
    bool rx_hard_reset = false;
    // Bytes of `rx_frame` that have passed so far, heard or not.
    size_t rx_pos = 0;
    // A frame of ours on its way out.
    Frame tx_frame;
    // Payload size taken from TX_PAYSZ when TXSEND was written; the frame ends once this many
    // bytes have left.
    size_t tx_expected = 0;
    uint8_t txdr = 0;
    bool txdr_full = false;
    // Only a frame with the SOP ordered set can be decoded by the source.
    bool tx_sop = false;
    // Bit time of the frame being sent, fixed at TXSEND so that later CFG1 changes do not affect
    // it.
    uint64_t tx_bit_ns = kSourceBitNs;

    // The RCC reset count already acted on; `sync` compares against it to notice a peripheral
    // reset between bus accesses.
    uint32_t resets_seen = 0;
};

Ucpd ucpd;
// Counts misuse of the peripheral (config changed while enabled, bit rate out of range, TXSEND
// while sending) for the tests to read.
uint32_t violations = 0;
std::deque<VeskSimUsbPdWireEvent> wire_log;
// The OTG controller's words by aligned offset. They have no behaviour: they store writes, and an
// unwritten word reads 0.
std::unordered_map<uint32_t, uint32_t> otg_registers;

bool running() {
    return vesk_sim_rcc_peripheral_running(VESK_RCC_APB1ENR2, VESK_RCC_APB1RSTR2, kClockBit);
}

bool enabled() {
    return (ucpd.cfg1 & VESK_UCPD_CFG1_UCPDEN) != 0;
}

// The level the analog front end shows on a line (0 or 1 for CC1, CC2).
uint8_t vstate(int index) {
    // A line shows a level only when the peripheral is enabled, ANAMODE selects the sink, and the
    // line's CCENABLE bit is set.
    const bool sink = (ucpd.cr & VESK_UCPD_CR_ANAMODE) != 0;
    const bool line_on = (ucpd.cr >> VESK_UCPD_CR_CCENABLE_SHIFT) & (1u << index);
    return enabled() && sink && line_on ? source_level(static_cast<uint8_t>(index + 1)) : 0;
}

uint8_t phy_line() {
    return (ucpd.cr & VESK_UCPD_CR_PHYCCSEL) ? 2 : 1;
}

// The source's frames reach the receiver only on the PHY's line with a level on it.
bool phy_connected() {
    return enabled() && vstate(phy_line() - 1) != 0;
}

bool receiver_on() {
    return phy_connected() && (ucpd.cr & VESK_UCPD_CR_PHYRXEN);
}

bool ordered_set_enabled(uint32_t bit) {
    return ((ucpd.cfg1 & VESK_UCPD_CFG1_RXORDSETEN) >> VESK_UCPD_CFG1_RXORDSETEN_SHIFT) & bit;
}

uint32_t status() {
    uint32_t sr = ucpd.flags;
    // TXIS is asserted while our frame is on the wire, TXDR is empty, and bytes are still owed.
    // For example, with TX_PAYSZ 6 it drops once the sixth byte has been written.
    if(ucpd.wire == Wire::FromSink && !ucpd.txdr_full && ucpd.tx_frame.size < ucpd.tx_expected) {
        sr |= VESK_UCPD_SR_TXIS;
    }
    if(ucpd.rxne) sr |= VESK_UCPD_SR_RXNE;
    sr |= uint32_t{vstate(0)} << VESK_UCPD_SR_VSTATE_CC1_SHIFT;
    sr |= uint32_t{vstate(1)} << VESK_UCPD_SR_VSTATE_CC2_SHIFT;
    return sr;
}

void update_irq() {
    constexpr uint32_t kInterrupts = kEventFlags | VESK_UCPD_SR_TXIS | VESK_UCPD_SR_RXNE;
    // The interrupt is a level: it is raised or cleared from the current status on every call, so
    // each state change must call this.
    if(status() & ucpd.imr & kInterrupts) {
        vesk_sim_irq_raise(VESK_UCPD1_IRQN);
    } else {
        vesk_sim_irq_clear(VESK_UCPD1_IRQN);
    }
}

void set_flags(uint32_t flags) {
    ucpd.flags |= flags;
    update_irq();
}

// ---- Type-C detectors ----

void detector_due(void* context) {
    // The context carries the line index (0 or 1) instead of a pointer.
    const int index = static_cast<int>(reinterpret_cast<uintptr_t>(context));
    ucpd.debounce[index] = 0;
    // A detector switched off before the wait ended reports nothing.
    if(!ucpd.watching[index]) return;
    ucpd.seen_level[index] = vstate(index);
    set_flags(index == 0 ? VESK_UCPD_SR_TYPECEVT1 : VESK_UCPD_SR_TYPECEVT2);
}

void arm_detector(int index) {
    if(ucpd.debounce[index]) vesk_sim_cancel(ucpd.debounce[index]);
    ucpd.debounce[index] = vesk_sim_schedule_ns(kDebounceNs, detector_due, reinterpret_cast<void*>(uintptr_t(index)));
}

// A detector watches while its line is enabled and it is not switched off; it reports once
// when it starts and then whenever the level it sees changes.
void update_detectors() {
    for(int index = 0; index < 2; index++) {
        const uint32_t off = index == 0 ? VESK_UCPD_CR_CC1TCDIS : VESK_UCPD_CR_CC2TCDIS;
        const bool line_on = (ucpd.cr >> VESK_UCPD_CR_CCENABLE_SHIFT) & (1u << index);
        const bool watching = enabled() && line_on && (ucpd.cr & VESK_UCPD_CR_ANAMODE) && !(ucpd.cr & off);
        // Re-arming on every level change restarts the debounce, so a line that keeps toggling
        // reports only 1 ms after it settles.
        if(watching && (!ucpd.watching[index] || vstate(index) != ucpd.seen_level[index])) arm_detector(index);
        if(!watching && ucpd.debounce[index]) {
            vesk_sim_cancel(ucpd.debounce[index]);
            ucpd.debounce[index] = 0;
        }
        ucpd.watching[index] = watching;
    }
}

// ---- the wire ----

void wire_free() {
    ucpd.wire = Wire::Idle;
    ucpd.wire_action = 0;
    // Lets the source send what it had queued now that the line is idle.
    source_line_free();
}

void schedule_wire(uint64_t ns, VeskSimAction action) {
    ucpd.wire_action = vesk_sim_schedule_ns(ns, action, nullptr);
}

void rx_end(void*) {
    const bool heard = ucpd.rx_heard && receiver_on();
    if(ucpd.rx_hard_reset) {
        // A hard reset is recorded even when the receiver did not hear it; `delivered` says
        // whether it did.
        record(false, true, heard, nullptr);
        if(heard) set_flags(VESK_UCPD_SR_RXHRSTDET);
    } else {
        record(false, false, heard && ucpd.rx_frame.crc_ok, &ucpd.rx_frame);
        if(heard) {
            // RX_PAYSZ is the count of bytes that passed, including any lost to overrun, so it
            // equals the frame's size here.
            ucpd.rx_paysz = static_cast<uint32_t>(ucpd.rx_pos);
            set_flags(VESK_UCPD_SR_RXMSGEND | (ucpd.rx_frame.crc_ok ? 0 : VESK_UCPD_SR_RXERR));
        }
    }
    wire_free();
}

void rx_byte(void*) {
    if(ucpd.rx_heard && receiver_on()) {
        if(ucpd.rxne) {
            set_flags(VESK_UCPD_SR_RXOVR); // the byte before was not read: this one is lost
        } else {
            ucpd.rxdr = ucpd.rx_frame.bytes[ucpd.rx_pos];
            ucpd.rxne = true;
            update_irq();
        }
    }
    ucpd.rx_pos++;
    if(ucpd.rx_pos < ucpd.rx_frame.size) {
        // Each byte takes 10 bit times: 10 × 3333 = 33330 ns.
        schedule_wire(kBitsPerByte * kSourceBitNs, rx_byte);
    } else {
        schedule_wire(kTailBits * kSourceBitNs, rx_end);
    }
}

void rx_ordered_set(void*) {
    // A receiver switched off during the preamble loses the whole frame.
    ucpd.rx_heard = ucpd.rx_heard && receiver_on();
    if(ucpd.rx_heard && !ucpd.rx_hard_reset) {
        ucpd.rx_ordset = 0; // SOP
        set_flags(VESK_UCPD_SR_RXORDDET);
    }
    // A hard reset and an empty frame end right after the ordered set, with no byte or tail time.
    if(ucpd.rx_hard_reset || ucpd.rx_frame.size == 0) {
        rx_end(nullptr);
        return;
    }
    ucpd.rx_pos = 0;
    schedule_wire(kBitsPerByte * kSourceBitNs, rx_byte);
}

void start_from_source(const Frame* frame) {
    ucpd.wire = Wire::FromSource;
    ucpd.rx_hard_reset = frame == nullptr;
    ucpd.rx_frame = frame != nullptr ? *frame : Frame{};
    const uint32_t wanted = ucpd.rx_hard_reset ? VESK_UCPD_ORDSETEN_HARD_RESET : VESK_UCPD_ORDSETEN_SOP;
    // The frame is heard only when the receiver is on and RXORDSETEN lets through its ordered set
    // (SOP or hard reset).
    ucpd.rx_heard = receiver_on() && ordered_set_enabled(wanted);
    ucpd.rx_pos = 0;
    // Preamble and ordered set: 84 × 3333 = 279972 ns before the first byte or the end.
    schedule_wire(kLeadBits * kSourceBitNs, rx_ordered_set);
}

// The sink's bit rate from the kernel clock, the prescaler and the half-bit divider.
uint64_t sink_bit_ns() {
    const uint64_t psc = (ucpd.cfg1 & VESK_UCPD_CFG1_PSC) >> VESK_UCPD_CFG1_PSC_SHIFT;
    const uint64_t divider = ((ucpd.cfg1 & VESK_UCPD_CFG1_HBITCLKDIV) >> VESK_UCPD_CFG1_HBITCLKDIV_SHIFT) + 1;
    // Kernel clock shifted right by PSC, divided by HBITCLKDIV + 1, gives the half-bit clock; half
    // of that is the bit rate.
    const uint64_t half_bit_hz = (VESK_UCPD_KERNEL_CLOCK_HZ >> psc) / divider;
    const uint64_t rate = half_bit_hz / 2;
    if(rate < kMinBitRate || rate > kMaxBitRate) violations++;
    // For example, a rate of 300000 gives 1000000000 / 300000 = 3333 ns. A zero rate falls back to
    // the source's bit time so the division stays defined.
    return rate == 0 ? kSourceBitNs : 1000000000ull / rate;
}

bool source_can_decode() {
    // The bit time is turned back into a rate. For example, 3333 ns gives 300030 bit/s, which is
    // within range.
    const uint64_t rate = 1000000000ull / ucpd.tx_bit_ns;
    return phy_connected() && rate >= kMinBitRate && rate <= kMaxBitRate;
}

void tx_end(void*) {
    const bool decoded = ucpd.tx_sop && source_can_decode();
    record(true, false, decoded, &ucpd.tx_frame);
    set_flags(VESK_UCPD_SR_TXMSGSENT);
    // The line is freed before the source gets the frame, so whatever it starts in reply finds the
    // wire idle.
    const Frame frame = ucpd.tx_frame;
    wire_free();
    if(decoded) source_receive(frame);
}

void tx_slot(void*) {
    // A slot comes each byte time after the ordered set. When every expected byte has gone, only
    // CRC and EOP remain; a payload size of 0 comes here at the first slot.
    if(ucpd.tx_frame.size == ucpd.tx_expected) {
        schedule_wire(kTailBits * ucpd.tx_bit_ns, tx_end);
        return;
    }
    if(!ucpd.txdr_full) {
        // Nothing to send in this slot: the message is cut off.
        set_flags(VESK_UCPD_SR_TXUND | VESK_UCPD_SR_TXMSGABT);
        wire_free();
        return;
    }
    ucpd.tx_frame.bytes[ucpd.tx_frame.size++] = ucpd.txdr;
    ucpd.txdr_full = false;
    update_irq();
    schedule_wire(kBitsPerByte * ucpd.tx_bit_ns, tx_slot);
}

void start_transmission() {
    // TXSEND while our own frame or hard reset is still going is misuse and is ignored.
    if(ucpd.wire == Wire::FromSink || ucpd.wire == Wire::HardResetSent) {
        violations++;
        return;
    }
    if(ucpd.wire == Wire::FromSource) {
        // The source holds the line: the message is discarded without touching the wire.
        set_flags(VESK_UCPD_SR_TXMSGDISC);
        return;
    }
    ucpd.wire = Wire::FromSink;
    ucpd.tx_frame = Frame{};
    // The 10-bit payload size is capped to the frame buffer. For example, 40 becomes 32.
    ucpd.tx_expected = std::min<size_t>(ucpd.tx_paysz & 0x3FFu, sizeof(ucpd.tx_frame.bytes));
    // Only the low 20 bits of TX_ORDSET hold the ordered set.
    ucpd.tx_sop = (ucpd.tx_ordset & 0xFFFFFu) == VESK_UCPD_TX_ORDSET_SOP;
    ucpd.txdr_full = false;
    ucpd.tx_bit_ns = sink_bit_ns();
    update_irq();
    schedule_wire(kLeadBits * ucpd.tx_bit_ns, tx_slot);
}

void hard_reset_sent(void*) {
    const bool heard = phy_connected();
    record(true, true, heard, nullptr);
    set_flags(VESK_UCPD_SR_HRSTSENT);
    wire_free();
    if(heard) source_hard_reset_received();
}

void start_hard_reset() {
    if(ucpd.wire == Wire::FromSource) {
        set_flags(VESK_UCPD_SR_HRSTDISC);
        return;
    }
    // Our hard reset cuts off any frame of ours in flight; the frame gets no end event or log
    // entry.
    if(ucpd.wire_action) vesk_sim_cancel(ucpd.wire_action);
    ucpd.wire = Wire::HardResetSent;
    // The hard reset takes the lead time at the sink's own bit rate.
    schedule_wire(kLeadBits * sink_bit_ns(), hard_reset_sent);
}

// ---- registers ----

void clear_state() {
    for(VeskSimActionId id : ucpd.debounce) {
        if(id) vesk_sim_cancel(id);
    }
    if(ucpd.wire_action) vesk_sim_cancel(ucpd.wire_action);
    const uint32_t resets = ucpd.resets_seen;
    // Everything returns to reset values except the reset count, which `sync` still compares
    // against.
    ucpd = Ucpd{};
    ucpd.resets_seen = resets;
    vesk_sim_irq_clear(VESK_UCPD1_IRQN);
}

void sync() {
    // A peripheral reset through RCC is seen lazily, at the next bus access, by its count
    // changing.
    const uint32_t resets = vesk_sim_rcc_reset_count(VESK_RCC_APB1RSTR2, kClockBit);
    if(resets == ucpd.resets_seen) return;
    clear_state();
    ucpd.resets_seen = resets;
}

uint32_t register_value(uint32_t offset) {
    switch(offset) {
    case VESK_UCPD_CFG1:
        return ucpd.cfg1;
    case VESK_UCPD_CFG2:
        return ucpd.cfg2;
    case VESK_UCPD_CFG3:
        return ucpd.cfg3;
    case VESK_UCPD_CR:
        return ucpd.cr;
    case VESK_UCPD_IMR:
        return ucpd.imr;
    case VESK_UCPD_SR:
        return status();
    case VESK_UCPD_TX_ORDSET:
        return ucpd.tx_ordset;
    case VESK_UCPD_TX_PAYSZ:
        return ucpd.tx_paysz;
    case VESK_UCPD_RX_ORDSET:
        return ucpd.rx_ordset;
    case VESK_UCPD_RX_PAYSZ:
        return ucpd.rx_paysz;
    case VESK_UCPD_RXDR:
        return ucpd.rxdr;
    default:
        return 0;
    }
}

uint32_t read(void*, uint32_t offset, unsigned size) {
    sync();
    // With the clock off or held in reset, every register reads 0 and nothing else happens.
    if(!running()) return 0;
    const uint32_t word = offset & ~3u;
    const uint32_t value = register_value(word);
    // Reading RXDR consumes the byte; other reads have no side effects.
    if(word == VESK_UCPD_RXDR && ucpd.rxne) {
        ucpd.rxne = false;
        update_irq();
    }
    return lane_read(value, offset, size);
}

void write_cr(uint32_t value) {
    // TXSEND and TXHRST are strobes: they act on this write and never read back as set.
    ucpd.cr = value & ~(VESK_UCPD_CR_TXSEND | VESK_UCPD_CR_TXHRST);
    update_detectors();
    // With both strobes in one write, the hard reset goes first, and the TXSEND then meets
    // HardResetSent and counts as misuse.
    if(value & VESK_UCPD_CR_TXHRST && enabled()) start_hard_reset();
    if(value & VESK_UCPD_CR_TXSEND && enabled()) start_transmission();
}

void write(void*, uint32_t offset, uint32_t value, unsigned size) {
    sync();
    if(!running()) return;
    const uint32_t word = offset & ~3u;
    // Narrow writes are merged into the current word. Write-only registers (ICR, TXDR) read 0, so
    // their unwritten lanes merge as zeros.
    value = lane_merge(register_value(word), offset, value, size);
    switch(word) {
    case VESK_UCPD_CFG1:
        // The configuration holds while the peripheral runs; only the enable changes.
        if(enabled() && ((value ^ ucpd.cfg1) & kConfigFields)) violations++;
        // The decision uses the enable as it was before this write: while enabled only the enable
        // bit changes, and while disabled the whole value is taken.
        ucpd.cfg1 = enabled() ? (ucpd.cfg1 & kConfigFields) | (value & VESK_UCPD_CFG1_UCPDEN) : value;
        // Turning the peripheral off drops every flag, byte, frame and pending action, but keeps
        // the configuration, CR and mask.
        if(!enabled()) {
            const uint32_t keep_cfg1 = ucpd.cfg1;
            const uint32_t keep_cr = ucpd.cr;
            const uint32_t keep_imr = ucpd.imr;
            clear_state();
            ucpd.cfg1 = keep_cfg1;
            ucpd.cr = keep_cr;
            ucpd.imr = keep_imr;
        }
        update_detectors();
        break;
    case VESK_UCPD_CFG2:
        ucpd.cfg2 = value;
        break;
    case VESK_UCPD_CFG3:
        ucpd.cfg3 = value;
        break;
    case VESK_UCPD_CR:
        write_cr(value);
        break;
    case VESK_UCPD_IMR:
        ucpd.imr = value;
        break;
    case VESK_UCPD_ICR:
        // Clearing the message end clears its error too.
        ucpd.flags &= ~(value & kEventFlags);
        if(value & VESK_UCPD_SR_RXMSGEND) ucpd.flags &= ~VESK_UCPD_SR_RXERR;
        break;
    case VESK_UCPD_TX_ORDSET:
        ucpd.tx_ordset = value;
        break;
    case VESK_UCPD_TX_PAYSZ:
        ucpd.tx_paysz = value;
        break;
    case VESK_UCPD_TXDR:
        // A byte is taken only while our frame is sending and TXDR is empty; otherwise it is
        // dropped.
        if(ucpd.wire == Wire::FromSink && !ucpd.txdr_full) {
            ucpd.txdr = static_cast<uint8_t>(value);
            ucpd.txdr_full = true;
        }
        break;
    default:
        break;
    }
    update_irq();
}

uint32_t otg_read(void*, uint32_t offset, unsigned size) {
    const auto it = otg_registers.find(offset & ~3u);
    return lane_read(it == otg_registers.end() ? 0 : it->second, offset, size);
}

void otg_write(void*, uint32_t offset, uint32_t value, unsigned size) {
    uint32_t& word = otg_registers[offset & ~3u];
    word = lane_merge(word, offset, value, size);
}

void on_reset(void*) {
    // Scheduled actions are gone: the chip's side starts from its reset state.
    ucpd.debounce[0] = ucpd.debounce[1] = 0;
    ucpd.wire_action = 0;
    clear_state();
    // The peripheral's reset count is adopted as seen, so the next `sync` does not clear the state
    // a second time.
    ucpd.resets_seen = vesk_sim_rcc_reset_count(VESK_RCC_APB1RSTR2, kClockBit);
    otg_registers.clear();
    source_after_cpu_reset();
}

void attach() {
    ucpd = Ucpd{};
    violations = 0;
    wire_log.clear();
    otg_registers.clear();
    vesk_sim_bus_map("UCPD1", VESK_UCPD1_BASE, VESK_UCPD_SIZE, read, write, nullptr);
    vesk_sim_bus_map("OTG_HS", VESK_OTG_HS_BASE, VESK_OTG_HS_SIZE, otg_read, otg_write, nullptr);
    vesk_sim_on_reset(on_reset, nullptr);
}

} // namespace

bool line_busy() {
    return ucpd.wire != Wire::Idle;
}

void send_to_sink(const Frame& frame) {
    start_from_source(&frame);
}

// A hard reset goes out whatever is on the wire: a message of the sink's is cut off.
void hard_reset_to_sink() {
    // The source's hard reset takes the line whatever is on it; only the sink's own frame gets
    // TXMSGABT.
    if(ucpd.wire_action) vesk_sim_cancel(ucpd.wire_action);
    if(ucpd.wire == Wire::FromSink) set_flags(VESK_UCPD_SR_TXMSGABT);
    start_from_source(nullptr);
}

void levels_changed() {
    update_detectors();
    update_irq();
}

void record(bool from_sink, bool hard_reset, bool delivered, const Frame* frame) {
    VeskSimUsbPdWireEvent event{};
    event.time_ns = vesk_sim_now_ns();
    event.from_sink = from_sink;
    event.hard_reset = hard_reset;
    event.delivered = delivered;
    // The header is bytes 0 and 1, little-endian. Data objects are counted from the bytes after
    // it, at most 7; for example, a 10-byte frame logs two objects.
    if(frame != nullptr && frame->size >= 2) {
        event.header = static_cast<uint16_t>(frame->bytes[0] | frame->bytes[1] << 8);
        event.count = static_cast<uint8_t>(std::min<size_t>((frame->size - 2) / 4, 7));
        for(uint8_t i = 0; i < event.count; i++) {
            const uint8_t* b = &frame->bytes[2 + 4 * i];
            event.objects[i] = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
        }
    }
    wire_log.push_back(event);
    if(wire_log.size() > kWireKept) wire_log.pop_front();
}

} // namespace vesk::sim::usb_pd

extern "C" {

size_t vesk_sim_usb_pd_wire(VeskSimUsbPdWireEvent* out, size_t max) {
    using vesk::sim::usb_pd::wire_log;
    // Copies at most `max` events but returns the full count, so a caller can see that more were
    // kept.
    for(size_t i = 0; i < max && i < wire_log.size(); i++) out[i] = wire_log[i];
    return wire_log.size();
}

void vesk_sim_usb_pd_clear_wire(void) {
    vesk::sim::usb_pd::wire_log.clear();
}

uint32_t vesk_sim_ucpd_register(uint32_t offset) {
    // Reads without side effects: no reset check, and RXNE is left as it is.
    return vesk::sim::usb_pd::register_value(offset & ~3u);
}

uint32_t vesk_sim_ucpd_violations(void) {
    return vesk::sim::usb_pd::violations;
}

uint32_t vesk_sim_usb_otg_register(uint32_t offset) {
    const auto& registers = vesk::sim::usb_pd::otg_registers;
    const auto it = registers.find(offset & ~3u);
    return it == registers.end() ? 0 : it->second;
}

} // extern "C"

VESK_SIM_MODEL(ucpd, vesk::sim::usb_pd::attach)
