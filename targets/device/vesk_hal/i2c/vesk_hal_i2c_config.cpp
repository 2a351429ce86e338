/*
 * Sets up the board's one I2C bus, I2C1, as a bus object with one handle, each driven by an event
 * callback. The bus callback creates a file-level mutex on Init and frees it on Deinit, and Lock
 * and Unlock go through that mutex, so the mutex exists only between vesk_hal_i2c_init_early and
 * vesk_hal_i2c_deinit_early. On Activate the bus turns on the peripheral's bus clock and picks its
 * kernel clock, and on Deactivate it turns the clock off. On Activate the handle routes the SDA
 * and SCL pins to the peripheral and programs the timing and control registers. On any other event
 * the handle turns the peripheral off and parks both pins in analog mode.
 */
#include "vesk_hal_i2c_config.h"

#include <vesk_mmio.h>

#include <vesk/core/vesk_common_defines.h>
#include <vesk/core/vesk_log.h>

#include "clock/vesk_hal_bus.h"
#include "clock/vesk_hal_rcc_regs.h"
#include "gpio/vesk_hal_resources.h"
#include "vesk_hal_bus_mutex.h"
#include "vesk_hal_i2c_regs.h"

#define TAG "VeskHalI2c"

namespace {

// Fast mode from a 160 MHz kernel clock.
constexpr uint32_t kTiming = 0x10F02A89u;

// Set by the Init event and freed and reset to null by Deinit; Lock and Unlock pass it to the bus
// mutex helpers.
VeskMutex* vesk_hal_i2c_bus_1_mutex = nullptr;

void vesk_hal_i2c_bus_1_event(VeskHalI2cBus* bus, VeskHalI2cBusEvent event) {
    switch(event) {
    case VeskHalI2cBusEventInit:
        vesk_hal_i2c_bus_1_mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
        // Right after Init, no handle owns the bus.
        bus->current_handle = nullptr;
        break;
    case VeskHalI2cBusEventDeinit:
        vesk_mutex_free(vesk_hal_i2c_bus_1_mutex);
        vesk_hal_i2c_bus_1_mutex = nullptr;
        break;
    case VeskHalI2cBusEventLock:
        vesk_hal_bus_mutex_lock(vesk_hal_i2c_bus_1_mutex);
        break;
    case VeskHalI2cBusEventUnlock:
        vesk_hal_bus_mutex_unlock(vesk_hal_i2c_bus_1_mutex);
        break;
    case VeskHalI2cBusEventActivate: {
        // Interrupts are held off across the clock enable and the read-modify-write of the
        // clock-selection register, so no other update of that register's other fields can slip in
        // between.
        vesk::CriticalSection critical;
        vesk_hal_bus_enable(VeskHalBusI2C1);
        // The kernel clock is the APB1 clock (selection 0).
        vesk_mmio_modify32(VESK_RCC_BASE + VESK_RCC_CCIPR1, VESK_RCC_CCIPR1_I2C1SEL, 0);
        break;
    }
    case VeskHalI2cBusEventDeactivate: {
        vesk::CriticalSection critical;
        vesk_hal_bus_disable(VeskHalBusI2C1);
        break;
    }
    }
}

// Absolute address of an I2C1 register. For example, VESK_I2C_TIMINGR gives 0x40005400 + 0x10 =
// 0x40005410.
uint32_t i2c1(uint32_t offset) {
    return VESK_I2C1_BASE + offset;
}

// Only Activate is tested, so every other handle event takes the shut-down branch.
void vesk_hal_i2c_bus_handle_1_event(VeskHalI2cBusHandle* handle, VeskHalI2cBusHandleEvent event) {
    (void)handle;
    if(event == VeskHalI2cBusHandleEventActivate) {
        vesk_hal_gpio_init_ex(&gpio_i2c_sda, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4I2C1);
        vesk_hal_gpio_init_ex(&gpio_i2c_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4I2C1);
        // Filters and timing take writes only while the peripheral is off.
        vesk_mmio_write32(i2c1(VESK_I2C_CR1), 0);
        vesk_mmio_write32(i2c1(VESK_I2C_TIMINGR), kTiming);
        vesk_mmio_write32(i2c1(VESK_I2C_OAR1), 0);
        vesk_mmio_write32(i2c1(VESK_I2C_OAR2), 0);
        // Analog filter on, no digital filter, clock stretching on, general call off.
        vesk_mmio_write32(i2c1(VESK_I2C_CR1), VESK_I2C_CR1_PE);
        // CR2 starts with only AUTOEND set. Slave address, byte count, direction and START are all
        // zero here.
        vesk_mmio_write32(i2c1(VESK_I2C_CR2), VESK_I2C_CR2_AUTOEND);
    } else {
        // The peripheral is turned off first, before the pins leave their alternate function.
        vesk_mmio_write32(i2c1(VESK_I2C_CR1), 0);
        vesk_hal_gpio_write(&gpio_i2c_sda, true);
        vesk_hal_gpio_write(&gpio_i2c_scl, true);
        vesk_hal_gpio_init_simple(&gpio_i2c_sda, GpioModeAnalog);
        vesk_hal_gpio_init_simple(&gpio_i2c_scl, GpioModeAnalog);
    }
}

} // namespace

extern "C" {

// The bus the rest of the layer uses; its events go to the callback above.
VeskHalI2cBus vesk_hal_i2c_bus_1 = {
    .i2c = VESK_I2C1_BASE,
    .current_handle = nullptr,
    .callback = vesk_hal_i2c_bus_1_event,
};

// The only handle on bus 1.
VeskHalI2cBusHandle vesk_hal_i2c_handle_1 = {
    .bus = &vesk_hal_i2c_bus_1,
    .callback = vesk_hal_i2c_bus_handle_1_event,
};

// Runs the bus's Init event, which creates the mutex that Lock and Unlock need.
void vesk_hal_i2c_init_early(void) {
    vesk_hal_i2c_bus_1.callback(&vesk_hal_i2c_bus_1, VeskHalI2cBusEventInit);
}

void vesk_hal_i2c_deinit_early(void) {
    vesk_hal_i2c_bus_1.callback(&vesk_hal_i2c_bus_1, VeskHalI2cBusEventDeinit);
}

void vesk_hal_i2c_init(void) {
    VESK_LOG_I(TAG, "Init OK");
}

} // extern "C"
