// The SPI bus and the back display's handle on the simulated SPI1: what reaches the wire
// with its chip-select and data/command levels, the bus held from acquire to release,
// misuse; and the peripheral model's own rules.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <vesk/core/vesk_kernel.h>
#include <vesk_hal_bus.h>
#include <vesk_hal_gpio.h>
#include <vesk_hal_resources.h>
#include <vesk_hal_spi.h>
#include <vesk_hal_spi_config.h>
#include <vesk_mmio.h>

#include "hal_board.hpp"
#include "image_object.hpp"
#include "vesk_hal_gpio_regs.h"
#include "vesk_hal_rcc_regs.h"
#include "vesk_hal_spi_regs.h"
#include "vesk_sim_gpio.h"
#include "vesk_sim_rcc.h"
#include "vesk_sim_spi.h"

namespace {

using vesk::test::HalBoard;
using vesk::test::image_object;
using vesk::test::PrintTo;
using vesk::test::RowName;

// Fetches the image's back display handle object by its name.
VeskHalSpiBusHandle* back_display() {
    return image_object<VeskHalSpiBusHandle>("vesk_hal_spi_bus_handle_back_display");
}

// Called twice: first with no buffer to get the frame count, then again to fill a vector of that
// size.
std::vector<VeskSimSpiFrame> wire(VeskSimSpiBus bus = VeskSimSpi1) {
    std::vector<VeskSimSpiFrame> frames(vesk_sim_spi_wire(bus, nullptr, 0));
    vesk_sim_spi_wire(bus, frames.data(), frames.size());
    return frames;
}

std::vector<uint32_t> mosi_of(const std::vector<VeskSimSpiFrame>& frames) {
    std::vector<uint32_t> bytes;
    for(const auto& f : frames) bytes.push_back(f.mosi);
    return bytes;
}

// A device on the bus that keeps what it hears while selected and its chip-select edges.
struct Listener {
    std::vector<uint8_t> heard;
    std::vector<bool> select_edges;

    // The frame hook writes no MISO word and returns false, unlike the inverter device further
    // down, which writes an answer and returns true.
    VeskSimSpiDevice device() {
        return {"listener", this,
                [](void* context, const VeskSimSpiFrame* frame, uint32_t*) {
                    // The cs field is active low, so only frames sent while the device is selected
                    // are kept.
                    if(!frame->cs) static_cast<Listener*>(context)->heard.push_back(static_cast<uint8_t>(frame->mosi));
                    return false;
                },
                [](void* context, bool level) { static_cast<Listener*>(context)->select_edges.push_back(level); }};
    }
};

// Reads bit 12 of the APB2 enable register, the bit these tests use as SPI1's clock enable.
bool spi1_clock_on() {
    return (vesk_sim_rcc_register(VESK_RCC_APB2ENR) >> 12) & 1u;
}

// Each pin has four bits, AFRL for pins 0 to 7 and AFRH for 8 to 15: pin 7 reads AFRL bits 28 to
// 31, and pin 12 reads AFRH bits 16 to 19.
uint32_t af_of(uint8_t port, uint8_t pin) {
    return (vesk_sim_gpio_register(port, pin < 8 ? VESK_GPIO_AFRL : VESK_GPIO_AFRH) >> ((pin % 8) * 4)) & 0xFu;
}

TEST(SpiBus, BringUpLeavesChipSelectHighAndTheDataPinsOnTheirAlternateFunction) {
    HalBoard board;
    // The empty body runs only the board bring-up; the SPI clock is still off afterwards and is
    // enabled only while the bus is held.
    ASSERT_TRUE(board.run([] {}));
    // PA6 chip select: push-pull output with pull-up, driven high; PA5, PA7: alternate function 5.
    EXPECT_EQ(vesk_sim_gpio_drive(0, 6), VeskSimGpioDriveHigh);
    // PUPDR has two bits per pin, so PA6's setting sits at bits 12 and 13.
    EXPECT_EQ(vesk_sim_gpio_register(0, VESK_GPIO_PUPDR) >> 12 & 3u, VESK_GPIO_PUPDR_UP);
    for(uint8_t pin : {5, 7}) {
        EXPECT_EQ(vesk_sim_gpio_mode(0, pin), VeskSimGpioModeAlternate) << int(pin);
        EXPECT_EQ(af_of(0, pin), 5u) << int(pin);
    }
    EXPECT_FALSE(spi1_clock_on());
}

TEST(SpiBus, BackDisplayBytesReachTheWireInMode3WithChipSelectLowAndTheDataCommandLevel) {
    HalBoard board;
    Listener listener;
    const VeskSimSpiDevice device = listener.device();
    vesk_sim_spi_attach(VeskSimSpi1, &device);
    bool clock_while_held = false;
    ASSERT_TRUE(board.run([&] {
        VeskHalSpiBusHandle* handle = back_display();
        // The data/command line is the display driver's: an output here.
        vesk_hal_gpio_init_simple(&gpio_back_display_dc, GpioModeOutputPushPull);
        // Twice: the second acquire must set the peripheral up again after the clock was off.
        for(int round = 0; round < 2; round++) {
            vesk_hal_spi_acquire(handle);
            // The clock is sampled while the bus is held, to check against its being off after
            // release.
            clock_while_held = spi1_clock_on();
            vesk_hal_gpio_write(&gpio_back_display_dc, false);
            const uint8_t command[] = {0xAE, 0xA0, 0x10};
            EXPECT_TRUE(vesk_hal_spi_bus_tx(handle, command, sizeof(command), 100));
            vesk_hal_gpio_write(&gpio_back_display_dc, true);
            const uint8_t pixels[] = {0x12, 0x34};
            EXPECT_TRUE(vesk_hal_spi_bus_tx(handle, pixels, sizeof(pixels), 100));
            vesk_hal_spi_release(handle);
        }
    }));
    EXPECT_TRUE(clock_while_held);
    EXPECT_FALSE(spi1_clock_on());
    EXPECT_EQ(vesk_sim_gpio_level(0, 6), true);

    const auto frames = wire();
    // Two rounds of three command bytes and two pixel bytes give 10 frames.
    ASSERT_EQ(frames.size(), 10u);
    const std::vector<bool> dc = {false, false, false, true, true};
    for(size_t i = 0; i < frames.size(); i++) {
        EXPECT_FALSE(frames[i].cs) << i;
        // Within each round of five frames, the first three go out with data/command low and the
        // last two with it high.
        EXPECT_EQ(frames[i].dc, dc[i % 5]) << i;
        EXPECT_EQ(frames[i].mode, 3) << i;
        EXPECT_EQ(frames[i].bits, 8) << i;
    }
    EXPECT_EQ(mosi_of(frames), (std::vector<uint32_t>{0xAE, 0xA0, 0x10, 0x12, 0x34, 0xAE, 0xA0, 0x10, 0x12, 0x34}));
    // Kernel clock / 2: eight bits in 100 ns, back to back.
    EXPECT_EQ(frames[1].time_ns - frames[0].time_ns, 100u);
    EXPECT_EQ(listener.heard, (std::vector<uint8_t>{0xAE, 0xA0, 0x10, 0x12, 0x34, 0xAE, 0xA0, 0x10, 0x12, 0x34}));
    // Selected around each group, released after it (the first edge is the bring-up's high).
    EXPECT_EQ(listener.select_edges, (std::vector<bool>{true, false, true, false, true}));
}

TEST(SpiBus, ASecondHandleWaitsForTheReleaseOfTheFirst) {
    HalBoard board;
    // Another device on SPI1 with its chip select on PB12.
    static const GpioPin other_cs = {GpioPortB, 1u << 12};
    static VeskHalSpiBusHandle other{};
    static uint64_t first_release_ns = 0, second_acquired_ns = 0;
    static bool second_done = false;
    board.world.spawn(
        12,
        [] {
            // The first handle has the bus by the 1 ms point, so this acquire blocks until that
            // handle releases.
            vesk_delay_ms(1); // the first handle holds the bus by now
            vesk_hal_spi_acquire(&other);
            second_acquired_ns = vesk_sim_now_ns();
            const uint8_t byte = 0x22;
            vesk_hal_spi_bus_tx(&other, &byte, 1, 100);
            vesk_hal_spi_release(&other);
            second_done = true;
        },
        "second");
    ASSERT_TRUE(board.run([] {
        VeskHalSpiBusHandle* first = back_display();
        // A copy of the back display handle with a different chip select, initialised as a second
        // device on the same bus.
        other = *first;
        other.cs = &other_cs;
        vesk_hal_spi_bus_handle_init(&other);
        vesk_hal_spi_acquire(first);
        vesk_delay_ms(5);
        const uint8_t byte = 0x11;
        vesk_hal_spi_bus_tx(first, &byte, 1, 100);
        first_release_ns = vesk_sim_now_ns();
        vesk_hal_spi_release(first);
        vesk_delay_ms(5);
    }));
    ASSERT_TRUE(second_done);
    EXPECT_GT(second_acquired_ns, first_release_ns);
    const auto frames = wire();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].mosi, 0x11u);
    EXPECT_EQ(frames[1].mosi, 0x22u);
    // The second device's frame went out with the back display deselected.
    EXPECT_TRUE(frames[1].cs);
}

const vesk::test::CrashCase kMisuse[] = {
    {"ReleaseWithoutAcquire", "vesk_check failed", [] { vesk_hal_spi_release(back_display()); }},
    {"SendWithoutAcquire", "vesk_check failed",
     [] {
         const uint8_t byte = 0;
         vesk_hal_spi_bus_tx(back_display(), &byte, 1, 10);
     }},
    {"SendNothing", "vesk_check failed",
     [] {
         vesk_hal_spi_acquire(back_display());
         const uint8_t byte = 0;
         // A length of 0 fails the check even after a valid acquire.
         vesk_hal_spi_bus_tx(back_display(), &byte, 0, 10);
     }},
    {"SendNoBuffer", "vesk_check failed",
     [] {
         vesk_hal_spi_acquire(back_display());
         vesk_hal_spi_bus_tx(back_display(), nullptr, 1, 10);
     }},
    {"AcquireTwiceOnOneThread", "vesk_check failed",
     [] {
         vesk_hal_spi_acquire(back_display());
         // A second acquire by the thread that already holds the bus fails the check rather than
         // blocking.
         vesk_hal_spi_acquire(back_display());
     }},
};

class SpiMisuse : public testing::TestWithParam<vesk::test::CrashCase> {};

TEST_P(SpiMisuse, Crashes) {
    vesk::test::expect_crash(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, SpiMisuse, testing::ValuesIn(kMisuse), RowName());

// The peripheral model on its own, driven through its registers.
uint32_t spi1(uint32_t offset) {
    // The absolute address of a register within SPI1's block.
    return VESK_SPI1_BASE + offset;
}

void master_on(uint32_t cr1_extra) {
    // CFG1 and CFG2 are written while SPE is still off; the next test shows configuration writes
    // made while the peripheral is on are ignored.
    vesk_mmio_write32(spi1(VESK_SPI_CFG1), VESK_SPI_DATAWIDTH_8BIT | VESK_SPI_BAUDRATEPRESCALER_DIV8);
    vesk_mmio_write32(spi1(VESK_SPI_CFG2), VESK_SPI_MODE_MASTER | VESK_SPI_NSS_SOFT);
    vesk_mmio_write32(spi1(VESK_SPI_CR1), cr1_extra);
    // SPE is set on its own, after the configuration writes.
    vesk_mmio_modify32(spi1(VESK_SPI_CR1), 0, VESK_SPI_CR1_SPE);
}

void wait_sent() {
    while(!(vesk_mmio_read32(spi1(VESK_SPI_SR)) & VESK_SPI_SR_TXC)) {}
}

TEST(SpiModel, MasterWithItsSlaveSelectLowTakesAModeFaultAndStaysOff) {
    HalBoard board;
    uint32_t sr = 0, cr1 = 0;
    ASSERT_TRUE(board.run([&] {
        vesk_hal_bus_enable(VeskHalBusSPI1);
        // With no extra CR1 bits, SSI stays clear, so the software slave select reads low in
        // master mode.
        master_on(0);
        sr = vesk_mmio_read32(spi1(VESK_SPI_SR));
        cr1 = vesk_mmio_read32(spi1(VESK_SPI_CR1));
    }));
    EXPECT_TRUE(sr & VESK_SPI_SR_MODF);
    EXPECT_FALSE(cr1 & VESK_SPI_CR1_SPE);
}

TEST(SpiModel, ConfigurationIsFixedWhileOnAndAWordWritePacksFourFramesOnceStarted) {
    HalBoard board;
    uint32_t frames_before_start = 0;
    ASSERT_TRUE(board.run([&] {
        vesk_hal_bus_enable(VeskHalBusSPI1);
        vesk_hal_gpio_write(&gpio_back_display_cs, false);
        // SSI set keeps the master from the mode fault shown in the previous test.
        master_on(VESK_SPI_CR1_SSI);
        vesk_mmio_write32(spi1(VESK_SPI_CFG1), VESK_SPI_DATAWIDTH_16BIT); // ignored: the peripheral runs
        // A 32-bit write queues four 8-bit frames, lowest byte first, so 0x11 goes out first.
        vesk_mmio_write32(spi1(VESK_SPI_TXDR), 0x44332211u);
        vesk_delay_ms(1);
        // Nothing reaches the wire before CSTART, even 1 ms after the write.
        frames_before_start = vesk_sim_spi_wire(VeskSimSpi1, nullptr, 0);
        vesk_mmio_modify32(spi1(VESK_SPI_CR1), 0, VESK_SPI_CR1_CSTART);
        wait_sent();
    }));
    EXPECT_EQ(frames_before_start, 0u);
    EXPECT_EQ(mosi_of(wire()), (std::vector<uint32_t>{0x11, 0x22, 0x33, 0x44}));
    // Divided by 8: 8 bits in 400 ns.
    const auto frames = wire();
    // 400 ns for eight bits is 50 ns a bit at the prescaler of 8.
    EXPECT_EQ(frames[1].time_ns - frames[0].time_ns, 400u);
}

TEST(SpiModel, FramesWithoutRoutedPinsNeverReachTheWire) {
    HalBoard board;
    ASSERT_TRUE(board.run([] {
        // With SCLK set to analog, the three frames are counted as unrouted instead of reaching
        // the wire.
        vesk_hal_gpio_init_simple(&gpio_back_display_spi_sclk, GpioModeAnalog);
        vesk_hal_spi_acquire(back_display());
        const uint8_t bytes[] = {1, 2, 3};
        vesk_hal_spi_bus_tx(back_display(), bytes, sizeof(bytes), 10);
        vesk_hal_spi_release(back_display());
    }));
    EXPECT_TRUE(wire().empty());
    EXPECT_EQ(vesk_sim_spi_unrouted_frames(VeskSimSpi1), 3u);
}

TEST(SpiModel, FullDuplexReceivesTheDeviceAnswerAndAFullReceiveFifoOverruns) {
    HalBoard board;
    VeskSimSpiWiring wiring{};
    vesk_sim_spi_get_wiring(VeskSimSpi1, &wiring);
    wiring.miso = {0, 6, 5}; // PA6 as MISO for this test
    vesk_sim_spi_set_wiring(VeskSimSpi1, &wiring);
    const VeskSimSpiDevice echo = {"inverter", nullptr,
                                   [](void*, const VeskSimSpiFrame* frame, uint32_t* miso) {
                                       *miso = ~frame->mosi & 0xFFu;
                                       return true;
                                   },
                                   nullptr};
    vesk_sim_spi_attach(VeskSimSpi1, &echo);
    uint32_t first = 0, sr = 0;
    ASSERT_TRUE(board.run([&] {
        vesk_hal_bus_enable(VeskHalBusSPI1);
        const GpioPin miso = {GpioPortA, 1u << 6};
        vesk_hal_gpio_init_ex(&miso, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn5SPI1);
        master_on(VESK_SPI_CR1_SSI);
        vesk_mmio_modify32(spi1(VESK_SPI_CR1), 0, VESK_SPI_CR1_CSTART);
        // 17 bytes go out with no receive read between them, so the receive FIFO fills and the
        // overrun flag is set.
        for(uint32_t i = 0; i < 17; i++) {
            while(!(vesk_mmio_read32(spi1(VESK_SPI_SR)) & VESK_SPI_SR_TXP)) {}
            vesk_mmio_write8(spi1(VESK_SPI_TXDR), static_cast<uint8_t>(i));
        }
        wait_sent();
        sr = vesk_mmio_read32(spi1(VESK_SPI_SR));
        first = vesk_mmio_read8(spi1(VESK_SPI_RXDR));
    }));
    // The first answer is still 0xFF, so the overrun kept the oldest answers and lost later ones.
    EXPECT_EQ(first, 0xFFu);
    EXPECT_TRUE(sr & VESK_SPI_SR_OVR);
    EXPECT_TRUE(sr & VESK_SPI_SR_RXP);
}

} // namespace

// Frames end on the wire whether or not the CPU looks: a device hears each one with the time
// it ended even while the CPU sleeps, and a data/command change while frames are still queued
// reaches only the frames that end after it.
TEST(SpiModel, QueuedFramesReachTheDevicesOnTimeAndAPinChangeSplitsThem) {
    HalBoard board;
    struct Heard {
        std::vector<uint64_t> times;
        std::vector<bool> dc;
    } heard;
    const VeskSimSpiDevice device = {"clock", &heard,
                                     [](void* context, const VeskSimSpiFrame* frame, uint32_t*) {
                                         auto* h = static_cast<Heard*>(context);
                                         h->times.push_back(frame->time_ns);
                                         h->dc.push_back(frame->dc);
                                         return false;
                                     },
                                     nullptr};
    vesk_sim_spi_attach(VeskSimSpi1, &device);
    uint64_t start_ns = 0;
    size_t heard_while_asleep = 0;
    ASSERT_TRUE(board.run([&] {
        vesk_hal_bus_enable(VeskHalBusSPI1);
        vesk_hal_gpio_write(&gpio_back_display_cs, false);
        vesk_hal_gpio_write(&gpio_back_display_dc, false);
        // The line is driven low before it becomes an output, so it starts low.
        vesk_hal_gpio_init_simple(&gpio_back_display_dc, GpioModeOutputPushPull);
        master_on(VESK_SPI_CR1_SSI);
        vesk_mmio_modify32(spi1(VESK_SPI_CR1), 0, VESK_SPI_CR1_CSTART);
        // Divided by 8: a frame every 400 ns. Four go in at once; the data/command line rises
        // after the first two have ended and before the third does.
        start_ns = vesk_sim_now_ns();
        // Four frames are queued in one write; at 400 ns a frame they end near 400, 800, 1200 and
        // 1600 ns.
        vesk_mmio_write32(spi1(VESK_SPI_TXDR), 0x44332211u);
        while(vesk_sim_now_ns() < start_ns + 1000) (void)vesk_mmio_read32(VESK_DWT_CYCCNT);
        vesk_hal_gpio_write(&gpio_back_display_dc, true);
        vesk_delay_ms(1);
        // All four frames were delivered during the 1 ms sleep, before wait_sent was ever called.
        heard_while_asleep = heard.times.size();
        wait_sent();
    }));
    EXPECT_EQ(heard_while_asleep, 4u);
    ASSERT_EQ(heard.times.size(), 4u);
    // The first frame ends between 400 and 500 ns after the write, and the rest follow exactly 400
    // ns apart.
    EXPECT_GE(heard.times[0] - start_ns, 400u);
    EXPECT_LT(heard.times[0] - start_ns, 500u);
    for(size_t i = 1; i < 4; i++) EXPECT_EQ(heard.times[i] - heard.times[0], 400 * i) << i;
    EXPECT_EQ(heard.dc, (std::vector<bool>{false, false, true, true}));
}
