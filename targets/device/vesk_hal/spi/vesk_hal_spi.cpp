/*
 * Drives the board's SPI peripherals by polling their registers. A bus holds a base address, a
 * per-bus callback and the handle that currently holds it. A handle holds its pins and its own
 * callback. Acquire and release send events in a fixed order: bus lock, bus activate, handle
 * activate, then the reverse. Transfers check that the handle passed in is the bus's current
 * holder. The shared handle event routine programs the peripheral from a preset and drives chip
 * select.
 */
#include "vesk_hal_spi.h"

#include <vesk_mmio.h>

#include <vesk/core/vesk_check.h>

#include "vesk_hal_spi_regs.h"

namespace {

// Register address is the bus's base plus the offset; both are plain integers handed to the MMIO
// accessors.
uint32_t spi_reg(const VeskHalSpiBusHandle* handle, uint32_t offset) {
    return handle->bus->spi + offset;
}

void apply_preset(const VeskHalSpiBusHandle* handle, const VeskHalSpiBusCfg* preset) {
    // The configuration registers take writes only while the peripheral is off.
    if(vesk_mmio_read32(spi_reg(handle, VESK_SPI_CR1)) & VESK_SPI_CR1_SPE) return;
    // Each preset field is already shifted into place, so OR-ing them builds CFG1; the DIV2
    // prescaler contributes 0.
    uint32_t cfg1 = preset->data_width | preset->baud_prescaller | preset->crc_mode;
    if(preset->crc_mode == VESK_SPI_CRCCALCULATION_ENABLE) {
        // The CRC size field gets the same value as the frame size field. With 8-bit frames,
        // data_width is 7, so 7 << 16 is added.
        cfg1 |= preset->data_width << VESK_SPI_CFG1_CRCSIZE_SHIFT;
        vesk_mmio_write32(spi_reg(handle, VESK_SPI_CRCPOLY), preset->crc_poly);
    }
    vesk_mmio_write32(spi_reg(handle, VESK_SPI_CFG1), cfg1);
    // The whole register is written, so any CFG2 bits the preset does not name end up 0.
    vesk_mmio_write32(spi_reg(handle, VESK_SPI_CFG2), preset->mode | preset->transfer_dir | preset->clk_polarity |
                                                          preset->clk_phase | preset->nss_mode | preset->bit_order);
    // A master with software slave select keeps its own select input high: a low one is
    // another master on the bus (mode fault).
    const bool soft_master = preset->mode == VESK_SPI_MODE_MASTER && preset->nss_mode == VESK_SPI_NSS_SOFT;
    // This also leaves SPE and CSTART at 0. For any other mode CR1 becomes 0 entirely.
    vesk_mmio_write32(spi_reg(handle, VESK_SPI_CR1), soft_master ? VESK_SPI_CR1_SSI : 0);
}

void check_current(const VeskHalSpiBusHandle* handle) {
    vesk_check(handle != nullptr);
    // Catches a transfer or release through a handle that never acquired its bus, or whose bus
    // another handle now holds.
    vesk_check(handle->bus->current_handle == handle);
}

} // namespace

extern "C" {

void vesk_hal_spi_bus_init(VeskHalSpiBus* bus) {
    vesk_check(bus != nullptr);
    bus->callback(bus, VeskHalSpiBusEventInit);
}

void vesk_hal_spi_bus_deinit(VeskHalSpiBus* bus) {
    vesk_check(bus != nullptr);
    bus->callback(bus, VeskHalSpiBusEventDeinit);
}

void vesk_hal_spi_bus_handle_init(VeskHalSpiBusHandle* handle) {
    vesk_check(handle != nullptr);
    handle->callback(handle, VeskHalSpiBusHandleEventInit);
}

void vesk_hal_spi_bus_handle_deinit(VeskHalSpiBusHandle* handle) {
    vesk_check(handle != nullptr);
    handle->callback(handle, VeskHalSpiBusHandleEventDeinit);
}

void vesk_hal_spi_acquire(VeskHalSpiBusHandle* handle) {
    vesk_check(handle != nullptr);
    VeskHalSpiBus* bus = handle->bus;
    // The lock must come first: the holder check below only makes sense once no other task can be
    // between acquire and release.
    bus->callback(bus, VeskHalSpiBusEventLock);
    bus->callback(bus, VeskHalSpiBusEventActivate);
    // If this fails, a handle acquired the bus twice without releasing it.
    vesk_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    // Handle activation runs after the bus clock is enabled, since it writes the peripheral's
    // registers.
    handle->callback(handle, VeskHalSpiBusHandleEventActivate);
}

void vesk_hal_spi_release(VeskHalSpiBusHandle* handle) {
    check_current(handle);
    VeskHalSpiBus* bus = handle->bus;
    handle->callback(handle, VeskHalSpiBusHandleEventDeactivate);
    // The holder is cleared before the unlock, so the next task to take the lock finds the bus
    // free.
    bus->current_handle = nullptr;
    bus->callback(bus, VeskHalSpiBusEventDeactivate);
    bus->callback(bus, VeskHalSpiBusEventUnlock);
}

bool vesk_hal_spi_bus_tx(VeskHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout) {
    (void)timeout;
    check_current(handle);
    vesk_check(buffer != nullptr);
    vesk_check(size > 0);
    for(size_t i = 0; i < size; i++) {
        // Busy-waits for FIFO room before each byte, with no bound; 8-bit writes push one frame
        // each.
        while(!(vesk_mmio_read32(spi_reg(handle, VESK_SPI_SR)) & VESK_SPI_SR_TXP)) {}
        vesk_mmio_write8(spi_reg(handle, VESK_SPI_TXDR), buffer[i]);
    }
    // Waits until transmission is complete, so the caller may raise chip select right after
    // returning.
    while(!(vesk_mmio_read32(spi_reg(handle, VESK_SPI_SR)) & VESK_SPI_SR_TXC)) {}
    // IFCR clears the overrun flag, so it does not carry into the next transfer.
    vesk_mmio_write32(spi_reg(handle, VESK_SPI_IFCR), VESK_SPI_SR_OVR);
    return true;
}

void vesk_hal_spi_bus_handle_event(VeskHalSpiBusHandle* handle, VeskHalSpiBusHandleEvent event,
                                   const VeskHalSpiBusCfg* preset, GpioAltFn alt_fn) {
    switch(event) {
    case VeskHalSpiBusHandleEventInit:
        // The high level is written before the pin becomes an output, so chip select comes up
        // deasserted.
        vesk_hal_gpio_write(handle->cs, true);
        vesk_hal_gpio_init(handle->cs, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
        vesk_hal_gpio_init_ex(handle->mosi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, alt_fn);
        vesk_hal_gpio_init_ex(handle->sck, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, alt_fn);
        if(handle->miso != nullptr) {
            vesk_hal_gpio_init_ex(handle->miso, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, alt_fn);
        }
        break;
    case VeskHalSpiBusHandleEventDeinit:
        vesk_hal_gpio_write(handle->cs, true);
        vesk_hal_gpio_init(handle->cs, GpioModeAnalog, GpioPullUp, GpioSpeedLow);
        break;
    case VeskHalSpiBusHandleEventActivate:
        // Must run before SPE is set: apply_preset returns without writing anything if the
        // peripheral is already enabled.
        apply_preset(handle, preset);
        // CSTART is set only after SPE, as a separate write.
        vesk_mmio_modify32(spi_reg(handle, VESK_SPI_CR1), 0, VESK_SPI_CR1_SPE);
        vesk_mmio_modify32(spi_reg(handle, VESK_SPI_CR1), 0, VESK_SPI_CR1_CSTART);
        vesk_hal_gpio_write(handle->cs, false);
        break;
    case VeskHalSpiBusHandleEventDeactivate:
        // Chip select goes high before the peripheral is disabled, ending the device's frame
        // first.
        vesk_hal_gpio_write(handle->cs, true);
        vesk_mmio_modify32(spi_reg(handle, VESK_SPI_CR1), VESK_SPI_CR1_SPE, 0);
        break;
    }
}

} // extern "C"
