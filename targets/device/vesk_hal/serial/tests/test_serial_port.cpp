// The port driver on a simulated port: rates, sending, interrupt reception, rate detection,
// line settings and misuse.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <vesk/core/vesk_common_defines.h>
#include <vesk/core/vesk_kernel.h>
#include <vesk/core/vesk_log.h>

#include "serial_world.hpp"
#include "vesk_hal_cortex.h"
#include "vesk_hal_gpio.h"
#include "vesk_hal_resources.h"
#include "vesk_sim_gpio.h"

using vesk::test::drain_into;
using vesk::test::peer_received;
using vesk::test::peer_send;
using vesk::test::peer_text;
using vesk::test::PrintTo;
using vesk::test::Received;
using vesk::test::SerialWorld;

namespace {

constexpr uint32_t kUsart2 = VeskHalSerialIdUsart2;

// USART2 taken from the control and brought up at `baud_rate`.
VeskHalSerialHandle* open_usart2(uint32_t baud_rate) {
    // usart2_up further down reuses this helper, so every misuse case that calls it starts from an
    // initialised USART2 at 115200.
    VeskHalSerialHandle* handle = vesk_hal_serial_control_acquire(VeskHalSerialIdUsart2);
    vesk_hal_serial_init(handle, baud_rate);
    return handle;
}

// A requested rate, paired with the PRESC field and OVER8 bit the driver is expected to choose for
// it.
struct RateCase {
    uint32_t baud_rate;
    uint32_t prescaler; // PRESC field
    bool over8;
};

// The divider is the clock over the rate. At 9600 it is 160e6 / 9600 ≈ 16 667, which fits in 16
// bits, so the field stays 0. At 300 it is about 533 333, over 65 535, so a nonzero prescaler
// field is needed. At exactly 10 Mbaud the divider is 16 and oversampling stays at 16; one baud
// more switches to OVER8.
TEST(SerialPort, RatesPickPrescalerOversamplingAndReadBack) {
    // 160 MHz kernel clock: the divider must stay within 16 bits; above 10 Mbaud by 8.
    const RateCase kCases[] = {
        {10, 11, false},    {300, 5, false},      {9600, 0, false},    {115200, 0, false},
        {921600, 0, false}, {10000000, 0, false}, {10000001, 0, true}, {20000000, 0, true},
    };
    SerialWorld board;
    ASSERT_TRUE(board.run([&] {
        VeskHalSerialHandle* handle = open_usart2(115200);
        for(const RateCase& c : kCases) {
            SCOPED_TRACE(c.baud_rate);
            vesk_hal_serial_set_baud_rate(handle, c.baud_rate);
            EXPECT_EQ(vesk_sim_usart_register(kUsart2, VESK_USART_PRESC), c.prescaler);
            EXPECT_EQ((vesk_sim_usart_register(kUsart2, VESK_USART_CR1) & VESK_USART_CR1_OVER8) != 0, c.over8);
            const uint32_t back = vesk_hal_serial_get_baud_rate(handle);
            // Within 1%: the divider is an integer, so the rate reached may differ slightly from
            // the one asked for.
            EXPECT_NEAR(back, c.baud_rate, c.baud_rate / 100.0);
            EXPECT_NEAR(vesk_sim_usart_baud_rate(kUsart2), c.baud_rate, c.baud_rate / 100.0);
        }
        // The port runs again after every change.
        EXPECT_TRUE(vesk_sim_usart_register(kUsart2, VESK_USART_ISR) & VESK_USART_ISR_TEACK);
        vesk_hal_serial_control_release(handle);
    }));
}

// Both ends of the range, 10 and 20 000 000, are accepted; one step outside either end is refused.
TEST(SerialPort, SupportedRatesAreTenToTwentyMillion) {
    SerialWorld board;
    ASSERT_TRUE(board.run([] {
        VeskHalSerialHandle* handle = open_usart2(115200);
        EXPECT_FALSE(vesk_hal_serial_is_baud_rate_supported(handle, 9));
        EXPECT_TRUE(vesk_hal_serial_is_baud_rate_supported(handle, 10));
        EXPECT_TRUE(vesk_hal_serial_is_baud_rate_supported(handle, 20000000));
        EXPECT_FALSE(vesk_hal_serial_is_baud_rate_supported(handle, 20000001));
        vesk_hal_serial_control_release(handle);
    }));
}

TEST(SerialPort, SentBytesLeaveAtTheProgrammedRate) {
    SerialWorld board;
    const std::string text = "Hello, peer";
    size_t sent = 0;
    ASSERT_TRUE(board.run([&] {
        VeskHalSerialHandle* handle = open_usart2(115200);
        sent = vesk_hal_serial_tx(handle, reinterpret_cast<const uint8_t*>(text.data()), text.size(), VeskWaitForever);
        vesk_delay_ms(5);
        vesk_hal_serial_control_release(handle);
    }));
    EXPECT_EQ(sent, text.size());
    const auto bytes = peer_received(kUsart2);
    ASSERT_EQ(peer_text(kUsart2), text);
    // Back to back: one frame of ten bits apart.
    const double frame_ns = 10 * 1e9 / 115200;
    for(size_t i = 1; i < bytes.size(); i++) {
        EXPECT_NEAR(double(bytes[i].time_ns - bytes[i - 1].time_ns), frame_ns, frame_ns * 0.01);
        EXPECT_FALSE(bytes[i].garbled);
    }
}

TEST(SerialPort, FiniteTimeoutReturnsTheCountWrittenBeforeTheDeadline) {
    SerialWorld board;
    size_t sent = 0;
    const std::string text(100, 'x');
    ASSERT_TRUE(board.run([&] {
        // About a millisecond per byte: the FIFO takes eight at once, then one per frame.
        VeskHalSerialHandle* handle = open_usart2(9600);
        sent = vesk_hal_serial_tx(handle, reinterpret_cast<const uint8_t*>(text.data()), text.size(), 10);
        vesk_hal_serial_control_release(handle);
    }));
    // 10 ms at about 1.04 ms a frame lets 9 or 10 more bytes through after the eight the FIFO took
    // at once; the bounds of 17 to 19 allow for tick rounding.
    EXPECT_GE(sent, 8u + 9u);
    EXPECT_LE(sent, 8u + 11u);
    // Every byte written reaches the wire (release waits for the last frame).
    EXPECT_EQ(peer_received(kUsart2).size(), sent);
}

// The 40 000 ms timeout must be waited in full: the call returns no earlier than 40 s and no more
// than 10 ms later.
TEST(SerialPort, TimeoutsBeyondTheCycleCounterSpanAreKept) {
    // 40 s at 10 baud is 400 bytes' time: the FIFO takes eight, then one a second.
    SerialWorld board;
    size_t sent = 0;
    uint32_t waited_ms = 0;
    const std::string text(100, 'y');
    ASSERT_TRUE(board.run(
        [&] {
            VeskHalSerialHandle* handle = open_usart2(10);
            const uint32_t start = vesk_get_tick();
            sent = vesk_hal_serial_tx(handle, reinterpret_cast<const uint8_t*>(text.data()), text.size(), 40000);
            waited_ms = vesk_get_tick() - start;
            // Clearing the transmit side keeps release from waiting out the frames still queued,
            // each of which takes a second at 10 baud.
            vesk_hal_serial_clear(handle, VeskHalSerialDirectionTx);
            vesk_hal_serial_control_release(handle);
        },
        60000));
    EXPECT_GE(waited_ms, 40000u);
    EXPECT_LE(waited_ms, 40010u);
    // Eight bytes at once, then about one more per second over 40 s, gives 47 to 49.
    EXPECT_GE(sent, 8u + 39u);
    EXPECT_LE(sent, 8u + 41u);
}

TEST(SerialPort, InterruptReceptionHandsEveryByteToTheCallback) {
    SerialWorld board;
    Received received;
    const std::string text = "Enter 'U' to continue\r\n";
    ASSERT_TRUE(board.run([&] {
        VeskHalSerialHandle* handle = open_usart2(115200);
        // drain_into collects every byte and event flag the callback gets into received.
        vesk_hal_serial_set_callback(handle, nullptr, drain_into, &received);
        // false asks for no error reports; data events still arrive.
        vesk_hal_serial_async_rx_start(handle, false);
        peer_send(kUsart2, text, 115200);
        vesk_delay_ms(10);
        vesk_hal_serial_async_rx_stop(handle);
        // Nothing reaches the callback once receiving stopped.
        peer_send(kUsart2, "late", 115200);
        vesk_delay_ms(5);
        // The callback is detached before release so nothing refers to the test's local received
        // after the run.
        vesk_hal_serial_set_callback(handle, nullptr, nullptr, nullptr);
        vesk_hal_serial_control_release(handle);
    }));
    EXPECT_EQ(received.bytes, text);
    // Only the data flag appears: a matched-rate transfer at 115200 raises no error event.
    EXPECT_EQ(received.events, uint32_t{VeskHalSerialRxEventData});
}

TEST(SerialPort, RateMismatchArrivesAsGarbageBothWays) {
    SerialWorld board;
    Received received;
    const std::string text = "U5 115200";
    ASSERT_TRUE(board.run([&] {
        VeskHalSerialHandle* handle = open_usart2(115200);
        vesk_hal_serial_set_callback(handle, nullptr, drain_into, &received);
        // true turns on error reports, which is what lets the frame error reach received.events.
        vesk_hal_serial_async_rx_start(handle, true);
        // A peer four times slower: the port samples its start bit and first bits.
        peer_send(kUsart2, text, 28800);
        // The peer now listens at 9600, twelve times slower than the port sends, so every byte it
        // hears is garbled; the check below shows each byte was recorded at the sender's 115200.
        vesk_sim_usart_set_peer_baud_rate(kUsart2, 9600);
        vesk_hal_serial_tx(handle, reinterpret_cast<const uint8_t*>(text.data()), text.size(), VeskWaitForever);
        vesk_delay_ms(20);
        vesk_hal_serial_async_rx_stop(handle);
        vesk_hal_serial_control_release(handle);
    }));
    EXPECT_NE(received.bytes, text);
    EXPECT_TRUE(received.events & VeskHalSerialRxEventFrameError);
    const auto bytes = peer_received(kUsart2);
    ASSERT_EQ(bytes.size(), text.size());
    for(const VeskSimUsartByte& b : bytes) {
        EXPECT_TRUE(b.garbled);
        EXPECT_NEAR(b.baud_rate, 115200, 1152);
    }
}

TEST(SerialPort, OverrunIsReportedOnlyWithErrorReports) {
    SerialWorld board;
    Received quiet;
    Received reporting;
    ASSERT_TRUE(board.run([&] {
        VeskHalSerialHandle* handle = open_usart2(115200);
        // Ten bytes into an eight-byte FIFO nobody drains.
        peer_send(kUsart2, "0123456789", 115200);
        vesk_delay_ms(5);
        vesk_hal_serial_set_callback(handle, nullptr, drain_into, &quiet);
        // Starting and stopping back to back still hands the eight bytes already waiting in the
        // FIFO to the callback, as quiet.bytes shows.
        vesk_hal_serial_async_rx_start(handle, false);
        vesk_hal_serial_async_rx_stop(handle);

        peer_send(kUsart2, "0123456789", 115200);
        vesk_delay_ms(5);
        vesk_hal_serial_set_callback(handle, nullptr, drain_into, &reporting);
        vesk_hal_serial_async_rx_start(handle, true);
        vesk_hal_serial_async_rx_stop(handle);
        vesk_hal_serial_control_release(handle);
    }));
    EXPECT_EQ(quiet.bytes, "01234567");
    EXPECT_EQ(quiet.events, uint32_t{VeskHalSerialRxEventData});
    // The quiet run cleared the first burst's flag without reporting it; the report here
    // is the second burst's own overrun.
    EXPECT_EQ(reporting.bytes, "01234567");
    EXPECT_EQ(reporting.events, uint32_t{VeskHalSerialRxEventData | VeskHalSerialRxEventOverrunError});
}

// Reception held off for longer than the FIFO lasts while a peer sends at 921600 baud: the
// overrun raises the receive interrupt, its flag is cleared though nobody asked for error
// reports, and reception goes on with the bytes after the gap.
TEST(SerialPort, OverrunDuringATransferIsClearedAndReceptionGoesOn) {
    SerialWorld board;
    Received received;
    std::string text;
    // The letters A to Z repeat every 26 bytes, so the text is 300 bytes long; matching a 90-byte
    // prefix at offset 0 fixes where the received text starts.
    for(int i = 0; i < 300; i++) text += static_cast<char>('A' + i % 26);
    uint32_t flags_after = 0;
    ASSERT_TRUE(board.run([&] {
        VeskHalSerialHandle* handle = open_usart2(921600);
        vesk_hal_serial_set_callback(handle, nullptr, drain_into, &received);
        vesk_hal_serial_async_rx_start(handle, false);
        // At 921600 a frame is 10 / 921600 ≈ 10.85 us, so the 1100 us wait below puts about 100
        // bytes in before the interrupt is blocked.
        peer_send(kUsart2, text, 921600);
        // 100 bytes in, the interrupt is held off for about 30 frames (11 us each).
        vesk_hal_cortex_delay_us(1100);
        VESK_CRITICAL_ENTER();
        // 330 us is about 30 frames: the FIFO holds eight of them and roughly twenty-two are lost.
        vesk_hal_cortex_delay_us(330);
        VESK_CRITICAL_EXIT();
        vesk_delay_ms(5);
        flags_after = vesk_sim_usart_register(kUsart2, VESK_USART_ISR);
        vesk_hal_serial_async_rx_stop(handle);
        vesk_hal_serial_set_callback(handle, nullptr, nullptr, nullptr);
        vesk_hal_serial_control_release(handle);
    }));
    EXPECT_EQ(received.events, uint32_t{VeskHalSerialRxEventData});
    // Reading ISR after reception went on shows the overrun flag was cleared even though error
    // reports were off.
    EXPECT_FALSE(flags_after & VESK_USART_ISR_ORE);
    // The FIFO kept the first eight bytes of the gap; about twenty after them were lost.
    ASSERT_LT(received.bytes.size(), text.size() - 15);
    ASSERT_GT(received.bytes.size(), text.size() - 30);
    // The first 90 received bytes are the text's first 90, so nothing was lost before the gap.
    const size_t kept = text.find(received.bytes.substr(0, 90));
    EXPECT_EQ(kept, 0u);
    EXPECT_TRUE(text.ends_with(received.bytes.substr(received.bytes.size() - 150))) << "reception went on";
    // One handler run per byte or so, not a storm.
    EXPECT_LT(received.calls, 2 * text.size());
}

// The far end of the rate handshake: listens at the new rate and answers every clean "U"
// with a "U" of its own at that rate.
void answer_leader(void*, uint32_t port, const VeskSimUsartByte* byte) {
    // Garbled bytes and anything other than 'U' are ignored, so only a leader that reached the
    // peer at its own 921600 gets an answer.
    if(byte->garbled || byte->byte != 'U') return;
    const uint8_t leader = 'U';
    // The answer is always sent at 921600, the rate the test sets for the peer.
    vesk_sim_usart_send(port, &leader, 1, 921600);
}

TEST(SerialPort, RateHandshakeSendsTheLeaderAtTheNewRateAndMeasuresTheAnswer) {
    SerialWorld board;
    // The peer listens at 921600 while the port starts at 115200, so the leader reaches it cleanly
    // only if it is sent after the rate change.
    vesk_sim_usart_set_peer_baud_rate(kUsart2, 921600);
    vesk_sim_usart_set_listener(kUsart2, answer_leader, nullptr);
    Received received;
    bool detected = false;
    uint32_t rate = 0;
    ASSERT_TRUE(board.run([&] {
        VeskHalSerialHandle* handle = open_usart2(115200);
        vesk_hal_serial_set_callback(handle, nullptr, drain_into, &received);
        vesk_hal_serial_async_rx_start(handle, false);
        // The leader is still in the FIFO when detection switches the port off and on.
        vesk_hal_serial_set_baud_rate(handle, 921600);
        const uint8_t leader = 'U';
        vesk_hal_serial_tx(handle, &leader, 1, VeskWaitForever);
        // The peer's answer is a 'U' frame, the 0x55 pattern this mode measures; the rate read
        // next comes from that measurement.
        detected = vesk_hal_serial_set_auto_baud_rate(handle, VeskHalSerialAutoBaudRateMode0x55Frame, 13000);
        rate = vesk_hal_serial_get_baud_rate(handle);
        vesk_delay_ms(1);
        vesk_hal_serial_async_rx_stop(handle);
        vesk_hal_serial_control_release(handle);
    }));
    const auto bytes = peer_received(kUsart2);
    // Exactly one clean byte reached the peer: switching the port off and on during detection
    // neither lost the queued leader nor garbled it.
    ASSERT_EQ(bytes.size(), 1u);
    EXPECT_FALSE(bytes[0].garbled);
    EXPECT_TRUE(detected);
    EXPECT_NEAR(rate, 921600, 9216);
    // The measured 'U' also reaches the receive callback, which was still running during
    // detection.
    EXPECT_EQ(received.bytes, "U");
}

// One detection row: the mode, what the peer sends and at what rate, the result expected, and the
// rate the port must have afterwards.
struct DetectCase {
    const char* name;
    VeskHalSerialAutoBaudRateMode mode;
    uint8_t byte; // what the peer sends first; 0: nothing
    uint32_t peer_rate;
    bool result;
    uint32_t rate_after;
};

// The last two rows keep 115200, the rate open_usart2 set: a wrong pattern returns false and
// silence returns true after the timeout, and neither changes the rate.
const DetectCase kDetect[] = {
    {"U55At921600", VeskHalSerialAutoBaudRateMode0x55Frame, 0x55, 921600, true, 921600},
    {"U55At460800", VeskHalSerialAutoBaudRateMode0x55Frame, 0x55, 460800, true, 460800},
    {"x7FAt230400", VeskHalSerialAutoBaudRateMode0x7FFrame, 0x7F, 230400, true, 230400},
    {"StartBitAt57600", VeskHalSerialAutoBaudRateModeStartBit, 0x01, 57600, true, 57600},
    {"WrongPatternIsAnError", VeskHalSerialAutoBaudRateMode0x55Frame, 'A', 921600, false, 115200},
    {"SilenceTimesOutAsTrue", VeskHalSerialAutoBaudRateMode0x55Frame, 0, 0, true, 115200},
};

class SerialDetect : public testing::TestWithParam<DetectCase> {};

TEST_P(SerialDetect, MeasuresThePeersFirstFrame) {
    const DetectCase& c = GetParam();
    SerialWorld board;
    // Starts out as the opposite of the expected result, so a run that never assigns it fails the
    // check.
    bool result = !c.result;
    uint32_t rate = 0;
    uint32_t waited_ms = 0;
    ASSERT_TRUE(board.run([&] {
        VeskHalSerialHandle* handle = open_usart2(115200);
        // The byte is sent before detection starts, so the detector measures it as soon as it is
        // running.
        if(c.byte != 0) vesk_sim_usart_send(kUsart2, &c.byte, 1, c.peer_rate);
        const uint32_t start = vesk_get_tick();
        result = vesk_hal_serial_set_auto_baud_rate(handle, c.mode, 200);
        waited_ms = vesk_get_tick() - start;
        rate = vesk_hal_serial_get_baud_rate(handle);
        vesk_hal_serial_control_release(handle);
    }));
    EXPECT_EQ(result, c.result);
    EXPECT_NEAR(rate, c.rate_after, c.rate_after / 100.0);
    // Silence must wait out the full 200 ms; a byte sent at 57600 baud or faster ends its frame
    // well within 5 ms.
    if(c.byte == 0) {
        EXPECT_GE(waited_ms, 200u);
    } else {
        EXPECT_LT(waited_ms, 5u);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SerialDetect, testing::ValuesIn(kDetect), vesk::test::RowName());

TEST(SerialPort, PinsFollowTheDirectionAndGoAnalogOnRelease) {
    SerialWorld board;
    ASSERT_TRUE(board.run([&] {
        const uint8_t a = GpioPortA;
        VeskHalSerialHandle* handle = open_usart2(115200);
        // PA2 carries TX, PA3 RX with its pull-up.
        EXPECT_EQ(vesk_sim_gpio_mode(a, 2), VeskSimGpioModeAlternate);
        EXPECT_EQ(vesk_sim_gpio_mode(a, 3), VeskSimGpioModeAlternate);
        // The pull-up holds the idle RX line high.
        EXPECT_EQ(vesk_sim_gpio_level(a, 3), true);
        vesk_hal_serial_set_transfer_direction(handle, VeskHalSerialDirectionTx);
        // Switching to transmit only puts PA3 in analog mode and clears the receiver enable bit
        // RE.
        EXPECT_EQ(vesk_sim_gpio_mode(a, 3), VeskSimGpioModeAnalog);
        EXPECT_FALSE(vesk_sim_usart_register(kUsart2, VESK_USART_CR1) & VESK_USART_CR1_RE);
        vesk_hal_serial_control_release(handle);
        // Release puts the pins back in analog mode and writes 0 to all of CR1.
        EXPECT_EQ(vesk_sim_gpio_mode(a, 2), VeskSimGpioModeAnalog);
        EXPECT_EQ(vesk_sim_usart_register(kUsart2, VESK_USART_CR1), 0u);
    }));
}

// USART1 gets RTSE and CTSE; the same call on USART2 sets neither bit and does not fail.
TEST(SerialPort, FlowControlActsOnlyOnThePortWithRtsAndCts) {
    SerialWorld board;
    ASSERT_TRUE(board.run([&] {
        VeskHalSerialHandle* usart1 = vesk_hal_serial_control_acquire(VeskHalSerialIdUsart1);
        vesk_hal_serial_init(usart1, 115200);
        vesk_hal_serial_set_hw_flow_control(usart1, VeskHalSerialHwFlowControlRtsCts);
        EXPECT_EQ(vesk_sim_usart_register(VeskHalSerialIdUsart1, VESK_USART_CR3) &
                      (VESK_USART_CR3_RTSE | VESK_USART_CR3_CTSE),
                  uint32_t{VESK_USART_CR3_RTSE | VESK_USART_CR3_CTSE});
        VeskHalSerialHandle* usart2 = open_usart2(115200);
        vesk_hal_serial_set_hw_flow_control(usart2, VeskHalSerialHwFlowControlRtsCts);
        EXPECT_EQ(vesk_sim_usart_register(kUsart2, VESK_USART_CR3) & (VESK_USART_CR3_RTSE | VESK_USART_CR3_CTSE), 0u);
        vesk_hal_serial_control_release(usart1);
        vesk_hal_serial_control_release(usart2);
    }));
}

TEST(SerialPort, LineSettingsChangeTheFrameOnARunningPort) {
    SerialWorld board;
    ASSERT_TRUE(board.run([&] {
        VeskHalSerialHandle* handle = open_usart2(115200);
        // 8 data bits with parity make a nine-bit word; two stop bits: 12 bits a frame.
        vesk_hal_serial_set_config(handle, VeskHalSerialConfigDataBits9, VeskHalSerialConfigParityEven,
                                   VeskHalSerialConfigStopBits_2);
        const uint32_t cr1 = vesk_sim_usart_register(kUsart2, VESK_USART_CR1);
        // M0 marks the nine-bit word, PCE turns parity on, and PS clear means even parity; UE
        // stays set, so the change is made without leaving the port off.
        EXPECT_TRUE(cr1 & VESK_USART_CR1_M0);
        EXPECT_TRUE(cr1 & VESK_USART_CR1_PCE);
        EXPECT_FALSE(cr1 & VESK_USART_CR1_PS);
        EXPECT_TRUE(cr1 & VESK_USART_CR1_UE);
        const uint8_t two[] = {1, 2};
        vesk_hal_serial_tx(handle, two, 2, VeskWaitForever);
        vesk_delay_ms(2);
        vesk_hal_serial_control_release(handle);
    }));
    const auto bytes = peer_received(kUsart2);
    ASSERT_EQ(bytes.size(), 2u);
    // A start bit, the nine-bit word and two stop bits make 12 bits, so 12e9 / 115200 ≈ 104 167 ns
    // per frame.
    const double frame_ns = 12 * 1e9 / 115200;
    EXPECT_NEAR(double(bytes[1].time_ns - bytes[0].time_ns), frame_ns, frame_ns * 0.01);
}

// One misuse row: a name, the message the crash must report, and the call that should cause it.
struct MisuseCase {
    const char* name;
    const char* message;
    void (*call)();
};

VeskHalSerialHandle* usart2_up() {
    return open_usart2(115200);
}

const MisuseCase kMisuse[] = {
    {"InvalidDataBits", "Serial: Invalid data bits",
     [] {
         vesk_hal_serial_set_config(usart2_up(), static_cast<VeskHalSerialConfigDataBits>(3),
                                    VeskHalSerialConfigParityNone, VeskHalSerialConfigStopBits_1);
     }},
    {"InvalidParity", "Serial: Invalid parity",
     [] {
         vesk_hal_serial_set_config(usart2_up(), VeskHalSerialConfigDataBits8,
                                    static_cast<VeskHalSerialConfigParity>(3), VeskHalSerialConfigStopBits_1);
     }},
    {"InvalidStopBits", "Serial: Invalid stop bits",
     [] {
         vesk_hal_serial_set_config(usart2_up(), VeskHalSerialConfigDataBits8, VeskHalSerialConfigParityNone,
                                    static_cast<VeskHalSerialConfigStopBits>(4));
     }},
    {"InvalidDirection", "Serial: Invalid transfer direction",
     [] { vesk_hal_serial_set_transfer_direction(usart2_up(), static_cast<VeskHalSerialDirection>(4)); }},
    {"NullHandle", "Serial: handle is NULL", [] { vesk_hal_serial_get_baud_rate(nullptr); }},
    {"NotInitialised", "Serial: handle is not initialized",
     [] {
         const uint8_t byte = 0;
         // The port is acquired but never initialised before sending.
         vesk_hal_serial_tx(vesk_hal_serial_control_acquire(VeskHalSerialIdUsart2), &byte, 1, VeskWaitForever);
     }},
    {"InvalidId", "Invalid serial id",
     [] {
         // A handle built by hand with an out-of-range id, never taken from acquire.
         static VeskHalSerialHandle bad = {VeskHalSerialIdMax, true};
         vesk_hal_serial_init(&bad, 115200);
     }},
    {"InitialisedTwice", "vesk_check failed", [] { vesk_hal_serial_init(usart2_up(), 115200); }},
    {"UnsupportedRate", "vesk_check failed", [] { vesk_hal_serial_set_baud_rate(usart2_up(), 9); }},
    {"EmptySend", "vesk_check failed",
     [] {
         const uint8_t byte = 0;
         vesk_hal_serial_tx(usart2_up(), &byte, 0, VeskWaitForever);
     }},
    {"ReleaseOfAFreePort", "vesk_check failed",
     [] {
         VeskHalSerialHandle* handle = vesk_hal_serial_control_acquire(VeskHalSerialIdUsart3);
         vesk_hal_serial_control_release(handle);
         // The second release is of a port that is already free.
         vesk_hal_serial_control_release(handle);
     }},
    {"LogRateTooLow", "vesk_check failed",
     [] { vesk_hal_serial_control_set_logging_config(VeskHalSerialIdUsart6, 9599); }},
    {"InterruptWithoutReception", "vesk_check failed",
     [] {
         usart2_up();
         // The interrupt is raised and enabled before any reception has been started, so the
         // handler's check fails; the delay gives it time to run.
         vesk_sim_irq_raise(VESK_USART2_IRQN);
         NVIC_EnableIRQ(VESK_USART2_IRQN);
         vesk_delay_ms(1);
     }},
};

class SerialMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(SerialMisuse, CrashesWithItsMessage) {
    SerialWorld board;
    // run returns false when the world crashes; the log is printed when the message check fails.
    EXPECT_FALSE(board.run(GetParam().call));
    EXPECT_TRUE(board.crashed_with(GetParam().message)) << board.world.log();
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialMisuse, testing::ValuesIn(kMisuse), vesk::test::RowName());

} // namespace
