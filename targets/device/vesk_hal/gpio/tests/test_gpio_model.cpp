// The port bring-up and the simulated ports' register behaviour as the CPU sees it.

#include <gtest/gtest.h>

#include <vesk_mmio.h>

#include "gpio_world.hpp"

using namespace vesk::test;

namespace {

TEST(GpioBringUp, PortClocksAndPinLinesComeUpEarly) {
    GpioWorld board;
    ASSERT_TRUE(board.run([] {}));
    // An empty run must leave all ten port clocks (bits 0 to 9) on and every pin line's interrupt
    // enabled.
    EXPECT_EQ(vesk_sim_rcc_register(VESK_RCC_AHB2ENR1) & VESK_RCC_AHB2ENR1_GPIO_ALL, VESK_RCC_AHB2ENR1_GPIO_ALL);
    for(uint32_t line = 0; line < VESK_GPIO_PINS_PER_PORT; line++) {
        EXPECT_TRUE(vesk_sim_irq_is_enabled(exti_irqn(line))) << line;
        // The priority is looked up by exception number, the IRQ number offset by the first
        // external exception.
        EXPECT_EQ(vesk_sim_exception_priority(VESK_EXCEPTION_FIRST_IRQ + exti_irqn(line)), 10u) << line;
    }
}

TEST(GpioBringUp, TearDownStopsThePortsAndLeavesTheLines) {
    GpioWorld board;
    const GpioPin pin = gpio_917_rst;
    uint32_t moder_seen = 0;
    ASSERT_TRUE(board.run([&] {
        // Turning the port clocks off before the configuration sends its writes to an unclocked
        // port.
        vesk_hal_resources_deinit_early();
        vesk_hal_gpio_init_simple(&pin, GpioModeOutputPushPull);
        moder_seen = vesk_mmio_read32(vesk_gpio_port_base(pin.port) + VESK_GPIO_MODER);
    }));
    EXPECT_EQ(vesk_sim_rcc_register(VESK_RCC_AHB2ENR1) & VESK_RCC_AHB2ENR1_GPIO_ALL, 0u);
    EXPECT_EQ(moder_seen, 0u) << "a port without its clock reads 0";
    EXPECT_EQ(vesk_sim_gpio_mode(port_of(pin), number_of(pin)), VeskSimGpioModeAnalog) << "and ignores writes";
    EXPECT_TRUE(vesk_sim_irq_is_enabled(exti_irqn(0)));

    ASSERT_TRUE(board.run([&] {
        // With the clocks back on, the same configuration now reaches the port.
        vesk_hal_resources_init_early();
        vesk_hal_gpio_init_simple(&pin, GpioModeOutputPushPull);
    }));
    EXPECT_EQ(vesk_sim_gpio_mode(port_of(pin), number_of(pin)), VeskSimGpioModeOutput);
}

TEST(GpioModel, SetResetAndNarrowAccesses) {
    GpioWorld board;
    const uint32_t port_f = vesk_gpio_port_base(GpioPortF);
    uint32_t odr_after_both = 0;
    ASSERT_TRUE(board.run([&] {
        vesk_mmio_write32(port_f + VESK_GPIO_ODR, 0x0003u);
        // Set and reset of the same pin: set wins; reset of another pin applies.
        vesk_mmio_write32(port_f + VESK_GPIO_BSRR, (1u << 2) | (1u << (16 + 2)) | (1u << (16 + 0)));
        odr_after_both = vesk_mmio_read32(port_f + VESK_GPIO_ODR);
        // BRR then clears pin 1, leaving 0x0004.
        vesk_mmio_write32(port_f + VESK_GPIO_BRR, 1u << 1);
        // A byte write at offset 1 covers MODER bits 8 to 15, so only pins 4 to 7 change.
        vesk_mmio_write8(port_f + VESK_GPIO_MODER + 1, 0x55); // pins 4 to 7 output
    }));
    EXPECT_EQ(odr_after_both, 0x0006u);
    EXPECT_EQ(vesk_sim_gpio_register(GpioPortF, VESK_GPIO_ODR), 0x0004u);
    // The other fields keep 3 (analog), so only byte 1 holds 0x55.
    EXPECT_EQ(vesk_sim_gpio_register(GpioPortF, VESK_GPIO_MODER), 0xFFFF55FFu);
    // Pin 4 is an output whose ODR bit is 0, so it drives low.
    EXPECT_EQ(vesk_sim_gpio_drive(GpioPortF, 4), VeskSimGpioDriveLow);
    EXPECT_EQ(vesk_sim_gpio_drive(GpioPortF, 2), VeskSimGpioDriveReleased) << "pin 2 is still analog";
}

} // namespace
