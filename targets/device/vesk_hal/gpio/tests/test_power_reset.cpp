// The resets: the Si917's reset and boot-strap waveforms measured on virtual time, and the
// system reset of the board.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <vesk_hal_power.h>

#include "gpio_world.hpp"

using namespace vesk::test;

namespace {

using vesk::test::PrintTo;

constexpr uint64_t kMs = 1000000;

// Every change of the chip's drive on one pin, with its time.
class DriveTrace {
public:
    explicit DriveTrace(const GpioPin& pin) : port_(port_of(pin)), number_(number_of(pin)) {
        subscription_ = vesk_sim_gpio_subscribe(on_change, this);
    }
    ~DriveTrace() { vesk_sim_gpio_unsubscribe(subscription_); }

    std::vector<VeskSimGpioDrive> drives() const {
        std::vector<VeskSimGpioDrive> out;
        for(const auto& change : changes_) out.push_back(change.drive);
        return out;
    }

    // When the drive became `drive` for the n-th time.
    std::optional<uint64_t> when(VeskSimGpioDrive drive, size_t n = 0) const {
        for(const auto& change : changes_) {
            if(change.drive == drive && n-- == 0) return change.time_ns;
        }
        return std::nullopt;
    }

private:
    static void on_change(void* context, const VeskSimGpioChange* change) {
        auto* self = static_cast<DriveTrace*>(context);
        if(change->port != self->port_ || change->pin != self->number_) return;
        if(!self->changes_.empty() && self->changes_.back().drive == change->drive) return; // a level-only change
        self->changes_.push_back(*change);
    }

    uint8_t port_;
    uint8_t number_;
    uint32_t subscription_ = 0;
    std::vector<VeskSimGpioChange> changes_;
};

constexpr uint64_t kRegisterWorkNs = 50000;

// `delays` kernel delays adding up to `ms`: each lasts up to a tick longer than asked, and
// the register work around them takes a few microseconds.
void expect_ms(std::optional<uint64_t> from, std::optional<uint64_t> to, uint64_t ms, uint64_t delays,
               const char* what) {
    ASSERT_TRUE(from && to) << what;
    EXPECT_GE(*to - *from, ms * kMs) << what;
    EXPECT_LE(*to - *from, (ms + delays) * kMs + kRegisterWorkNs) << what;
}

struct Reset917Case {
    const char* name;
    bool to_dfu;
    std::vector<VeskSimGpioDrive> strap;
    uint64_t strap_after_reset_ms; // how long the strap is held once the reset line is high again
};

const Reset917Case kReset917[] = {
    {"ToBootLoader", true, {VeskSimGpioDriveHigh, VeskSimGpioDriveLow, VeskSimGpioDriveReleased}, 150},
    {"Normal", false, {VeskSimGpioDriveHigh, VeskSimGpioDriveReleased}, 0},
};

class PowerReset917 : public testing::TestWithParam<Reset917Case> {};

TEST_P(PowerReset917, PulsesTheResetUnderTheStrapThenReleasesBoth) {
    const Reset917Case& c = GetParam();
    GpioWorld board;
    DriveTrace reset(gpio_917_rst);
    DriveTrace strap(gpio_917_swo);
    ASSERT_TRUE(board.run([&] { vesk_hal_power_reset_917(c.to_dfu); }));

    // Both lines go up before they become outputs: no glitch low on the way in.
    EXPECT_EQ(reset.drives(), (std::vector<VeskSimGpioDrive>{VeskSimGpioDriveHigh, VeskSimGpioDriveLow,
                                                             VeskSimGpioDriveHigh, VeskSimGpioDriveReleased}));
    EXPECT_EQ(strap.drives(), c.strap);
    expect_ms(reset.when(VeskSimGpioDriveLow), reset.when(VeskSimGpioDriveHigh, 1), 20, 1, "reset low");
    expect_ms(reset.when(VeskSimGpioDriveHigh, 1), strap.when(VeskSimGpioDriveReleased), c.strap_after_reset_ms,
              c.strap_after_reset_ms ? 1 : 0, "strap after reset");
    if(c.to_dfu) {
        expect_ms(strap.when(VeskSimGpioDriveLow), strap.when(VeskSimGpioDriveReleased), 170, 2, "strap low");
        EXPECT_LE(*strap.when(VeskSimGpioDriveLow), *reset.when(VeskSimGpioDriveLow)) << "strap low before the reset";
    }
    for(const GpioPin& pin : {gpio_917_rst, gpio_917_swo}) {
        EXPECT_EQ(vesk_sim_gpio_mode(port_of(pin), number_of(pin)), VeskSimGpioModeAnalog);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PowerReset917, testing::ValuesIn(kReset917), RowName());

TEST(PowerReset, ResetsTheBoard) {
    GpioWorld board;
    DriveTrace reset_line(gpio_917_rst);
    EXPECT_FALSE(board.run([] {
        vesk_hal_gpio_write(&gpio_917_rst, true);
        vesk_hal_gpio_init_simple(&gpio_917_rst, GpioModeOutputPushPull);
        vesk_hal_power_reset();
    }));
    EXPECT_EQ(board.world.last_stop(), VeskSimStopReset);
    EXPECT_FALSE(board.world.halted());

    // The next start finds the pins back in their reset state.
    board.world.boot([] {});
    EXPECT_EQ(board.world.resets(), 1u);
    EXPECT_EQ(reset_line.drives(), (std::vector<VeskSimGpioDrive>{VeskSimGpioDriveHigh, VeskSimGpioDriveReleased}));
    EXPECT_EQ(vesk_sim_gpio_mode(port_of(gpio_917_rst), number_of(gpio_917_rst)), VeskSimGpioModeAnalog);
}

} // namespace
