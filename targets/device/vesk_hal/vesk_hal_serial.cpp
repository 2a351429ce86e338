/*
 * Drives the six USART/UART blocks by direct register access. A per-id table gives each port its
 * register base, pins, interrupt, bus clock and kernel-clock select field. vesk_hal_serial_init
 * allocates a state record that serial_state holds until deinit frees it, and every other entry
 * point finds that record through state_of, which crashes on a null handle or an uninitialised
 * port, so init must come first. Settings the peripheral takes only while disabled are wrapped in
 * suspend and resume, which wait for the last frame to leave and for the enable acknowledgements.
 * Reception runs through the shared interrupt handler, which turns status flags into callback
 * events; transmission polls the FIFO.
 */
#include "vesk_hal_serial.h"

#include <stdlib.h>

#include <vesk_core_regs.h>
#include <vesk_cpu.h>
#include <vesk_mmio.h>

#include <vesk/core/vesk_base.h>
#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_common_defines.h>
#include <vesk/core/vesk_kernel.h>

#include "gpio/vesk_hal_gpio.h"
#include "gpio/vesk_hal_gpio_regs.h"
#include "gpio/vesk_hal_resources.h"
#include "clock/vesk_hal_bus.h"
#include "clock/vesk_hal_rcc_regs.h"
#include "vesk_hal_clock_config.h"
#include "vesk_hal_cortex.h"
#include "vesk_hal_interrupt.h"
#include "vesk_hal_usart_regs.h"

namespace {

// Fixed wiring of one port; a null pin pointer means the board has no such pin, and configure_pin
// then skips it.
struct VeskHalSerialResources {
    uint32_t peripheral;
    GpioAltFn alt_fn;
    const GpioPin* tx;
    const GpioPin* rx;
    const GpioPin* rts;
    const GpioPin* cts;
    VeskHalInterruptId interrupt_id;
    VeskHalBus bus;
    uint32_t select_register; // kernel clock choice
    // Bit position of this port's two-bit field in select_register; init clears both bits and
    // writes the system-clock choice there.
    uint32_t select_shift;
};

// One row per port id. The ports without pins on this board keep their peripheral only.
const VeskHalSerialResources vesk_hal_serial_resources[VeskHalSerialIdMax] = {
    {VESK_USART1_BASE, GpioAltFn7USART1, &gpio_usart1_tx, &gpio_usart1_rx, &gpio_usart1_rts, &gpio_usart1_cts,
     VeskHalInterruptIdUsart1, VeskHalBusUSART1, VESK_RCC_CCIPR1, 0},
    {VESK_USART2_BASE, GpioAltFn7USART2, &gpio_usart2_tx, &gpio_usart2_rx, nullptr, nullptr, VeskHalInterruptIdUsart2,
     VeskHalBusUSART2, VESK_RCC_CCIPR1, 2},
    {VESK_USART3_BASE, GpioAltFn7USART3, nullptr, nullptr, nullptr, nullptr, VeskHalInterruptIdUsart3, VeskHalBusUSART3,
     VESK_RCC_CCIPR1, 4},
    {VESK_UART4_BASE, GpioAltFn8UART4, nullptr, nullptr, nullptr, nullptr, VeskHalInterruptIdUart4, VeskHalBusUART4,
     VESK_RCC_CCIPR1, 6},
    {VESK_UART5_BASE, static_cast<GpioAltFn>(8), nullptr, nullptr, nullptr, nullptr, VeskHalInterruptIdUart5,
     VeskHalBusUART5, VESK_RCC_CCIPR1, 8},
    {VESK_USART6_BASE, static_cast<GpioAltFn>(7), &gpio_log_usart_tx, &gpio_log_usart_rx, nullptr, nullptr,
     VeskHalInterruptIdUsart6, VeskHalBusUSART6, VESK_RCC_CCIPR2, 24},
};

// Driver state of an initialised port.
struct VeskHalSerial {
    // Points back at the caller's handle, so the interrupt handler can pass it to the receive
    // callback.
    VeskHalSerialHandle* handle;
    uint32_t peripheral;
    // Read by the interrupt handler; set_callback writes it and the context inside one critical
    // section, so they change together.
    VeskHalSerialRxCallback rx_callback;
    VeskHalSerialTxCallback tx_callback;
    void* callback_context;
    // True from just before the interrupt handler is installed until just after it is removed; the
    // handler and deinit both check it.
    bool rx_isr_installed;
};

// One state record per port id, null while that port is not initialised; init fills the slot and
// deinit empties it.
VeskHalSerial* serial_state[VeskHalSerialIdMax];

// Range accepted by is_baud_rate_supported, and so by set_baud_rate.
constexpr uint32_t kMinimumBaudRate = 10;
constexpr uint32_t kMaximumBaudRate = 20000000;
// Above this rate set_baud_rate switches to oversampling by 8.
constexpr uint32_t kOversampling16Limit = 10000000;
// Longest piece of a transmit timeout measured with one cycle-counter deadline.
constexpr uint32_t kDeadlineSliceMs = 1000;

VeskHalSerial* state_of(const VeskHalSerialHandle* handle) {
    if(handle == nullptr) vesk_crash("Serial: handle is NULL");
    vesk_check(handle->id < VeskHalSerialIdMax);
    VeskHalSerial* serial = serial_state[handle->id];
    if(serial == nullptr) vesk_crash("Serial: handle is not initialized");
    return serial;
}

const VeskHalSerialResources& resources_of(const VeskHalSerialHandle* handle) {
    return vesk_hal_serial_resources[handle->id];
}

uint32_t read_reg(const VeskHalSerial* serial, uint32_t offset) {
    return vesk_mmio_read32(serial->peripheral + offset);
}

void write_reg(const VeskHalSerial* serial, uint32_t offset, uint32_t value) {
    vesk_mmio_write32(serial->peripheral + offset, value);
}

void modify_reg(const VeskHalSerial* serial, uint32_t offset, uint32_t clear, uint32_t set) {
    vesk_mmio_modify32(serial->peripheral + offset, clear, set);
}

// Spins with no timeout until the masked status bits equal `expected`.
void wait_isr(const VeskHalSerial* serial, uint32_t mask, uint32_t expected) {
    while((read_reg(serial, VESK_USART_ISR) & mask) != expected) {}
}

uint32_t bit_if(bool condition, uint32_t bit) {
    return condition ? bit : 0;
}

bool is_running(const VeskHalSerial* serial) {
    return read_reg(serial, VESK_USART_CR1) & VESK_USART_CR1_UE;
}

// Prescaler index (PRESC field) that keeps the divider within 16 bits.
uint32_t prescaler_index(uint32_t clock, uint32_t baud_rate, bool over8) {
    // How far clock/baud overflows the divider: shifted by 16, or by 15 with oversampling by 8,
    // where the divider is twice clock/baud. The first step whose bound is above q wins; e.g. a
    // 160 MHz clock at 1200 baud gives 133333 >> 16 = 2, not below 2 but below 4, so index 2. A q
    // of 128 or more falls through to index 11.
    const uint32_t q = (clock / baud_rate) >> (over8 ? 15 : 16);
    constexpr struct {
        uint32_t below;
        uint32_t index;
    } kSteps[] = {{1, 0}, {2, 1}, {4, 2}, {6, 3}, {8, 4}, {10, 5}, {12, 6}, {16, 7}, {32, 8}, {64, 9}, {128, 10}};
    for(const auto& step : kSteps) {
        if(q < step.below) return step.index;
    }
    return 11;
}

void serial_isr(void* context) {
    // The port id travels as the pointer value of the interrupt context, set by install_isr.
    vesk_hal_serial_irq_handler(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)));
}

void install_isr(VeskHalSerial* serial, bool install) {
    const VeskHalInterruptId interrupt = resources_of(serial->handle).interrupt_id;
    // The handler checks the flag: it is set before the handler goes in and cleared after it left.
    if(install) {
        serial->rx_isr_installed = true;
        vesk_hal_interrupt_set_isr(interrupt, serial_isr, reinterpret_cast<void*>(uintptr_t{serial->handle->id}));
    } else {
        vesk_hal_interrupt_set_isr(interrupt, nullptr, nullptr);
        serial->rx_isr_installed = false;
    }
}

// Off means analog mode with no pull, which also drops the alternate function.
void configure_pin(const GpioPin* pin, bool on, GpioPull pull, GpioAltFn alt_fn) {
    if(pin == nullptr) return;
    if(on) {
        vesk_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, pull, GpioSpeedHigh, alt_fn);
    } else {
        vesk_hal_gpio_init_ex(pin, GpioModeAnalog, GpioPullNo, GpioSpeedLow, GpioAltFnUnused);
    }
}

} // namespace

extern "C" {

void vesk_hal_serial_init(VeskHalSerialHandle* handle, uint32_t baud_rate) {
    if(handle == nullptr) vesk_crash("Serial: handle is NULL");
    if(handle->id >= VeskHalSerialIdMax) vesk_crash("Invalid serial id");
    // A port may be initialised once until deinit; a second init trips this check.
    vesk_check(serial_state[handle->id] == nullptr);

    auto* serial = static_cast<VeskHalSerial*>(calloc(1, sizeof(VeskHalSerial)));
    serial->handle = handle;
    serial->peripheral = resources_of(handle).peripheral;
    // Stored before any setter runs, since each of them reaches the state through state_of.
    serial_state[handle->id] = serial;

    const VeskHalSerialResources& res = resources_of(handle);
    // Clears the port's two-bit clock-select field and selects the system clock before the bus
    // clock is turned on.
    vesk_mmio_modify32(VESK_RCC_BASE + res.select_register, 3u << res.select_shift,
                       VESK_RCC_USART_SEL_SYSCLK << res.select_shift);
    vesk_hal_bus_enable(res.bus);

    // Zeroing CR1 also clears the enable bit, so the setters below find the port stopped and write
    // without suspending it.
    write_reg(serial, VESK_USART_CR1, 0);
    write_reg(serial, VESK_USART_CR2, 0);
    write_reg(serial, VESK_USART_CR3, 0);
    vesk_hal_serial_set_transfer_direction(handle, VeskHalSerialDirectionTxRx);
    vesk_hal_serial_set_config(handle, VeskHalSerialConfigDataBits8, VeskHalSerialConfigParityNone,
                               VeskHalSerialConfigStopBits_1);
    // Crashes through the setter's check when baud_rate is outside 10 to 20,000,000.
    vesk_hal_serial_set_baud_rate(handle, baud_rate);
    vesk_hal_serial_set_hw_flow_control(handle, VeskHalSerialHwFlowControlNone);

    // FIFO on, both thresholds at their lowest (one eighth).
    modify_reg(serial, VESK_USART_CR3, VESK_USART_CR3_TXFTCFG | VESK_USART_CR3_RXFTCFG, 0);
    modify_reg(serial, VESK_USART_CR1, 0, VESK_USART_CR1_FIFOEN);
    // Enables the port and waits for the transmitter and receiver acknowledgements; the flush
    // after it leaves both FIFOs empty.
    vesk_hal_serial_resume(handle);
    vesk_hal_serial_clear(handle, VeskHalSerialDirectionTxRx);
}

void vesk_hal_serial_deinit(VeskHalSerialHandle* handle) {
    if(handle == nullptr) vesk_crash("Serial: handle is NULL");
    vesk_check(handle->id < VeskHalSerialIdMax);
    VeskHalSerial* serial = serial_state[handle->id];
    if(serial == nullptr) return;
    // Reception is stopped first, so the interrupt handler is removed before the state it reads is
    // freed below.
    if(serial->rx_isr_installed) vesk_hal_serial_async_rx_stop(handle);
    // What is still in the FIFO leaves before the port goes quiet.
    if(is_running(serial)) wait_isr(serial, VESK_USART_ISR_TC, VESK_USART_ISR_TC);
    // Clearing CR1 disables the port together with its receive interrupt enables.
    write_reg(serial, VESK_USART_CR1, 0);
    const VeskHalSerialResources& res = resources_of(handle);
    configure_pin(res.tx, false, GpioPullNo, res.alt_fn);
    configure_pin(res.rx, false, GpioPullNo, res.alt_fn);
    vesk_hal_bus_disable(res.bus);
    // The slot is emptied before the memory is freed, so a later state_of on this id crashes
    // rather than reach freed state.
    serial_state[handle->id] = nullptr;
    free(serial);
}

bool vesk_hal_serial_is_baud_rate_supported(VeskHalSerialHandle* handle, uint32_t baud_rate) {
    (void)handle;
    return baud_rate >= kMinimumBaudRate && baud_rate <= kMaximumBaudRate;
}

void vesk_hal_serial_set_baud_rate(VeskHalSerialHandle* handle, uint32_t baud_rate) {
    VeskHalSerial* serial = state_of(handle);
    vesk_check(vesk_hal_serial_is_baud_rate_supported(handle, baud_rate));
    const uint32_t clock = vesk_hal_clock_usart_hz;
    const bool over8 = baud_rate > kOversampling16Limit;
    const uint32_t presc = prescaler_index(clock, baud_rate, over8);
    const uint32_t divided = clock / vesk_usart_prescaler_divider[presc];
    uint32_t brr;
    if(over8) {
        // With oversampling by 8 the divider is 2*divided/baud, rounded, and its low four bits are
        // stored shifted right by one. E.g. divided at 160 MHz and 12,000,000 baud: (320e6 + 6e6)
        // / 12e6 = 27 = 0x1B, so brr = 0x10 | 0x5 = 0x15.
        const uint32_t div = (divided * 2 + baud_rate / 2) / baud_rate;
        brr = (div & 0xFFF0u) | ((div & 0x000Fu) >> 1);
    } else {
        // Rounded divided/baud: e.g. 160 MHz at 115200 baud gives (160,000,000 + 57,600) / 115,200
        // = 1389.
        brr = (divided + baud_rate / 2) / baud_rate;
    }
    // The rate registers only take writes while the port is off.
    const bool running = is_running(serial);
    if(running) vesk_hal_serial_suspend(handle);
    modify_reg(serial, VESK_USART_CR1, VESK_USART_CR1_OVER8, bit_if(over8, VESK_USART_CR1_OVER8));
    write_reg(serial, VESK_USART_PRESC, presc);
    // The register takes 16 bits; any higher bits of the result are dropped.
    write_reg(serial, VESK_USART_BRR, brr & 0xFFFFu);
    if(running) vesk_hal_serial_resume(handle);
}

uint32_t vesk_hal_serial_get_baud_rate(VeskHalSerialHandle* handle) {
    VeskHalSerial* serial = state_of(handle);
    // PRESC values above 11 are read as 11, the last table index set_baud_rate can write.
    const uint32_t presc = read_reg(serial, VESK_USART_PRESC) & 0xFu;
    const uint32_t divided = vesk_hal_clock_usart_hz / vesk_usart_prescaler_divider[presc < 12 ? presc : 11];
    const uint32_t brr = read_reg(serial, VESK_USART_BRR) & 0xFFFFu;
    if(read_reg(serial, VESK_USART_CR1) & VESK_USART_CR1_OVER8) {
        // Undoes the over-8 packing by moving the three stored low bits back up one place: the
        // 0x15 of the set_baud_rate example becomes 0x1A = 26, and 320e6 / 26 reads back as about
        // 12.3 million.
        const uint32_t div = (brr & 0xFFF0u) | ((brr & 0x0007u) << 1);
        // A zero divider register reads as rate 0 instead of being divided by.
        return div ? divided * 2 / div : 0;
    }
    return brr ? divided / brr : 0;
}

bool vesk_hal_serial_set_auto_baud_rate(VeskHalSerialHandle* handle, VeskHalSerialAutoBaudRateMode mode,
                                        uint32_t timeout) {
    VeskHalSerial* serial = state_of(handle);
    vesk_check(mode <= VeskHalSerialAutoBaudRateMode0x55Frame);
    const bool running = is_running(serial);
    if(running) vesk_hal_serial_suspend(handle);
    // Sets ABREN and writes the mode into the ABRMOD field while the port is off; the resume after
    // it runs even when the port was stopped on entry.
    modify_reg(serial, VESK_USART_CR2, VESK_USART_CR2_ABRMOD,
               VESK_USART_CR2_ABREN | (static_cast<uint32_t>(mode) << VESK_USART_CR2_ABRMOD_SHIFT));
    vesk_hal_serial_resume(handle);
    // A fresh measurement on the next frame, whatever an earlier one left in the flags.
    write_reg(serial, VESK_USART_RQR, VESK_USART_RQR_ABRRQ);

    // The wait may last seconds: a tick of sleep between polls, not a bare yield, lets the
    // threads below the caller's priority (the timer service among them) run meanwhile.
    const uint32_t start = vesk_get_tick();
    uint32_t isr = 0;
    while(true) {
        isr = read_reg(serial, VESK_USART_ISR);
        if(isr & (VESK_USART_ISR_ABRF | VESK_USART_ISR_ABRE)) break;
        // Unsigned subtraction keeps the elapsed count right across a wrap of the tick counter.
        if(vesk_get_tick() - start >= vesk_ms_to_ticks(timeout)) break;
        vesk_delay_ms(1);
    }
    return !(isr & VESK_USART_ISR_ABRE);
}

void vesk_hal_serial_set_hw_flow_control(VeskHalSerialHandle* handle, VeskHalSerialHwFlowControl flow_control) {
    VeskHalSerial* serial = state_of(handle);
    const VeskHalSerialResources& res = resources_of(handle);
    // Ports without both RTS and CTS pins in the table ignore the call.
    if(res.rts == nullptr || res.cts == nullptr) return;
    vesk_check(flow_control <= VeskHalSerialHwFlowControlRtsCts);
    // The setting is a bit mask: RtsCts = 3 turns on both.
    const bool rts = flow_control & VeskHalSerialHwFlowControlRts;
    const bool cts = flow_control & VeskHalSerialHwFlowControlCts;
    const bool running = is_running(serial);
    if(running) vesk_hal_serial_suspend(handle);
    // Pins are switched while the port is off; a line not asked for goes back to analog.
    configure_pin(res.rts, rts, GpioPullNo, res.alt_fn);
    configure_pin(res.cts, cts, GpioPullNo, res.alt_fn);
    modify_reg(serial, VESK_USART_CR3, VESK_USART_CR3_RTSE | VESK_USART_CR3_CTSE,
               bit_if(rts, VESK_USART_CR3_RTSE) | bit_if(cts, VESK_USART_CR3_CTSE));
    if(running) vesk_hal_serial_resume(handle);
}

void vesk_hal_serial_set_callback(VeskHalSerialHandle* handle, VeskHalSerialTxCallback tx_callback,
                                  VeskHalSerialRxCallback rx_callback, void* context) {
    VeskHalSerial* serial = state_of(handle);
    VESK_CRITICAL_ENTER();
    serial->tx_callback = tx_callback;
    serial->rx_callback = rx_callback;
    serial->callback_context = context;
    VESK_CRITICAL_EXIT();
}

void vesk_hal_serial_async_rx_start(VeskHalSerialHandle* handle, bool report_errors) {
    VeskHalSerial* serial = state_of(handle);
    VESK_CRITICAL_ENTER();
    // Handler installed and flag set before the receive interrupt is unmasked, so the first
    // interrupt finds both in place.
    install_isr(serial, true);
    modify_reg(serial, VESK_USART_CR1, 0, VESK_USART_CR1_RXFNEIE);
    if(report_errors) {
        // Parity errors have their own enable in CR1; EIE in CR3 covers framing, noise and
        // overrun. The handler reads both enables back to choose what to report.
        modify_reg(serial, VESK_USART_CR1, 0, VESK_USART_CR1_PEIE);
        modify_reg(serial, VESK_USART_CR3, 0, VESK_USART_CR3_EIE);
    }
    VESK_CRITICAL_EXIT();
}

void vesk_hal_serial_async_rx_stop(VeskHalSerialHandle* handle) {
    VeskHalSerial* serial = state_of(handle);
    VESK_CRITICAL_ENTER();
    // Interrupts are masked before the handler is removed, the reverse of the order in
    // async_rx_start.
    modify_reg(serial, VESK_USART_CR1, VESK_USART_CR1_RXFNEIE | VESK_USART_CR1_PEIE, 0);
    modify_reg(serial, VESK_USART_CR3, VESK_USART_CR3_EIE, 0);
    install_isr(serial, false);
    VESK_CRITICAL_EXIT();
}

void vesk_hal_serial_irq_handler(uint32_t id) {
    vesk_check(id < VeskHalSerialIdMax);
    VeskHalSerial* serial = serial_state[id];
    // Runs only while reception is started; a call for a port without it trips the check.
    vesk_check(serial != nullptr && serial->rx_isr_installed);

    constexpr struct {
        uint32_t flag;
        uint32_t event;
    } kErrors[] = {
        {VESK_USART_ISR_FE, VeskHalSerialRxEventFrameError},
        {VESK_USART_ISR_NE, VeskHalSerialRxEventNoiseError},
        {VESK_USART_ISR_PE, VeskHalSerialRxEventParityError},
        {VESK_USART_ISR_ORE, VeskHalSerialRxEventOverrunError},
    };
    const uint32_t isr = read_reg(serial, VESK_USART_ISR);
    // Every error flag found is cleared, reported or not: an overrun also raises the receive
    // interrupt, so a flag left set would bring the handler back for ever. Only the errors
    // whose report was asked for reach the callback.
    uint32_t reported = 0;
    // The enables that async_rx_start set decide which errors are reported.
    if(read_reg(serial, VESK_USART_CR3) & VESK_USART_CR3_EIE) {
        reported |= VESK_USART_ISR_FE | VESK_USART_ISR_NE | VESK_USART_ISR_ORE;
    }
    if(read_reg(serial, VESK_USART_CR1) & VESK_USART_CR1_PEIE) reported |= VESK_USART_ISR_PE;
    uint32_t events = 0;
    // RXFNE is not cleared here; it drops as the callback reads bytes out of the FIFO.
    if(isr & VESK_USART_ISR_RXFNE) events |= VeskHalSerialRxEventData;
    for(const auto& error : kErrors) {
        if(!(isr & error.flag)) continue;
        // ICR clears the flags written as 1, so writing only this flag leaves the others alone.
        write_reg(serial, VESK_USART_ICR, error.flag);
        if(reported & error.flag) events |= error.event;
    }
    // events is a mask of enum bits cast to the enum type; e.g. a received byte with a reported
    // overrun gives 1 | 32 = 33.
    if(serial->rx_callback != nullptr && events != 0) {
        serial->rx_callback(serial->handle, static_cast<VeskHalSerialRxEvent>(events), serial->callback_context);
    }
}

bool vesk_hal_serial_rx_available(VeskHalSerialHandle* handle) {
    // Does not block: true while the receive FIFO holds at least one byte.
    return read_reg(state_of(handle), VESK_USART_ISR) & VESK_USART_ISR_RXFNE;
}

uint8_t vesk_hal_serial_rx(VeskHalSerialHandle* handle) {
    // Reading RDR takes the byte out of the receive FIFO.
    return static_cast<uint8_t>(read_reg(state_of(handle), VESK_USART_RDR));
}

size_t vesk_hal_serial_tx(VeskHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size, uint32_t timeout) {
    VeskHalSerial* serial = state_of(handle);
    vesk_check(buffer && buffer_size > 0);
    const bool forever = timeout == VeskWaitForever;
    // The cycle counter spans about 26 s, so a longer deadline is taken one second at a time.
    uint32_t remaining_ms = forever ? 0 : timeout;
    // E.g. a timeout of 2500 ms runs as slices of 1000, 1000 and 500 ms. A timeout of 0 makes
    // remaining_ms zero, so the call ends at the first expired check with a full FIFO.
    uint32_t slice_ms = remaining_ms < kDeadlineSliceMs ? remaining_ms : kDeadlineSliceMs;
    VeskHalCortexTimer deadline = vesk_hal_cortex_timer_get(slice_ms * 1000);
    size_t sent = 0;
    while(sent < buffer_size) {
        // The deadline is checked only while the FIFO is full; as long as there is room, bytes
        // keep going whatever the clock says.
        if(read_reg(serial, VESK_USART_ISR) & VESK_USART_ISR_TXFNF) {
            write_reg(serial, VESK_USART_TDR, buffer[sent++]);
        } else if(!forever && vesk_hal_cortex_timer_is_expired(deadline)) {
            remaining_ms -= slice_ms;
            // The last slice is the remainder, so a timeout that is not a whole number of seconds
            // also ends here.
            if(remaining_ms == 0) break;
            slice_ms = remaining_ms < kDeadlineSliceMs ? remaining_ms : kDeadlineSliceMs;
            deadline = vesk_hal_cortex_timer_get(slice_ms * 1000);
        }
    }
    return sent;
}

void vesk_hal_serial_clear(VeskHalSerialHandle* handle, VeskHalSerialDirection direction) {
    VeskHalSerial* serial = state_of(handle);
    if(direction & VeskHalSerialDirectionTx) {
        // Flush request for queued transmit data, then a wait for the FIFO-empty flag.
        write_reg(serial, VESK_USART_RQR, VESK_USART_RQR_TXFRQ);
        wait_isr(serial, VESK_USART_ISR_TXFE, VESK_USART_ISR_TXFE);
    }
    if(direction & VeskHalSerialDirectionRx) {
        write_reg(serial, VESK_USART_RQR, VESK_USART_RQR_RXFRQ);
        // Flush request for received data, then a wait until the FIFO reports no byte.
        wait_isr(serial, VESK_USART_ISR_RXFNE, 0);
    }
}

void vesk_hal_serial_set_config(VeskHalSerialHandle* handle, VeskHalSerialConfigDataBits data_bits,
                                VeskHalSerialConfigParity parity, VeskHalSerialConfigStopBits stop_bits) {
    VeskHalSerial* serial = state_of(handle);
    // Word length counts the parity bit: M1:M0 = 10 seven, 00 eight, 01 nine.
    constexpr uint32_t kWordLength[] = {VESK_USART_CR1_M1, 0, VESK_USART_CR1_M0};
    constexpr uint32_t kParity[] = {0, VESK_USART_CR1_PCE, VESK_USART_CR1_PCE | VESK_USART_CR1_PS};
    // STOP field codes by enum order: 0.5 bit gives 1, 1 gives 0, 1.5 gives 3, 2 gives 2.
    constexpr uint32_t kStop[] = {1, 0, 3, 2};
    // Each enum value indexes these tables directly, so a value past their end crashes instead.
    if(static_cast<uint32_t>(data_bits) >= COUNT_OF(kWordLength)) vesk_crash("Serial: Invalid data bits");
    if(static_cast<uint32_t>(parity) >= COUNT_OF(kParity)) vesk_crash("Serial: Invalid parity");
    if(static_cast<uint32_t>(stop_bits) >= COUNT_OF(kStop)) vesk_crash("Serial: Invalid stop bits");
    const bool running = is_running(serial);
    if(running) vesk_hal_serial_suspend(handle);
    // E.g. DataBits7 with ParityOdd writes M1 | PCE | PS into CR1.
    modify_reg(serial, VESK_USART_CR1, VESK_USART_CR1_M0 | VESK_USART_CR1_M1 | VESK_USART_CR1_PCE | VESK_USART_CR1_PS,
               kWordLength[data_bits] | kParity[parity]);
    modify_reg(serial, VESK_USART_CR2, VESK_USART_CR2_STOP, kStop[stop_bits] << VESK_USART_CR2_STOP_SHIFT);
    if(running) vesk_hal_serial_resume(handle);
}

void vesk_hal_serial_set_transfer_direction(VeskHalSerialHandle* handle, VeskHalSerialDirection direction) {
    VeskHalSerial* serial = state_of(handle);
    // Direction is a bit mask from 0 to 3; None leaves both pins analog and both halves off.
    if(static_cast<uint32_t>(direction) > VeskHalSerialDirectionTxRx) {
        vesk_crash("Serial: Invalid transfer direction");
    }
    const VeskHalSerialResources& res = resources_of(handle);
    const bool tx = direction & VeskHalSerialDirectionTx;
    const bool rx = direction & VeskHalSerialDirectionRx;
    configure_pin(res.tx, tx, GpioPullNo, res.alt_fn);
    // The receive pin gets a pull-up, so an unconnected line idles high.
    configure_pin(res.rx, rx, GpioPullUp, res.alt_fn);
    // Unlike the rate and format setters this writes without suspending; resume later reads TE and
    // RE to know which acknowledgements to wait for.
    modify_reg(serial, VESK_USART_CR1, VESK_USART_CR1_TE | VESK_USART_CR1_RE,
               bit_if(tx, VESK_USART_CR1_TE) | bit_if(rx, VESK_USART_CR1_RE));
}

void vesk_hal_serial_suspend(VeskHalSerialHandle* handle) {
    VeskHalSerial* serial = state_of(handle);
    // Switching the port off cuts what is still on its way: let the last frame leave first.
    if(is_running(serial) && (read_reg(serial, VESK_USART_CR1) & VESK_USART_CR1_TE)) {
        wait_isr(serial, VESK_USART_ISR_TC, VESK_USART_ISR_TC);
    }
    modify_reg(serial, VESK_USART_CR1, VESK_USART_CR1_UE, 0);
    // Then waits until both acknowledge bits have dropped, so the next write finds the port fully
    // off.
    while(read_reg(serial, VESK_USART_ISR) & (VESK_USART_ISR_TEACK | VESK_USART_ISR_REACK)) {}
}

void vesk_hal_serial_resume(VeskHalSerialHandle* handle) {
    VeskHalSerial* serial = state_of(handle);
    modify_reg(serial, VESK_USART_CR1, 0, VESK_USART_CR1_UE);
    // Only enabled halves acknowledge: with TE alone it waits for TEACK set and REACK clear; with
    // neither enabled it returns at once.
    uint32_t expected = 0;
    const uint32_t cr1 = read_reg(serial, VESK_USART_CR1);
    if(cr1 & VESK_USART_CR1_TE) expected |= VESK_USART_ISR_TEACK;
    if(cr1 & VESK_USART_CR1_RE) expected |= VESK_USART_ISR_REACK;
    wait_isr(serial, VESK_USART_ISR_TEACK | VESK_USART_ISR_REACK, expected);
}

} // extern "C"
