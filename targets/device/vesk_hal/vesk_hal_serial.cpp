#include "vesk_hal_serial.h"

#include <vesk_mmio.h>

#include <vesk/core/vesk_base.h>
#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_log.h>

#include "vesk_hal_clock_config.h"
#include "vesk_hal_cortex.h"
#include "vesk_hal_usart_regs.h"

namespace {

constexpr uint32_t kPortBase[VeskHalSerialIdMax] = {
    VESK_USART1_BASE, VESK_USART2_BASE, VESK_USART3_BASE, VESK_UART4_BASE, VESK_UART5_BASE, VESK_USART6_BASE,
};

constexpr uint32_t kMinimumBaudRate = 9600;
constexpr uint32_t kMaximumBaudRate = 4000000;

VeskHalSerialHandle serial_handles[VeskHalSerialIdMax] = {
    {VeskHalSerialIdUsart1, false}, {VeskHalSerialIdUsart2, false}, {VeskHalSerialIdUsart3, false},
    {VeskHalSerialIdUart4, false},  {VeskHalSerialIdUart5, false},  {VeskHalSerialIdUsart6, false},
};

VeskHalSerialHandle* log_handle = nullptr;

uint32_t reg(const VeskHalSerialHandle* handle, uint32_t offset) {
    vesk_check(handle && handle->id < VeskHalSerialIdMax);
    return kPortBase[handle->id] + offset;
}

bool tx_fifo_has_room(const VeskHalSerialHandle* handle) {
    return vesk_mmio_read32(reg(handle, VESK_USART_ISR)) & VESK_USART_ISR_TXFNF;
}

void log_callback(const uint8_t* data, size_t size, void* context) {
    vesk_hal_serial_tx(static_cast<VeskHalSerialHandle*>(context), data, size, VeskWaitForever);
}

} // namespace

extern "C" {

void vesk_hal_serial_init(VeskHalSerialHandle* handle, uint32_t baud_rate) {
    vesk_check(baud_rate >= kMinimumBaudRate && baud_rate <= kMaximumBaudRate);
    vesk_check(!(vesk_mmio_read32(reg(handle, VESK_USART_CR1)) & VESK_USART_CR1_UE));
    // 8 data bits, no parity, one stop bit, oversampling by 16, FIFO on.
    vesk_mmio_write32(reg(handle, VESK_USART_CR2), 0);
    vesk_mmio_write32(reg(handle, VESK_USART_CR3), 0);
    vesk_mmio_write32(reg(handle, VESK_USART_PRESC), 0);
    vesk_mmio_write32(reg(handle, VESK_USART_BRR), (vesk_hal_clock_usart_hz + baud_rate / 2) / baud_rate);
    vesk_mmio_write32(reg(handle, VESK_USART_CR1),
                      VESK_USART_CR1_FIFOEN | VESK_USART_CR1_TE | VESK_USART_CR1_RE | VESK_USART_CR1_UE);
    while(!(vesk_mmio_read32(reg(handle, VESK_USART_ISR)) & VESK_USART_ISR_TEACK)) {
    }
}

void vesk_hal_serial_deinit(VeskHalSerialHandle* handle) {
    while(!(vesk_mmio_read32(reg(handle, VESK_USART_ISR)) & VESK_USART_ISR_TC)) {
    }
    vesk_mmio_write32(reg(handle, VESK_USART_CR1), 0);
}

size_t vesk_hal_serial_tx(VeskHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size, uint32_t timeout) {
    vesk_check(buffer && buffer_size > 0);
    const bool forever = timeout == VeskWaitForever;
    const VeskHalCortexTimer deadline = vesk_hal_cortex_timer_get(forever ? 0 : timeout * 1000);
    size_t sent = 0;
    while(sent < buffer_size) {
        if(tx_fifo_has_room(handle)) {
            vesk_mmio_write32(reg(handle, VESK_USART_TDR), buffer[sent++]);
        } else if(!forever && vesk_hal_cortex_timer_is_expired(deadline)) {
            break;
        }
    }
    return sent;
}

void vesk_hal_serial_control_set_logging_config(VeskHalSerialId serial_id, uint32_t baud_rate) {
    vesk_check(serial_id <= VeskHalSerialIdMax);
    vesk_check(baud_rate >= kMinimumBaudRate && baud_rate <= kMaximumBaudRate);
    if(log_handle) {
        vesk_log_remove_handler(VeskLogHandler{log_callback, log_handle});
        vesk_hal_serial_deinit(log_handle);
        log_handle->in_use = false;
        log_handle = nullptr;
    }
    if(serial_id == VeskHalSerialIdMax || serial_handles[serial_id].in_use) return;
    log_handle = &serial_handles[serial_id];
    log_handle->in_use = true;
    vesk_hal_serial_init(log_handle, baud_rate);
    vesk_log_add_handler(VeskLogHandler{log_callback, log_handle});
}

} // extern "C"
