// The sink's hardware side on UCPD1: set-up, the CC lines, transmission, and the interrupt
// that moves the bytes, acknowledges received messages and posts events for the thread.
// The bytes move through the data registers one by one on their interrupts (RXNE, TXIS).

#include <cstring>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_common_defines.h>
#include <vesk_hal_bus.h>
#include <vesk_hal_gpio.h>
#include <vesk_hal_interrupt.h>
#include <vesk_hal_pwr_regs.h>
#include <vesk_hal_resources.h>
#include <vesk_hal_ucpd_regs.h>
#include <vesk_hal_usb_regs.h>
#include <vesk_mmio.h>

#include "power_usb_pd_i.h"

namespace {

// Bit timing from the 16 MHz kernel clock: /2, then a half-bit every 14 clocks.
constexpr uint32_t kPrescaler = 1;
constexpr uint32_t kTransitionWindow = 9;
constexpr uint32_t kInterFrameGap = 14;
constexpr uint32_t kHalfBitDivider = 13;

constexpr uint32_t kTypeCEvents = VESK_UCPD_SR_TYPECEVT1 | VESK_UCPD_SR_TYPECEVT2;
constexpr uint32_t kMessageInterrupts = VESK_UCPD_SR_RXNE | VESK_UCPD_SR_RXORDDET | VESK_UCPD_SR_RXMSGEND |
                                        VESK_UCPD_SR_TXMSGSENT | VESK_UCPD_SR_TXMSGDISC | VESK_UCPD_SR_TXMSGABT;
// The transmitter is free again after any of these.
constexpr uint32_t kTransmissionEnds = VESK_UCPD_SR_TXMSGSENT | VESK_UCPD_SR_TXMSGDISC | VESK_UCPD_SR_TXMSGABT;

// Every register access goes to UCPD1's block; offsets and bits come from vesk_hal_ucpd_regs.h.
uint32_t read(uint32_t offset) {
    return vesk_mmio_read32(VESK_UCPD1_BASE + offset);
}

void write(uint32_t offset, uint32_t value) {
    vesk_mmio_write32(VESK_UCPD1_BASE + offset, value);
}

void modify(uint32_t offset, uint32_t clear, uint32_t set) {
    vesk_mmio_modify32(VESK_UCPD1_BASE + offset, clear, set);
}

// The timeout is 0 because an interrupt must not wait on the queue.
void post_from_interrupt(PowerUsbPd* pd, const PdMessage& msg) {
    // A full queue drops the event; the source repeats an unacknowledged message.
    vesk_message_queue_put(pd->message_queue, &msg, 0);
}

// Called when a message was sent, discarded or aborted. Masking TXIS stops the interrupt from
// feeding stale bytes, and the semaphore release lets the thread know the transmitter is free.
void on_transmission_end(PowerUsbPd* pd) {
    pd->tx_busy = false;
    write(VESK_UCPD_ICR, kTransmissionEnds);
    modify(VESK_UCPD_IMR, VESK_UCPD_SR_TXIS, 0);
    vesk_semaphore_release(pd->tx_idle_sem);
}

// An error posts an event with no data. A good message is acknowledged only if it reached the
// queue, so a dropped one stays unacknowledged. The message ID is taken from the two little-endian
// header bytes: bytes 0x41, 0x16 give raw 0x1641 and msg_id 3 under PdHeaderSop0's fields.
void on_message_end(PowerUsbPd* pd, uint32_t status) {
    write(VESK_UCPD_ICR, VESK_UCPD_SR_RXMSGEND);
    if(status & VESK_UCPD_SR_RXOVR) write(VESK_UCPD_ICR, VESK_UCPD_SR_RXOVR);
    if(status & VESK_UCPD_SR_RXERR) {
        PdMessage msg{};
        msg.event = PdEventIdRxError;
        post_from_interrupt(pd, msg);
    } else {
        pd->rx_msg.event = PdEventIdRxDone;
        pd->rx_msg.rx_done.ord_set_type = pd->rx_irq_ord_set;
        const bool posted = vesk_message_queue_put(pd->message_queue, &pd->rx_msg, 0) == VeskStatusOk;
        const uint8_t* data = pd->rx_msg.rx_done.data;
        if(posted && pd_is_ack_required(pd, pd->rx_irq_ord_set, data)) {
            PdHeaderSop0 header;
            header.raw = static_cast<uint16_t>(data[0] | data[1] << 8);
            pd_send_goodcrc(pd, header.msg_id);
        }
    }
    // The next message starts at the beginning of the buffer.
    pd->rx_len = 0;
    // Zeroing keeps a shorter next message from showing this one's trailing bytes.
    std::memset(pd->rx_msg.rx_done.data, 0, sizeof(pd->rx_msg.rx_done.data));
}

// The status is read once, and every branch acts on that snapshot. The order of the branches
// matters: the last byte, then transmit end, ordered set, message end.
void ucpd_isr(void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    const uint32_t status = read(VESK_UCPD_SR);

    // The bytes first: the last one of a message comes with its end.
    if(status & VESK_UCPD_SR_RXNE) {
        const uint8_t byte = static_cast<uint8_t>(read(VESK_UCPD_RXDR));
        // Bytes past PD_MESSAGE_BYTES are dropped, and the truncated message is still posted at
        // its end.
        if(pd->rx_len < PD_MESSAGE_BYTES) pd->rx_msg.rx_done.data[pd->rx_len++] = byte;
    }
    // TXIS can stay set in the status while masked, so the mask is checked too. Nothing is written
    // once all tx_len bytes are out.
    if((status & VESK_UCPD_SR_TXIS) && (read(VESK_UCPD_IMR) & VESK_UCPD_SR_TXIS) && pd->tx_pos < pd->tx_len) {
        write(VESK_UCPD_TXDR, pd->tx_buf[pd->tx_pos++]);
        if(pd->tx_pos == pd->tx_len) modify(VESK_UCPD_IMR, VESK_UCPD_SR_TXIS, 0);
    }

    if(status & kTypeCEvents) {
        write(VESK_UCPD_ICR, kTypeCEvents);
        uint8_t cc1 = 0, cc2 = 0;
        pd_ucpd_read_cc(&cc1, &cc2);
        // Off until the next poll: a bouncing plug costs one event per poll at most.
        pd_ucpd_detectors_enable(false);
        // Both levels are packed into one value so a repeat of the same pair posts nothing: cc1 1
        // and cc2 0 give 4.
        const uint8_t state = static_cast<uint8_t>(cc1 * 4 + cc2);
        if(state != pd->cc_irq_last) {
            pd->cc_irq_last = state;
            PdMessage msg{};
            msg.event = PdEventIdCCState;
            msg.cc_state.cc1 = cc1;
            msg.cc_state.cc2 = cc2;
            post_from_interrupt(pd, msg);
        }
    }
    // This clears tx_busy before the receive handling below, which may start a GoodCRC.
    // pd_ucpd_transmit refuses while tx_busy is set.
    if(status & VESK_UCPD_SR_TXMSGSENT) on_transmission_end(pd);
    if(status & VESK_UCPD_SR_RXORDDET) {
        write(VESK_UCPD_ICR, VESK_UCPD_SR_RXORDDET);
        // The ordered set arrives before the message end, and on_message_end tags the message with
        // it.
        pd->rx_irq_ord_set = static_cast<uint8_t>(read(VESK_UCPD_RX_ORDSET) & VESK_UCPD_RX_ORDSET_MASK);
    }
    if(status & VESK_UCPD_SR_RXMSGEND) on_message_end(pd, status);
    if(status & VESK_UCPD_SR_RXHRSTDET) {
        write(VESK_UCPD_ICR, VESK_UCPD_SR_RXHRSTDET);
        PdMessage msg{};
        msg.event = PdEventIdHrst;
        post_from_interrupt(pd, msg);
    }
    if(status & (VESK_UCPD_SR_TXMSGDISC | VESK_UCPD_SR_TXMSGABT)) on_transmission_end(pd);
}

} // namespace

extern "C" {

// The peripheral is configured while disabled, then enabled as a sink. The function blocks until
// both CC detectors have reported, and never returns if they do not. Those first events are
// cleared before the interrupt is installed with `pd` as its context, so they post nothing.
void pd_ucpd_init(PowerUsbPd* pd) {
    vesk_hal_gpio_init_simple(&gpio_ucpd_cc1, GpioModeAnalog);
    vesk_hal_gpio_init_simple(&gpio_ucpd_cc2, GpioModeAnalog);
    vesk_hal_bus_enable(VeskHalBusUCPD1);
    vesk_hal_bus_enable(VeskHalBusCRC);

    modify(VESK_UCPD_CFG1, VESK_UCPD_CFG1_UCPDEN, 0);
    // This write replaces all of CFG1, so the ordered-set enables are added afterwards by
    // read-modify-write.
    write(VESK_UCPD_CFG1, kPrescaler << VESK_UCPD_CFG1_PSC_SHIFT | kTransitionWindow << VESK_UCPD_CFG1_TRANSWIN_SHIFT |
                              kInterFrameGap << VESK_UCPD_CFG1_IFRGAP_SHIFT |
                              kHalfBitDivider << VESK_UCPD_CFG1_HBITCLKDIV_SHIFT);
    modify(VESK_UCPD_CR, VESK_UCPD_CR_FRSRXEN, 0);
    // Until a line is selected, only CC changes and received hard resets interrupt.
    write(VESK_UCPD_IMR, kTypeCEvents | VESK_UCPD_SR_RXHRSTDET);
    modify(VESK_UCPD_CFG1, VESK_UCPD_CFG1_RXORDSETEN,
           (VESK_UCPD_ORDSETEN_SOP | VESK_UCPD_ORDSETEN_HARD_RESET) << VESK_UCPD_CFG1_RXORDSETEN_SHIFT);
    vesk_hal_bus_enable(VeskHalBusPWR);
    vesk_mmio_modify32(VESK_PWR_BASE + VESK_PWR_UCPDR, 0, VESK_PWR_UCPDR_DBDIS);
    modify(VESK_UCPD_CFG1, 0, VESK_UCPD_CFG1_UCPDEN);
    // Sink: the Rd pull-downs on both lines.
    modify(VESK_UCPD_CR, VESK_UCPD_CR_ANASUBMODE | VESK_UCPD_CR_CCENABLE, VESK_UCPD_CR_ANAMODE | VESK_UCPD_CR_CCENABLE);
    while((read(VESK_UCPD_SR) & kTypeCEvents) != kTypeCEvents) {}
    write(VESK_UCPD_ICR, kTypeCEvents);
    vesk_hal_interrupt_set_isr_ex(VeskHalInterruptIdUCPD1, VeskHalInterruptPriorityHighest, ucpd_isr, pd);
}

void pd_ucpd_read_cc(uint8_t* cc1, uint8_t* cc2) {
    const uint32_t status = read(VESK_UCPD_SR);
    *cc1 = static_cast<uint8_t>((status >> VESK_UCPD_SR_VSTATE_CC1_SHIFT) & VESK_UCPD_SR_VSTATE_MASK);
    *cc2 = static_cast<uint8_t>((status >> VESK_UCPD_SR_VSTATE_CC2_SHIFT) & VESK_UCPD_SR_VSTATE_MASK);
}

// Enabling clears the two detector-disable bits, and disabling sets them.
void pd_ucpd_detectors_enable(bool enabled) {
    constexpr uint32_t kDisable = VESK_UCPD_CR_CC1TCDIS | VESK_UCPD_CR_CC2TCDIS;
    enabled ? modify(VESK_UCPD_CR, kDisable, 0) : modify(VESK_UCPD_CR, 0, kDisable);
}

void pd_ucpd_select_line(PowerUsbPd* pd, uint8_t line) {
    vesk::CriticalSection critical;
    pd->rx_len = 0;
    if(line != 0) {
        modify(VESK_UCPD_CR, VESK_UCPD_CR_PHYCCSEL, line == 2 ? VESK_UCPD_CR_PHYCCSEL : 0);
        modify(VESK_UCPD_IMR, 0, kMessageInterrupts);
    } else {
        modify(VESK_UCPD_CR, VESK_UCPD_CR_PHYRXEN, 0);
        modify(VESK_UCPD_IMR, kMessageInterrupts | VESK_UCPD_SR_TXIS, 0);
    }
}

void pd_ucpd_receiver_enable(bool enabled) {
    enabled ? modify(VESK_UCPD_CR, 0, VESK_UCPD_CR_PHYRXEN) : modify(VESK_UCPD_CR, VESK_UCPD_CR_PHYRXEN, 0);
}

void pd_ucpd_send_hard_reset(void) {
    modify(VESK_UCPD_CR, 0, VESK_UCPD_CR_TXHRST);
}

// Oversized messages and any ordered set other than SOP crash the check. The critical section
// makes the tx_busy test and set one step against the interrupt. The bytes are copied into tx_buf,
// so the caller's buffer is not needed afterwards. Once TXSEND is given, the interrupt feeds the
// bytes.
bool pd_ucpd_transmit(PowerUsbPd* pd, uint8_t ord_set, const uint8_t* data, uint8_t size) {
    vesk_check(ord_set == PdOrderedSetSop);
    vesk_check(size <= PD_MESSAGE_BYTES);
    vesk::CriticalSection critical;
    // A message still on its way out keeps its bytes.
    if(pd->tx_busy) return false;
    pd->tx_busy = true;
    std::memcpy(pd->tx_buf, data, size);
    pd->tx_len = size;
    pd->tx_pos = 0;
    pd->tx_ord_set = ord_set;
    write(VESK_UCPD_TX_ORDSET, VESK_UCPD_TX_ORDSET_SOP);
    write(VESK_UCPD_TX_PAYSZ, size);
    modify(VESK_UCPD_IMR, 0, VESK_UCPD_SR_TXIS);
    // TXMODE is cleared to ordinary message mode as TXSEND is set.
    modify(VESK_UCPD_CR, VESK_UCPD_CR_TXMODE, VESK_UCPD_CR_TXSEND);
    return true;
}

} // extern "C"
