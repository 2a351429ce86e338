// Edge interrupts: per-line callbacks, the order of rising and falling, masking, and pins
// that leave the interrupt modes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpio_world.hpp"

using namespace vesk::test;

namespace {

using vesk::test::PrintTo;

// What a callback saw: the pin's level and which of its line's flags were pending.
struct Call {
    bool level;
    bool rising_pending;
    bool falling_pending;
    uint64_t time_ns;
};

struct Recorder {
    GpioPin pin;
    std::vector<Call> calls;
};

void record(void* context) {
    auto* recorder = static_cast<Recorder*>(context);
    const uint32_t bit = recorder->pin.pin;
    recorder->calls.push_back({vesk_hal_gpio_read(&recorder->pin), (vesk_sim_exti_register(VESK_EXTI_RPR1) & bit) != 0,
                               (vesk_sim_exti_register(VESK_EXTI_FPR1) & bit) != 0, vesk_sim_now_ns()});
}

uint32_t pending(const GpioPin& pin) {
    return (vesk_sim_exti_register(VESK_EXTI_RPR1) | vesk_sim_exti_register(VESK_EXTI_FPR1)) & pin.pin;
}

class GpioInterrupt : public testing::Test {
protected:
    // The charger's interrupt pin, pulled down, with the recorder as its callback.
    void listen(GpioMode mode) {
        ASSERT_TRUE(board.run([&] {
            vesk_hal_gpio_init(&pin, mode, GpioPullDown, GpioSpeedLow);
            vesk_hal_gpio_add_int_callback(&pin, record, &recorder);
        }));
    }

    // A pulse from outside, `width_ms` wide, followed by 1 ms of quiet.
    void pulse(uint32_t width_ms) {
        drive_from_outside(pin, VeskSimGpioExternalHigh);
        board.world.run_for(width_ms);
        drive_from_outside(pin, VeskSimGpioExternalLow);
        board.world.run_for(1);
    }

    // Holds the line's interrupt off in the interrupt controller (the edges still pend).
    void hold_off(bool held) { vesk_sim_irq_set_enabled(exti_irqn(number_of(pin)), !held); }

    void edges_without_time_between() {
        drive_from_outside(pin, VeskSimGpioExternalHigh);
        drive_from_outside(pin, VeskSimGpioExternalLow);
    }

    GpioWorld board;
    GpioPin pin = gpio_bq25798_irq;
    Recorder recorder{gpio_bq25798_irq, {}};
};

struct EdgeCase {
    const char* name;
    GpioMode mode;
    std::vector<bool> levels; // the pin's level at each call
};

const EdgeCase kEdges[] = {
    {"Rise", GpioModeInterruptRise, {true}},
    {"Fall", GpioModeInterruptFall, {false}},
    {"RiseFall", GpioModeInterruptRiseFall, {true, false}},
};

class GpioEdge : public GpioInterrupt, public testing::WithParamInterface<EdgeCase> {};

TEST_P(GpioEdge, CallsOncePerSelectedEdge) {
    listen(GetParam().mode);
    pulse(5);
    pulse(5);
    std::vector<bool> levels;
    for(const Call& call : recorder.calls) levels.push_back(call.level);
    std::vector<bool> expected;
    for(int i = 0; i < 2; i++) expected.insert(expected.end(), GetParam().levels.begin(), GetParam().levels.end());
    EXPECT_EQ(levels, expected);
    EXPECT_EQ(pending(pin), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, GpioEdge, testing::ValuesIn(kEdges), RowName());

TEST_F(GpioInterrupt, BothEdgesPendingCallRisingFirstInOneEntry) {
    listen(GpioModeInterruptRiseFall);
    hold_off(true);
    edges_without_time_between();
    EXPECT_EQ(pending(pin), pin.pin);
    hold_off(false);
    board.world.run_for(1);

    ASSERT_EQ(recorder.calls.size(), 2u);
    // Each flag is cleared just before its call; the falling one still waits during the first.
    EXPECT_FALSE(recorder.calls[0].rising_pending);
    EXPECT_TRUE(recorder.calls[0].falling_pending);
    EXPECT_FALSE(recorder.calls[1].rising_pending);
    EXPECT_FALSE(recorder.calls[1].falling_pending);
    EXPECT_EQ(GpioWorld::handler_runs()[0], 1u);
    EXPECT_EQ(pending(pin), 0u);
}

TEST_F(GpioInterrupt, DisabledLineCallsNothingAndKeepsItsEdges) {
    listen(GpioModeInterruptRiseFall);
    ASSERT_TRUE(board.run([&] { vesk_hal_gpio_disable_int_callback(&pin); }));
    pulse(2);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(pending(pin), pin.pin) << "masking stops the interrupt, not the edge detection";

    // Enabling only unmasks: the edges that came meanwhile are served then, in order.
    ASSERT_TRUE(board.run([&] { vesk_hal_gpio_enable_int_callback(&pin); }));
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_TRUE(recorder.calls[0].falling_pending);
    EXPECT_FALSE(recorder.calls[1].falling_pending);
    pulse(2);
    EXPECT_EQ(recorder.calls.size(), 4u);
}

// On its first call the outside pulses again, before the callback returns.
void pulse_again_once(void* context) {
    auto* recorder = static_cast<Recorder*>(context);
    record(recorder);
    if(recorder->calls.size() > 1) return;
    drive_from_outside(recorder->pin, VeskSimGpioExternalLow);
    drive_from_outside(recorder->pin, VeskSimGpioExternalHigh);
}

TEST_F(GpioInterrupt, EdgeDuringTheCallbackIsServedNext) {
    ASSERT_TRUE(board.run([&] {
        vesk_hal_gpio_init(&pin, GpioModeInterruptRise, GpioPullDown, GpioSpeedLow);
        vesk_hal_gpio_add_int_callback(&pin, pulse_again_once, &recorder);
    }));
    drive_from_outside(pin, VeskSimGpioExternalHigh);
    board.world.run_for(1);
    EXPECT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(pending(pin), 0u);
}

TEST_F(GpioInterrupt, DisablingDropsPendingEdges) {
    listen(GpioModeInterruptRiseFall);
    hold_off(true);
    edges_without_time_between();
    ASSERT_TRUE(board.run([&] { vesk_hal_gpio_disable_int_callback(&pin); }));
    EXPECT_EQ(pending(pin), 0u);
    hold_off(false);
    board.world.run_for(1);
    EXPECT_TRUE(recorder.calls.empty());
}

struct RetireCase {
    const char* name;
    GpioPin reconfigured; // set up as a plain input while the charger line is masked
    size_t calls_after;
};

// Line 0 is the charger pin's (PC0); PB0 shares the line number but not the routing.
const RetireCase kRetire[] = {
    {"SamePinStopsTriggering", {GpioPortC, 1u << 0}, 0},
    {"OtherPortLeavesTheLine", {GpioPortB, 1u << 0}, 2},
};

class GpioRetire : public GpioInterrupt, public testing::WithParamInterface<RetireCase> {};

TEST_P(GpioRetire, FormerInterruptPin) {
    listen(GpioModeInterruptRiseFall);
    ASSERT_TRUE(board.run([&] {
        vesk_hal_gpio_disable_int_callback(&pin);
        vesk_hal_gpio_init_simple(&GetParam().reconfigured, GpioModeInput);
        vesk_hal_gpio_enable_int_callback(&pin);
    }));
    pulse(2);
    EXPECT_EQ(recorder.calls.size(), GetParam().calls_after);
    EXPECT_EQ(pending(pin), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, GpioRetire, testing::ValuesIn(kRetire), RowName());

TEST_F(GpioInterrupt, LineWithoutCallbackOnlyClearsItsFlags) {
    const GpioPin c5 = make_pin(GpioPortC, 5);
    ASSERT_TRUE(board.run([&] {
        vesk_hal_gpio_init(&c5, GpioModeInterruptRiseFall, GpioPullDown, GpioSpeedLow);
        vesk_hal_gpio_enable_int_callback(&c5);
    }));
    drive_from_outside(c5, VeskSimGpioExternalHigh);
    board.world.run_for(1);
    drive_from_outside(c5, VeskSimGpioExternalLow);
    board.world.run_for(1);
    EXPECT_EQ(GpioWorld::handler_runs()[5], 2u);
    EXPECT_EQ(pending(c5), 0u);
    EXPECT_FALSE(board.world.halted());
}

} // namespace
