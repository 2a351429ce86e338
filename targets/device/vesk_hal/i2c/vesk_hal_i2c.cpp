// Transfers are polled: every wait looks at the deadline, and a stop before the last byte
// (the peripheral stops by itself after a missing acknowledge) ends the transfer early. A
// missing acknowledge fails the transfer even when every byte had been handed over.

#include "vesk_hal_i2c.h"

#include <stdint.h>

#include <vesk_mmio.h>

#include <vesk/core/vesk_check.h>

#include "vesk_hal_cortex.h"
#include "vesk_hal_i2c_regs.h"

namespace {

class Transfer {
public:
    // The deadline is taken once here, so every wait of one transfer call shares it: 50 ms becomes
    // 50 000 us. The product is formed in 64 bits and must fit in 32, which limits the time-out to
    // 4 294 967 ms.
    Transfer(VeskHalI2cBusHandle* handle, uint32_t timeout_ms) : base_(handle->bus->i2c) {
        const uint64_t timeout_us = uint64_t{timeout_ms} * 1000u;
        vesk_check(timeout_us <= UINT32_MAX);
        deadline_ = vesk_hal_cortex_timer_get(static_cast<uint32_t>(timeout_us));
    }

    uint32_t flags() const { return vesk_mmio_read32(base_ + VESK_I2C_ISR); }
    bool expired() const { return vesk_hal_cortex_timer_is_expired(deadline_); }

    // Waits for any of `wanted`; false at the deadline or at a stop that is not wanted.
    bool wait(uint32_t wanted) const {
        while(true) {
            const uint32_t now = flags();
            // The wanted flags are checked before the stop, so a stop that is itself wanted counts
            // as success.
            if(now & wanted) return true;
            if((now & VESK_I2C_ISR_STOPF) || expired()) return false;
        }
    }

    bool wait_bus_free() const {
        while(flags() & VESK_I2C_ISR_BUSY) {
            if(expired()) return false;
        }
        return true;
    }

    void program(uint32_t cr2) const { vesk_mmio_write32(base_ + VESK_I2C_CR2, cr2); }
    void put(uint8_t byte) const { vesk_mmio_write8(base_ + VESK_I2C_TXDR, byte); }
    uint8_t take() const { return vesk_mmio_read8(base_ + VESK_I2C_RXDR); }
    // Called at the end of every transfer, so the next one does not see an old stop or refusal.
    void clear_end_flags() const { vesk_mmio_write32(base_ + VESK_I2C_ICR, VESK_I2C_ISR_STOPF | VESK_I2C_ISR_NACKF); }

private:
    uint32_t base_;
    VeskHalCortexTimer deadline_;
};

// A write (`in` none) or a read (`out` none) of `size` bytes.
bool transfer(VeskHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* out, uint8_t* in, size_t size,
              VeskHalI2cBegin begin, VeskHalI2cEnd end, uint32_t timeout) {
    vesk_check(handle != nullptr);
    vesk_check(handle->bus->current_handle == handle);
    vesk_check((out != nullptr || in != nullptr) && size > 0);
    const bool read = in != nullptr;
    const Transfer transfer(handle, timeout);
    // Only a transfer that begins with a start condition waits for a free bus; a restart or a
    // resume goes on with the bus the caller already holds.
    if(begin == VeskHalI2cBeginStart && !transfer.wait_bus_free()) return false;

    // In the 7-bit case the address is used in its 8-bit form with the low bit cleared: 0xD7 and
    // 0xD6 both give 0xD6, and RD_WRN below marks a read.
    const uint32_t target = ten_bit ? (address & VESK_I2C_CR2_SADD) | VESK_I2C_CR2_ADD10 : address & 0xFEu;
    bool ok = true;
    size_t done = 0;
    while(ok && done < size) {
        const bool first = done == 0;
        // Each chunk is at most VESK_I2C_MAX_NBYTES: 300 bytes go as 255 with reload, then 45.
        const uint32_t chunk =
            size - done < VESK_I2C_MAX_NBYTES ? static_cast<uint32_t>(size - done) : VESK_I2C_MAX_NBYTES;
        const bool last = done + chunk == size;
        uint32_t cr2 = target | (read ? VESK_I2C_CR2_RD_WRN : 0) | (chunk << VESK_I2C_CR2_NBYTES_SHIFT);
        // Reload on every chunk but the last keeps the peripheral waiting for the next count. On
        // the last chunk, Pause keeps reload, Stop asks for an automatic stop, and AwaitRestart
        // sets neither, so the bus is held after the last byte.
        if(!last || end == VeskHalI2cEndPause) {
            cr2 |= VESK_I2C_CR2_RELOAD;
        } else if(end == VeskHalI2cEndStop) {
            cr2 |= VESK_I2C_CR2_AUTOEND;
        }
        // Resume sends no start, because the call before it paused with reload and the peripheral
        // is still in the middle of that transfer.
        if(first && begin != VeskHalI2cBeginResume) {
            cr2 |= VESK_I2C_CR2_START;
            // A repeated start of a 10-bit read sends the address header alone.
            if(read && ten_bit && begin == VeskHalI2cBeginRestart) cr2 |= VESK_I2C_CR2_HEAD10R;
        }
        // A following chunk waits for the reload point of the one before.
        if(!first && !transfer.wait(VESK_I2C_ISR_TCR)) {
            ok = false;
            break;
        }
        transfer.program(cr2);
        for(uint32_t moved = 0; moved < chunk; moved++) {
            // A stop here means the peripheral ended the transfer after a refused byte. The break
            // leaves this loop, and ok ends the outer one.
            if(!transfer.wait(read ? VESK_I2C_ISR_RXNE : VESK_I2C_ISR_TXIS)) {
                ok = false;
                break;
            }
            if(read) {
                in[done + moved] = transfer.take();
            } else {
                transfer.put(out[done + moved]);
            }
        }
        done += chunk;
    }

    // The end: the stop, the hold for a repeated start, or the reload point of a pause.
    const uint32_t end_flag = end == VeskHalI2cEndStop           ? VESK_I2C_ISR_STOPF
                              : end == VeskHalI2cEndAwaitRestart ? VESK_I2C_ISR_TC
                                                                 : VESK_I2C_ISR_TCR;
    // The end flag is waited for even after a failure, so a stop the peripheral sends after a
    // refusal is seen before the flags are cleared; after a deadline the wait returns false at
    // once.
    if(!transfer.wait(end_flag)) ok = false;
    // The last byte may already sit in the data register when the one before it goes
    // unacknowledged: the stop that follows is no success.
    if(transfer.flags() & VESK_I2C_ISR_NACKF) ok = false;
    transfer.clear_end_flags();
    return ok;
}

} // namespace

extern "C" {

void vesk_hal_i2c_acquire(VeskHalI2cBusHandle* handle) {
    vesk_check(handle != nullptr);
    VeskHalI2cBus* bus = handle->bus;
    // The lock comes before the check, so current_handle is read and set only while the bus is
    // locked; a second handle waits in the lock callback until the release.
    bus->callback(bus, VeskHalI2cBusEventLock);
    vesk_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    bus->callback(bus, VeskHalI2cBusEventActivate);
    handle->callback(handle, VeskHalI2cBusHandleEventActivate);
}

void vesk_hal_i2c_release(VeskHalI2cBusHandle* handle) {
    vesk_check(handle != nullptr);
    VeskHalI2cBus* bus = handle->bus;
    vesk_check(bus->current_handle == handle);
    handle->callback(handle, VeskHalI2cBusHandleEventDeactivate);
    bus->callback(bus, VeskHalI2cBusEventDeactivate);
    // current_handle is cleared before the unlock, so the next handle to lock finds it empty.
    bus->current_handle = nullptr;
    bus->callback(bus, VeskHalI2cBusEventUnlock);
}

bool vesk_hal_i2c_tx(VeskHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size, uint32_t timeout) {
    // Only this entry checks for a zero time-out; the _ext forms take the value as given.
    vesk_check(timeout > 0);
    return vesk_hal_i2c_tx_ext(handle, address, false, data, size, VeskHalI2cBeginStart, VeskHalI2cEndStop, timeout);
}

bool vesk_hal_i2c_tx_ext(VeskHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data, size_t size,
                         VeskHalI2cBegin begin, VeskHalI2cEnd end, uint32_t timeout) {
    vesk_check(data != nullptr);
    return transfer(handle, address, ten_bit, data, nullptr, size, begin, end, timeout);
}

bool vesk_hal_i2c_rx_ext(VeskHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data, size_t size,
                         VeskHalI2cBegin begin, VeskHalI2cEnd end, uint32_t timeout) {
    vesk_check(data != nullptr);
    return transfer(handle, address, ten_bit, nullptr, data, size, begin, end, timeout);
}

bool vesk_hal_i2c_trx(VeskHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                      uint8_t* rx_data, size_t rx_size, uint32_t timeout) {
    // These are two separate transfers, each with its own deadline of timeout, and the read runs
    // only when the write succeeded.
    return vesk_hal_i2c_tx(handle, address, tx_data, tx_size, timeout) &&
           vesk_hal_i2c_rx_ext(handle, address, false, rx_data, rx_size, VeskHalI2cBeginStart, VeskHalI2cEndStop,
                               timeout);
}

bool vesk_hal_i2c_read_mem(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t mem_addr, uint8_t* data, size_t len,
                           uint32_t timeout) {
    // The register byte ends by holding the bus, waiting for TC, and the read follows with a
    // repeated start. A len of 0 fails the size check in transfer.
    return vesk_hal_i2c_tx_ext(handle, address, false, &mem_addr, 1, VeskHalI2cBeginStart, VeskHalI2cEndAwaitRestart,
                               timeout) &&
           vesk_hal_i2c_rx_ext(handle, address, false, data, len, VeskHalI2cBeginRestart, VeskHalI2cEndStop, timeout);
}

bool vesk_hal_i2c_read_reg_8(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data,
                             uint32_t timeout) {
    return vesk_hal_i2c_read_mem(handle, address, reg, data, 1, timeout);
}

bool vesk_hal_i2c_write_reg_8(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t data,
                              uint32_t timeout) {
    const uint8_t bytes[] = {reg, data};
    return vesk_hal_i2c_tx(handle, address, bytes, sizeof(bytes), timeout);
}

bool vesk_hal_i2c_write_reg_16(VeskHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t data,
                               uint32_t timeout) {
    // High byte first: 0x012C is sent as 0x01, then 0x2C.
    const uint8_t bytes[] = {reg, static_cast<uint8_t>(data >> 8), static_cast<uint8_t>(data & 0xFFu)};
    return vesk_hal_i2c_tx(handle, address, bytes, sizeof(bytes), timeout);
}

} // extern "C"
