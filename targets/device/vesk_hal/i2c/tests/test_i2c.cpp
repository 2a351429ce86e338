// The I2C bus and its handle on the simulated I2C1 with a device model on it: the bytes on
// the wire, chunks of at most 255 bytes with reload, repeated starts, a device that does
// not acknowledge, deadlines, the bus held from acquire to release, misuse.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <vesk/core/vesk_kernel.h>
#include <vesk_hal_gpio.h>
#include <vesk_hal_i2c.h>
#include <vesk_hal_i2c_config.h>
#include <vesk_hal_resources.h>

#include "hal_board.hpp"
#include "image_object.hpp"
#include "vesk_hal_gpio_regs.h"
#include "vesk_sim_gpio.h"
#include "vesk_sim_i2c.h"

namespace {

using vesk::test::HalBoard;
using vesk::test::image_object;
using vesk::test::PrintTo;
using vesk::test::RowName;

constexpr uint8_t kAddress = 0xD6; // 0x6B in the bus's 8-bit form
constexpr uint32_t kTimeoutMs = 50;

// Fetched from the image by its symbol name; every test and every misuse case works on this same
// handle.
VeskHalI2cBusHandle* handle_1() {
    return image_object<VeskHalI2cBusHandle>("vesk_hal_i2c_handle_1");
}

// A device with 256 byte registers: the first byte written selects the register, the
// bytes after it are written from there on; reads go on from the selected register.
struct RegisterDevice {
    std::array<uint8_t, 256> memory{};
    // The register the next read or data write goes to. As a uint8_t it wraps from 255 back to 0,
    // and the 510-byte read relies on that.
    uint8_t pointer = 0;
    // Set by the address callback for a write, so the first byte after the address selects the
    // register instead of being stored.
    bool pointer_next = false;
    // Counts every byte the device takes, the register selection included: with 2, the register
    // byte and one data byte are acknowledged and the next byte is refused.
    int nack_after_writes = -1; // acknowledge this many data bytes, then no more
    int writes = 0;
    // When set, every byte written to the device makes the simulated I2C1 hold its clock, so the
    // transfer stalls after its first byte.
    bool hold_after_write = false;
    std::vector<uint8_t> written; // the data bytes, after the register selection

    // The callbacks handle the address phase, a byte written to the device and a byte read from
    // it, each with this object as context. The default address is the 7-bit form of kAddress,
    // 0x6B.
    VeskSimI2cDevice device(uint8_t address = kAddress >> 1) {
        return {"registers",
                address,
                this,
                [](void* context, bool read) {
                    static_cast<RegisterDevice*>(context)->pointer_next = !read;
                    return true;
                },
                [](void* context, uint8_t byte) {
                    auto* self = static_cast<RegisterDevice*>(context);
                    if(self->hold_after_write) vesk_sim_i2c_hold_clock(VeskSimI2c1, true);
                    // A refused byte is neither counted nor stored, so every later byte is refused
                    // too.
                    if(self->nack_after_writes >= 0 && self->writes >= self->nack_after_writes) return false;
                    self->writes++;
                    if(self->pointer_next) {
                        self->pointer = byte;
                        self->pointer_next = false;
                    } else {
                        self->written.push_back(byte);
                        self->memory[self->pointer++] = byte;
                    }
                    return true;
                },
                [](void* context) {
                    auto* self = static_cast<RegisterDevice*>(context);
                    return self->memory[self->pointer++];
                },
                nullptr};
    }
};

// Asks the simulator for the number of events first, then fetches that many.
std::vector<VeskSimI2cEvent> wire() {
    std::vector<VeskSimI2cEvent> events(vesk_sim_i2c_wire(VeskSimI2c1, nullptr, 0));
    vesk_sim_i2c_wire(VeskSimI2c1, events.data(), events.size());
    return events;
}

// The wire in a compact text: S start, R restart, A<hex>+/- address with acknowledge,
// W<hex>+/- written, r<hex>+/- read, P stop, N<count>[r] a programmed count (r: reload).
std::string trace(const std::vector<VeskSimI2cEvent>& events) {
    std::string out;
    // Long enough for the longest token, such as N255r followed by a space.
    char text[16];
    for(const VeskSimI2cEvent& e : events) {
        switch(e.kind) {
        case VeskSimI2cEventStart:
            out += "S ";
            break;
        case VeskSimI2cEventRestart:
            out += "R ";
            break;
        case VeskSimI2cEventAddress:
            snprintf(text, sizeof(text), "A%02X%c ", e.byte, e.ack ? '+' : '-');
            out += text;
            break;
        case VeskSimI2cEventWrite:
            snprintf(text, sizeof(text), "W%02X%c ", e.byte, e.ack ? '+' : '-');
            out += text;
            break;
        case VeskSimI2cEventRead:
            snprintf(text, sizeof(text), "r%02X%c ", e.byte, e.ack ? '+' : '-');
            out += text;
            break;
        case VeskSimI2cEventStop:
            out += "P ";
            break;
        case VeskSimI2cEventCount:
            snprintf(text, sizeof(text), "N%u%s ", e.count, e.reload ? "r" : "");
            out += text;
            break;
        }
    }
    return out;
}

class I2c : public testing::Test {
protected:
    void SetUp() override {
        // Attaches a fresh register device to the simulated I2C1 before each test.
        device_ = registers.device();
        vesk_sim_i2c_attach(VeskSimI2c1, &device_);
    }

    // Runs `body` with the handle acquired around it.
    bool run_acquired(const std::function<void(VeskHalI2cBusHandle*)>& body) {
        // The whole body runs inside board.run, whose result the tests assert to be true; a failed
        // vesk_check inside makes it false, as the misuse cases show.
        return board.run([&] {
            VeskHalI2cBusHandle* handle = handle_1();
            vesk_hal_i2c_acquire(handle);
            body(handle);
            vesk_hal_i2c_release(handle);
        });
    }

    HalBoard board;
    RegisterDevice registers;
    VeskSimI2cDevice device_{};
};

TEST_F(I2c, WriteReg16PutsRegisterThenHighThenLowByteAfterTheAddress) {
    bool ok = false;
    ASSERT_TRUE(
        run_acquired([&](VeskHalI2cBusHandle* h) { ok = vesk_hal_i2c_write_reg_16(h, 0xD6, 0x06, 0x012C, 50); }));
    EXPECT_TRUE(ok);
    EXPECT_EQ(trace(wire()), "S AD6+ N3 W06+ W01+ W2C+ P ");
    EXPECT_EQ(registers.memory[6], 0x01);
    EXPECT_EQ(registers.memory[7], 0x2C);
}

TEST_F(I2c, RegisterReadsWriteTheRegisterThenReadAfterARepeatedStart) {
    registers.memory[0x1B] = 0x5A;
    registers.memory[0x1C] = 0xA5;
    uint8_t one = 0;
    uint8_t two[2] = {};
    bool ok_one = false, ok_two = false;
    ASSERT_TRUE(run_acquired([&](VeskHalI2cBusHandle* h) {
        ok_one = vesk_hal_i2c_read_reg_8(h, kAddress, 0x1B, &one, kTimeoutMs);
        ok_two = vesk_hal_i2c_read_mem(h, kAddress, 0x1B, two, 2, kTimeoutMs);
    }));
    EXPECT_TRUE(ok_one && ok_two);
    EXPECT_EQ(one, 0x5A);
    EXPECT_EQ(two[0], 0x5A);
    EXPECT_EQ(two[1], 0xA5);
    EXPECT_EQ(trace(wire()), "S AD6+ N1 W1B+ R AD7+ N1 r5A- P S AD6+ N1 W1B+ R AD7+ N2 r5A+ rA5- P ");
}

struct ChunkCase {
    const char* name;
    bool read;
    size_t size;
    std::string counts; // the programmed counts, in order
};

// Each row lists the programmed counts in order. A read starts with N1 for the register byte, then
// sends 255-byte chunks with reload and a last chunk without: 300 bytes read give N1 N255r N45. A
// 256-byte write gives N255r N1, because the last chunk holds the single remaining byte.
const ChunkCase kChunks[] = {
    {"Read300", true, 300, "N1 N255r N45 "},  {"Write300", false, 300, "N255r N45 "},
    {"Read255", true, 255, "N1 N255 "},       {"Write255", false, 255, "N255 "},
    {"Read510", true, 510, "N1 N255r N255 "}, {"Write256", false, 256, "N255r N1 "},
};

class I2cChunks : public I2c, public testing::WithParamInterface<ChunkCase> {};

// Reads go through read_mem (register write, repeated start, read); writes are one transfer
// whose first byte selects the register.
TEST_P(I2cChunks, LongTransfersGoIn255ByteCountsWithReloadThenTheRest) {
    const ChunkCase& c = GetParam();
    // Because 7 is odd, i * 7 + 1 takes each value once over the 256 registers, so a byte read
    // from the wrong register shows up.
    for(size_t i = 0; i < 256; i++) registers.memory[i] = static_cast<uint8_t>(i * 7 + 1);
    static std::vector<uint8_t> data;
    data.assign(c.size, 0);
    // Byte 0 stays 0. In a write it selects register 0, and only bytes 1 onward reach
    // registers.written.
    for(size_t i = 1; !c.read && i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 3);
    bool ok = false;
    ASSERT_TRUE(run_acquired([&](VeskHalI2cBusHandle* h) {
        ok = c.read ? vesk_hal_i2c_read_mem(h, kAddress, 0, data.data(), c.size, kTimeoutMs)
                    : vesk_hal_i2c_tx(h, kAddress, data.data(), data.size(), kTimeoutMs);
    }));
    EXPECT_TRUE(ok);

    const auto events = wire();
    std::string counts;
    size_t data_bytes = 0, stops = 0, starts = 0;
    for(const auto& e : events) {
        // Only the count events go through trace, to be compared with the row's expected counts.
        if(e.kind == VeskSimI2cEventCount) counts += trace({e});
        if(e.kind == (c.read ? VeskSimI2cEventRead : VeskSimI2cEventWrite)) data_bytes++;
        if(e.kind == VeskSimI2cEventStop) stops++;
        if(e.kind == VeskSimI2cEventStart || e.kind == VeskSimI2cEventRestart) starts++;
    }
    EXPECT_EQ(counts, c.counts);
    EXPECT_EQ(data_bytes, c.size);
    EXPECT_EQ(stops, 1u);
    // A read has the start of the register write plus the repeated start of the read itself.
    EXPECT_EQ(starts, c.read ? 2u : 1u);
    if(c.read) {
        // The register pointer wraps at 256, so byte i of a 510-byte read comes from register i %
        // 256.
        for(size_t i = 0; i < c.size; i++) ASSERT_EQ(data[i], registers.memory[i % 256]) << i;
        // Every byte acknowledged by the master but the last.
        EXPECT_FALSE(events[events.size() - 2].ack);
        EXPECT_TRUE(events[events.size() - 3].ack);
    } else {
        EXPECT_EQ(registers.written, std::vector<uint8_t>(data.begin() + 1, data.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, I2cChunks, testing::ValuesIn(kChunks), RowName());

TEST_F(I2c, AnAbsentDeviceFailsAtItsAddressLongBeforeTheDeadline) {
    bool ok = true;
    uint64_t took_ns = 0;
    const uint8_t bytes[] = {1, 2};
    ASSERT_TRUE(run_acquired([&](VeskHalI2cBusHandle* h) {
        const uint64_t start = vesk_sim_now_ns();
        // No device answers at 0x40, so the address is refused. The peripheral then stops by
        // itself, the transfer's wait sees the stop, and the call fails well under 1 ms instead of
        // at the 50 ms deadline.
        ok = vesk_hal_i2c_tx(h, 0x40, bytes, sizeof(bytes), kTimeoutMs);
        took_ns = vesk_sim_now_ns() - start;
        // The bus is usable right after.
        EXPECT_TRUE(vesk_hal_i2c_write_reg_8(h, kAddress, 3, 4, kTimeoutMs));
    }));
    EXPECT_FALSE(ok);
    EXPECT_LT(took_ns, 1000000u);
    EXPECT_EQ(trace(wire()), "S A40- P S AD6+ N2 W03+ W04+ P ");
}

TEST_F(I2c, ADeviceThatStopsAcknowledgingEndsTheWriteAndNoReadFollows) {
    // With 2, the device takes the register byte 0x10 and the data byte 1, then refuses 2. Byte 3
    // is never sent and trx skips its read, so the trace holds a single stop.
    registers.nack_after_writes = 2;
    const uint8_t bytes[] = {0x10, 1, 2, 3};
    uint8_t answer = 0;
    bool ok = true;
    ASSERT_TRUE(run_acquired([&](VeskHalI2cBusHandle* h) {
        ok = vesk_hal_i2c_trx(h, kAddress, bytes, sizeof(bytes), &answer, 1, kTimeoutMs);
    }));
    EXPECT_FALSE(ok);
    EXPECT_EQ(trace(wire()), "S AD6+ N4 W10+ W01+ W02- P ");
}

TEST_F(I2c, TrxWritesThenReadsWithStartsAndStopsOfTheirOwn) {
    registers.memory[0x20] = 0x77;
    const uint8_t reg = 0x20;
    uint8_t answer = 0;
    bool ok = false;
    ASSERT_TRUE(run_acquired(
        [&](VeskHalI2cBusHandle* h) { ok = vesk_hal_i2c_trx(h, kAddress, &reg, 1, &answer, 1, kTimeoutMs); }));
    EXPECT_TRUE(ok);
    EXPECT_EQ(answer, 0x77);
    // Unlike read_mem, trx ends the write with a stop and starts the read afresh, which is why P S
    // sits between them instead of R.
    EXPECT_EQ(trace(wire()), "S AD6+ N1 W20+ P S AD7+ N1 r77- P ");
}

struct DeadlineCase {
    const char* name;
    bool hold_from_start; // the bus is busy before the transfer (else: held after the first byte)
};

const DeadlineCase kDeadlines[] = {{"BusBusyBeforeTheStart", true}, {"ClockHeldDuringTheTransfer", false}};

class I2cDeadline : public I2c, public testing::WithParamInterface<DeadlineCase> {};

TEST_P(I2cDeadline, ATransferThatCannotFinishFailsAtItsDeadlineAndTheBusWorksOnceFree) {
    // Held from the start, the bus stays busy and the wait for a free bus runs into the deadline.
    // Held after the first byte, it is the wait for the next data slot that does.
    if(GetParam().hold_from_start) {
        vesk_sim_i2c_hold_clock(VeskSimI2c1, true);
    } else {
        registers.hold_after_write = true;
    }
    bool ok = true, later = false;
    uint64_t took_ns = 0;
    const uint8_t bytes[] = {1, 2, 3, 4};
    ASSERT_TRUE(board.run([&] {
        VeskHalI2cBusHandle* h = handle_1();
        vesk_hal_i2c_acquire(h);
        const uint64_t start = vesk_sim_now_ns();
        ok = vesk_hal_i2c_tx(h, kAddress, bytes, sizeof(bytes), kTimeoutMs);
        took_ns = vesk_sim_now_ns() - start;
        vesk_hal_i2c_release(h);
        // Both kinds of hold are lifted before the second acquire, so the write after it can
        // succeed.
        registers.hold_after_write = false;
        vesk_sim_i2c_hold_clock(VeskSimI2c1, false);
        // A fresh acquire sets the peripheral up again.
        vesk_hal_i2c_acquire(h);
        later = vesk_hal_i2c_write_reg_8(h, kAddress, 9, 9, kTimeoutMs);
        vesk_hal_i2c_release(h);
    }));
    EXPECT_FALSE(ok);
    // The deadline is 50 ms, so the failure must come no earlier than 50 000 000 ns and within the
    // following millisecond.
    EXPECT_GE(took_ns, kTimeoutMs * 1000000u);
    EXPECT_LT(took_ns, (kTimeoutMs + 1) * 1000000u);
    EXPECT_TRUE(later);
    EXPECT_EQ(registers.memory[9], 9);
}

INSTANTIATE_TEST_SUITE_P(Cases, I2cDeadline, testing::ValuesIn(kDeadlines), RowName());

TEST_F(I2c, ASecondHandleWaitsForTheReleaseOfTheFirst) {
    // The lambdas capture nothing, so what they share lives in statics.
    static VeskHalI2cBusHandle other{};
    static uint64_t first_release_ns = 0, second_acquired_ns = 0;
    static bool second_done = false;
    // A second thread tries the same bus through a copy of handle 1 while the main body holds it.
    board.world.spawn(
        12,
        [] {
            vesk_delay_ms(1); // the first handle holds the bus by now
            vesk_hal_i2c_acquire(&other);
            second_acquired_ns = vesk_sim_now_ns();
            vesk_hal_i2c_write_reg_8(&other, kAddress, 2, 0x22, kTimeoutMs);
            vesk_hal_i2c_release(&other);
            second_done = true;
        },
        "second");
    ASSERT_TRUE(board.run([] {
        VeskHalI2cBusHandle* first = handle_1();
        // The copy has the same bus and callback as handle 1 but is a different handle, so only
        // the bus lock taken in acquire keeps it out.
        other = *first;
        vesk_hal_i2c_acquire(first);
        vesk_delay_ms(5);
        vesk_hal_i2c_write_reg_8(first, kAddress, 1, 0x11, kTimeoutMs);
        first_release_ns = vesk_sim_now_ns();
        vesk_hal_i2c_release(first);
        // Gives the second thread time to finish before board.run returns, since second_done is
        // asserted right after.
        vesk_delay_ms(5);
    }));
    ASSERT_TRUE(second_done);
    EXPECT_GT(second_acquired_ns, first_release_ns);
    // Both writes appear whole and in order, with no byte of the second inside the first.
    EXPECT_EQ(trace(wire()), "S AD6+ N2 W01+ W11+ P S AD6+ N2 W02+ W22+ P ");
}

TEST_F(I2c, ReleaseLeavesBothLinesAnalogAndTheClockOff) {
    ASSERT_TRUE(run_acquired([](VeskHalI2cBusHandle*) {
        // While held: open-drain alternate function 4 on PB8 and PB9.
        for(uint8_t pin : {8, 9}) {
            EXPECT_EQ(vesk_sim_gpio_mode(1, pin), VeskSimGpioModeAlternate);
            // A set OTYPER bit means open drain. AFRH holds four bits per pin from pin 8 up, so
            // pin 9's alternate function sits in bits 4 to 7.
            EXPECT_EQ((vesk_sim_gpio_register(1, VESK_GPIO_OTYPER) >> pin) & 1u, 1u);
            EXPECT_EQ((vesk_sim_gpio_register(1, VESK_GPIO_AFRH) >> ((pin - 8) * 4)) & 0xFu, 4u);
        }
    }));
    for(uint8_t pin : {8, 9}) {
        // After the release both lines are analog, with their output bits left at 1.
        EXPECT_EQ(vesk_sim_gpio_mode(1, pin), VeskSimGpioModeAnalog);
        EXPECT_EQ((vesk_sim_gpio_register(1, VESK_GPIO_ODR) >> pin) & 1u, 1u);
    }
}

struct MisuseCase {
    const char* name;
    std::function<void()> call;
};

// Each call breaks one vesk_check. Release and write need the handle to hold its bus, tx needs a
// nonzero time-out, rx_ext needs a data buffer, and the second acquire expects the bus's current
// handle to be empty.
const MisuseCase kMisuse[] = {
    {"ReleaseWithoutAcquire", [] { vesk_hal_i2c_release(handle_1()); }},
    {"WriteWithoutAcquire", [] { vesk_hal_i2c_write_reg_8(handle_1(), kAddress, 1, 2, kTimeoutMs); }},
    {"ZeroTimeout",
     [] {
         vesk_hal_i2c_acquire(handle_1());
         const uint8_t byte = 0;
         vesk_hal_i2c_tx(handle_1(), kAddress, &byte, 1, 0);
     }},
    {"NoData",
     [] {
         vesk_hal_i2c_acquire(handle_1());
         vesk_hal_i2c_rx_ext(handle_1(), kAddress, false, nullptr, 1, VeskHalI2cBeginStart, VeskHalI2cEndStop, 10);
     }},
    {"AcquireTwiceOnOneThread",
     [] {
         vesk_hal_i2c_acquire(handle_1());
         vesk_hal_i2c_acquire(handle_1());
     }},
};

class I2cMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(I2cMisuse, Crashes) {
    // The board is its own, without the I2c fixture, so no device is attached; every case fails
    // its check before any bus traffic.
    HalBoard board;
    EXPECT_FALSE(board.run(GetParam().call));
    EXPECT_TRUE(board.crashed_with("[test] ", "vesk_check failed")) << board.log();
}

INSTANTIATE_TEST_SUITE_P(Cases, I2cMisuse, testing::ValuesIn(kMisuse), RowName());

} // namespace
