// Pin configuration as the port, interrupt-controller and power-controller registers show
// it, and the misuse that ends the system.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gpio_world.hpp"

using namespace vesk::test;

namespace {

using vesk::test::PrintTo;

// Replaces the `width`-bit field of item `index` in `value`.
uint32_t with_field(uint32_t value, uint32_t index, uint32_t width, uint32_t field) {
    // Example: index 3 with width 2 gives shift 6 and mask 0xC0, so only those two bits of value
    // change.
    const uint32_t shift = index * width;
    const uint32_t mask = ((1u << width) - 1u) << shift;
    return (value & ~mask) | (field << shift);
}

// One pin's configuration together with the register values it must produce.
struct ModeCase {
    uint32_t number; // on port C
    GpioMode mode;
    GpioSpeed speed;
    GpioAltFn alt_fn;
    // The expected 2-bit MODER field for this pin.
    uint32_t moder;
    // Whether OTYPER must have this pin's open-drain bit set.
    bool open_drain;
};

// Neighbouring pins in one port, so a field written with a wrong mask or shift shows up
// in the next pin's bits; alternate functions on both halves (AFRL, AFRH).
constexpr ModeCase kModes[] = {
    {0, GpioModeInput, GpioSpeedLow, GpioAltFnUnused, VESK_GPIO_MODER_INPUT, false},
    {1, GpioModeOutputPushPull, GpioSpeedMedium, GpioAltFnUnused, VESK_GPIO_MODER_OUTPUT, false},
    {2, GpioModeOutputOpenDrain, GpioSpeedHigh, GpioAltFnUnused, VESK_GPIO_MODER_OUTPUT, true},
    {3, GpioModeAltFunctionPushPull, GpioSpeedVeryHigh, GpioAltFn5SPI1, VESK_GPIO_MODER_ALTERNATE, false},
    {7, GpioModeAltFunctionOpenDrain, GpioSpeedLow, GpioAltFn15EVENTOUT, VESK_GPIO_MODER_ALTERNATE, true},
    {8, GpioModeAltFunctionPushPull, GpioSpeedHigh, GpioAltFn12SDMMC1, VESK_GPIO_MODER_ALTERNATE, false},
    {9, GpioModeAltFunctionOpenDrain, GpioSpeedMedium, GpioAltFn4I2C1, VESK_GPIO_MODER_ALTERNATE, true},
    {15, GpioModeAnalog, GpioSpeedVeryHigh, GpioAltFnUnused, VESK_GPIO_MODER_ANALOG, false},
};

TEST(GpioConfig, ModesSetTheirFieldsAndNoOthers) {
    GpioWorld board;
    // The snapshot is taken after the bring-up, which configures pins of its own (the log port's).
    ASSERT_TRUE(board.run([] {}));
    const GpioPin port_c = make_pin(GpioPortC, 0);
    // The expected registers start from the current port C state, so pins outside the table must
    // keep their bits.
    uint32_t moder = port_register(port_c, VESK_GPIO_MODER);
    uint32_t otyper = port_register(port_c, VESK_GPIO_OTYPER);
    uint32_t ospeedr = port_register(port_c, VESK_GPIO_OSPEEDR);
    uint32_t afr[2] = {port_register(port_c, VESK_GPIO_AFRL), port_register(port_c, VESK_GPIO_AFRH)};
    for(const ModeCase& c : kModes) {
        // MODER and OSPEEDR use 2 bits per pin, while AFR uses 4 bits per pin with eight pins per
        // register.
        moder = with_field(moder, c.number, 2, c.moder);
        ospeedr = with_field(ospeedr, c.number, 2, c.speed);
        if(c.open_drain) otyper |= 1u << c.number;
        // number / 8 picks AFRL or AFRH and number % 8 picks the field, so pin 9 lands in AFRH at
        // bits 4 to 7. Pins without an alternate function keep their old AFR field.
        if(c.alt_fn != GpioAltFnUnused) afr[c.number / 8] = with_field(afr[c.number / 8], c.number % 8, 4, c.alt_fn);
    }

    ASSERT_TRUE(board.run([] {
        for(const ModeCase& c : kModes) {
            const GpioPin pin = make_pin(GpioPortC, c.number);
            vesk_hal_gpio_init_ex(&pin, c.mode, GpioPullNo, c.speed, c.alt_fn);
        }
    }));
    // Whole registers are compared, so a stray bit in any other pin's field fails the test.
    EXPECT_EQ(port_register(port_c, VESK_GPIO_MODER), moder);
    EXPECT_EQ(port_register(port_c, VESK_GPIO_OTYPER), otyper);
    EXPECT_EQ(port_register(port_c, VESK_GPIO_OSPEEDR), ospeedr);
    EXPECT_EQ(port_register(port_c, VESK_GPIO_AFRL), afr[0]);
    EXPECT_EQ(port_register(port_c, VESK_GPIO_AFRH), afr[1]);

    // A push-pull mode takes the open-drain bit back.
    ASSERT_TRUE(board.run([] {
        const GpioPin pin = make_pin(GpioPortC, 2);
        vesk_hal_gpio_init_simple(&pin, GpioModeOutputPushPull);
    }));
    EXPECT_EQ(port_register(port_c, VESK_GPIO_OTYPER), otyper & ~(1u << 2));
}

TEST(GpioConfig, PullsReachTheStandbyCopyOfTheirPort) {
    GpioWorld board;
    const GpioPin d3 = make_pin(GpioPortD, 3);
    const GpioPin d4 = make_pin(GpioPortD, 4);
    const GpioPin j3 = make_pin(GpioPortJ, 3);
    // Returns the pin's PUPDR register together with the standby pull-up and pull-down copies of
    // its port.
    const auto pulls = [&](const GpioPin& pin) {
        const uint32_t port = port_of(pin);
        return std::array<uint32_t, 3>{port_register(pin, VESK_GPIO_PUPDR), vesk_sim_gpio_standby_pull_up(port),
                                       vesk_sim_gpio_standby_pull_down(port)};
    };

    ASSERT_TRUE(board.run([&] {
        vesk_hal_gpio_init(&d3, GpioModeInput, GpioPullUp, GpioSpeedLow);
        vesk_hal_gpio_init(&d4, GpioModeInput, GpioPullDown, GpioSpeedLow);
        vesk_hal_gpio_init(&j3, GpioModeInput, GpioPullDown, GpioSpeedLow);
    }));
    // PUPDR uses 2 bits per pin (1 for up, 2 for down), so d3's pull-up sits at bits 6-7 and d4's
    // pull-down at bits 8-9. The standby copies keep one bit per pin number.
    EXPECT_EQ(pulls(d3), (std::array<uint32_t, 3>{(1u << 6) | (2u << 8), 1u << 3, 1u << 4}));
    // Port J's standby copies are separate from port D's, so only J's pin 3 shows there.
    EXPECT_EQ(pulls(j3), (std::array<uint32_t, 3>{2u << 6, 0, 1u << 3}));

    // Up to down and down to none: the other standby bit goes, the neighbour stays.
    ASSERT_TRUE(board.run([&] {
        vesk_hal_gpio_init(&d3, GpioModeInput, GpioPullDown, GpioSpeedLow);
        vesk_hal_gpio_init(&d4, GpioModeInput, GpioPullNo, GpioSpeedLow);
    }));
    // d3 moved from up to down and d4 lost its pull, so only d3's pull-down bit is left in port
    // D's copies.
    EXPECT_EQ(pulls(d3), (std::array<uint32_t, 3>{2u << 6, 0, 1u << 3}));
    // The changes on port D must leave port J's copy unchanged.
    EXPECT_EQ(vesk_sim_gpio_standby_pull_down(port_of(j3)), 1u << 3);
}

TEST(GpioConfig, EdgeModesRouteTheLineToTheirPort) {
    GpioWorld board;
    const GpioPin c13 = make_pin(GpioPortC, 13);
    const GpioPin b5 = make_pin(GpioPortB, 5);
    ASSERT_TRUE(board.run([&] {
        vesk_hal_gpio_init(&c13, GpioModeInterruptRiseFall, GpioPullDown, GpioSpeedLow);
        vesk_hal_gpio_init(&b5, GpioModeEventFall, GpioPullUp, GpioSpeedLow);
    }));
    // The edge modes leave the pin itself a plain input.
    EXPECT_EQ(vesk_sim_gpio_mode(port_of(c13), 13), VeskSimGpioModeInput);
    EXPECT_EQ(vesk_sim_gpio_mode(port_of(b5), 5), VeskSimGpioModeInput);
    // Each line's EXTICR field is 8 bits wide and holds the port's index: 2 for port C and 1 for
    // port B.
    EXPECT_EQ((vesk_sim_exti_register(vesk_exti_exticr(13)) >> vesk_exti_exticr_shift(13)) & 0xFF, 2u);
    EXPECT_EQ((vesk_sim_exti_register(vesk_exti_exticr(5)) >> vesk_exti_exticr_shift(5)) & 0xFF, 1u);
    EXPECT_EQ(vesk_sim_exti_register(VESK_EXTI_RTSR1), 1u << 13);
    EXPECT_EQ(vesk_sim_exti_register(VESK_EXTI_FTSR1), (1u << 13) | (1u << 5));
    // The event mode goes to the event mask, not to the interrupt mask.
    EXPECT_EQ(vesk_sim_exti_register(VESK_EXTI_EMR1), 1u << 5);
    EXPECT_EQ(vesk_sim_exti_register(VESK_EXTI_IMR1), 0u) << "unmasked only with a callback";

    // One edge instead of two: the other trigger goes.
    ASSERT_TRUE(board.run([&] { vesk_hal_gpio_init(&c13, GpioModeInterruptRise, GpioPullDown, GpioSpeedLow); }));
    EXPECT_EQ(vesk_sim_exti_register(VESK_EXTI_RTSR1), 1u << 13);
    EXPECT_EQ(vesk_sim_exti_register(VESK_EXTI_FTSR1), 1u << 5);
}

// One wire situation and the level the pin must read in it.
struct LevelCase {
    const char* name;
    GpioMode mode;
    GpioPull pull;
    // The output value written before the pin is configured.
    bool written;
    // What the simulated outside world does to the wire.
    VeskSimGpioExternal outside;
    bool level;
};

// Who holds the wire: the chip's drive, then an outside drive, then the chip's pull, then
// an outside pull; the analog mode reads 0 whatever the wire does.
const LevelCase kLevels[] = {
    {"PushPullHighOverOutsideLow", GpioModeOutputPushPull, GpioPullNo, true, VeskSimGpioExternalLow, true},
    {"PushPullLowOverOutsideHigh", GpioModeOutputPushPull, GpioPullNo, false, VeskSimGpioExternalHigh, false},
    {"OpenDrainReleasedToOutsideLow", GpioModeOutputOpenDrain, GpioPullUp, true, VeskSimGpioExternalLow, false},
    {"OpenDrainReleasedToPullUp", GpioModeOutputOpenDrain, GpioPullUp, true, VeskSimGpioExternalNone, true},
    {"OpenDrainLowOverOutsideHigh", GpioModeOutputOpenDrain, GpioPullNo, false, VeskSimGpioExternalHigh, false},
    {"InputOutsideHigh", GpioModeInput, GpioPullDown, false, VeskSimGpioExternalHigh, true},
    {"InputPullUpOverOutsidePullDown", GpioModeInput, GpioPullUp, false, VeskSimGpioExternalPullDown, true},
    {"InputOutsidePullUp", GpioModeInput, GpioPullNo, false, VeskSimGpioExternalPullUp, true},
    {"InputNobodyHolds", GpioModeInput, GpioPullNo, true, VeskSimGpioExternalNone, false},
    {"AnalogInputStageOff", GpioModeAnalog, GpioPullNo, false, VeskSimGpioExternalHigh, false},
};

class GpioLevel : public testing::TestWithParam<LevelCase> {};

TEST_P(GpioLevel, ReadFollowsTheWire) {
    const LevelCase& c = GetParam();
    GpioWorld board;
    const GpioPin pin = make_pin(GpioPortE, 6);
    const GpioPin neighbour = make_pin(GpioPortE, 7);
    drive_from_outside(pin, c.outside);
    // Starts as the wrong answer, so a body that never reads the pin fails.
    bool read = !c.level;
    ASSERT_TRUE(board.run([&] {
        // Neighbour pin 7 is driven high first, so the ODR check below shows whether writing pin 6
        // disturbs it.
        vesk_hal_gpio_write(&neighbour, true);
        vesk_hal_gpio_write(&pin, c.written);
        // Writing before init lets the output take the value as soon as the mode switches.
        vesk_hal_gpio_init(&pin, c.mode, c.pull, GpioSpeedLow);
        read = vesk_hal_gpio_read(&pin);
    }));
    EXPECT_EQ(read, c.level);
    // The set/reset register leaves the other pins' outputs alone.
    EXPECT_EQ(port_register(pin, VESK_GPIO_ODR), (1u << 7) | (c.written ? 1u << 6 : 0));
}

INSTANTIATE_TEST_SUITE_P(Wire, GpioLevel, testing::ValuesIn(kLevels), RowName());

// A valid callback for rows that must fail on something other than the callback.
void record_nothing(void*) {}

struct MisuseCase {
    const char* name;
    std::function<void()> call;
};

const GpioPin kC4 = make_pin(GpioPortC, 4);

// Each row breaks one precondition of the pin driver, and each one must end in a failed
// vesk_check.
const MisuseCase kMisuse[] = {
    {"NoPin", [] { vesk_hal_gpio_init_simple(nullptr, GpioModeInput); }},
    {"PortBeyondJ",
     [] {
         // Port number 10 lies past the last port, J.
         const GpioPin pin = {static_cast<GpioPort>(10), 1};
         vesk_hal_gpio_init_simple(&pin, GpioModeInput);
     }},
    {"NoPinBit",
     [] {
         const GpioPin pin = {GpioPortA, 0};
         vesk_hal_gpio_init_simple(&pin, GpioModeInput);
     }},
    {"TwoPinBits",
     [] {
         // Bits 4 and 5 together, while the pin bitmask must name exactly one pin.
         const GpioPin pin = {GpioPortA, 0x0030};
         vesk_hal_gpio_init_simple(&pin, GpioModeInput);
     }},
    {"UnknownMode", [] { vesk_hal_gpio_init_simple(&kC4, static_cast<GpioMode>(12)); }},
    {"UnknownPull", [] { vesk_hal_gpio_init(&kC4, GpioModeInput, static_cast<GpioPull>(3), GpioSpeedLow); }},
    {"AlternateWithoutFunction",
     [] { vesk_hal_gpio_init(&kC4, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow); }},
    {"CallbackMissing", [] { vesk_hal_gpio_add_int_callback(&kC4, nullptr, nullptr); }},
    {"CallbackPinMissing", [] { vesk_hal_gpio_add_int_callback(nullptr, record_nothing, nullptr); }},
};

class GpioMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(GpioMisuse, CrashesWithFailedCheck) {
    GpioWorld board;
    // run returns false because the body never returns. The log must then show the check's crash
    // message.
    EXPECT_FALSE(board.run(GetParam().call));
    EXPECT_TRUE(board.crashed_with("vesk_check failed")) << board.world.log();
}

INSTANTIATE_TEST_SUITE_P(Cases, GpioMisuse, testing::ValuesIn(kMisuse), RowName());

TEST(GpioConfig, SecondCallbackOnLine12Crashes) {
    GpioWorld board;
    bool first_taken = false;
    EXPECT_FALSE(board.run([&] {
        vesk_hal_gpio_add_int_callback(&gpio_front_display_power_en, record_nothing, nullptr);
        first_taken = true;
        const GpioPin c12 = make_pin(GpioPortC, 12);
        vesk_hal_gpio_add_int_callback(&c12, record_nothing, nullptr);
    }));
    // The first registration returned, so the crash came from the second one.
    EXPECT_TRUE(first_taken);
    EXPECT_TRUE(board.crashed_with("vesk_check failed")) << board.world.log();
}

} // namespace
