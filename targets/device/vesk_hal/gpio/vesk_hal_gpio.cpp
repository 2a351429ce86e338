// Every configuration step is a read-modify-write of shared port and interrupt-controller
// registers, so each runs inside a critical section; the line table is written there too
// and only read by the line handlers.

#include "vesk_hal_gpio.h"

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_common_defines.h>
#include <vesk_cpu.h>
#include <vesk_mmio.h>

#include "vesk_hal_gpio_regs.h"

namespace {

struct Line {
    GpioExtiCallback callback;
    void* context;
};

Line lines[VESK_GPIO_PINS_PER_PORT];

// A checked pin: its port's registers, its number (= its EXTI line) and its bit.
struct Place {
    uint32_t port_index;
    uint32_t base;
    uint32_t number;
    uint32_t bit;
};

Place place_of(const GpioPin* pin) {
    vesk_check(pin != nullptr);
    const uint32_t port = static_cast<uint32_t>(pin->port);
    vesk_check(port < VESK_GPIO_PORT_COUNT);
    vesk_check(pin->pin != 0 && (pin->pin & (pin->pin - 1u)) == 0);
    const uint32_t number = static_cast<uint32_t>(__builtin_ctz(pin->pin));
    return {port, vesk_gpio_port_base(port), number, 1u << number};
}

// Writes `value` into the `width`-bit field of item `index` of a packed register.
void set_field(uint32_t address, uint32_t index, uint32_t width, uint32_t value) {
    const uint32_t shift = index * width;
    const uint32_t mask = ((1u << width) - 1u) << shift;
    vesk_mmio_modify32(address, mask, (value << shift) & mask);
}

void set_bit(uint32_t address, uint32_t bit, bool on) {
    vesk_mmio_modify32(address, on ? 0 : bit, on ? bit : 0);
}

uint32_t exti(uint32_t offset) {
    return VESK_EXTI_BASE + offset;
}

void clear_pending(uint32_t bit) {
    vesk_mmio_write32(exti(VESK_EXTI_RPR1), bit);
    vesk_mmio_write32(exti(VESK_EXTI_FPR1), bit);
}

// Pull on the pin and, for standby, in the power controller's copy of that port.
void apply_pull(const Place& at, GpioPull pull) {
    vesk_check(pull == GpioPullNo || pull == GpioPullUp || pull == GpioPullDown);
    static constexpr uint32_t kPupdr[] = {VESK_GPIO_PUPDR_NONE, VESK_GPIO_PUPDR_UP, VESK_GPIO_PUPDR_DOWN};
    set_field(at.base + VESK_GPIO_PUPDR, at.number, 2, kPupdr[pull]);
    set_bit(vesk_pwr_pucr(at.port_index), at.bit, pull == GpioPullUp);
    set_bit(vesk_pwr_pdcr(at.port_index), at.bit, pull == GpioPullDown);
}

struct EdgeMode {
    bool rising;
    bool falling;
    bool event;
};

// Interrupt and event modes: an input whose line is routed to this port.
void apply_edge_mode(const Place& at, EdgeMode edges) {
    set_field(at.base + VESK_GPIO_MODER, at.number, 2, VESK_GPIO_MODER_INPUT);
    set_field(exti(vesk_exti_exticr(at.number)), at.number % 4, 8, at.port_index);
    set_bit(exti(VESK_EXTI_RTSR1), at.bit, edges.rising);
    set_bit(exti(VESK_EXTI_FTSR1), at.bit, edges.falling);
    if(edges.event) set_bit(exti(VESK_EXTI_EMR1), at.bit, true);
}

bool line_routed_here(const Place& at) {
    const uint32_t route = vesk_mmio_read32(exti(vesk_exti_exticr(at.number))) >> vesk_exti_exticr_shift(at.number);
    return (route & 0xFFu) == at.port_index;
}

// A former interrupt pin of a masked line stops triggering.
void retire_line(const Place& at) {
    const bool masked = (vesk_mmio_read32(exti(VESK_EXTI_IMR1)) & at.bit) == 0;
    if(!line_routed_here(at) || !masked) return;
    set_bit(exti(VESK_EXTI_RTSR1), at.bit, false);
    set_bit(exti(VESK_EXTI_FTSR1), at.bit, false);
    clear_pending(at.bit);
}

struct PinMode {
    uint32_t moder;
    bool alternate;
    bool open_drain;
    bool sets_type; // output and alternate modes choose push-pull or open drain
};

void apply_pin_mode(const Place& at, PinMode mode, GpioAltFn alt_fn) {
    retire_line(at);
    if(mode.alternate) {
        vesk_check(alt_fn < GpioAltFnUnused);
        const uint32_t afr = at.number < 8 ? VESK_GPIO_AFRL : VESK_GPIO_AFRH;
        set_field(at.base + afr, at.number % 8, 4, alt_fn);
    }
    if(mode.sets_type) set_bit(at.base + VESK_GPIO_OTYPER, at.bit, mode.open_drain);
    set_field(at.base + VESK_GPIO_MODER, at.number, 2, mode.moder);
}

struct ModeSetting {
    bool edge; // interrupt and event modes
    EdgeMode edges;
    PinMode pin;
};

constexpr uint32_t kInput = VESK_GPIO_MODER_INPUT, kOutput = VESK_GPIO_MODER_OUTPUT,
                   kAlternate = VESK_GPIO_MODER_ALTERNATE, kAnalog = VESK_GPIO_MODER_ANALOG;

// Indexed by GpioMode.
constexpr ModeSetting kModes[] = {
    {false, {}, {kInput, false, false, false}},   // Input
    {false, {}, {kOutput, false, false, true}},   // OutputPushPull
    {false, {}, {kOutput, false, true, true}},    // OutputOpenDrain
    {false, {}, {kAlternate, true, false, true}}, // AltFunctionPushPull
    {false, {}, {kAlternate, true, true, true}},  // AltFunctionOpenDrain
    {false, {}, {kAnalog, false, false, false}},  // Analog
    {true, {true, false, false}, {}},             // InterruptRise
    {true, {false, true, false}, {}},             // InterruptFall
    {true, {true, true, false}, {}},              // InterruptRiseFall
    {true, {true, false, true}, {}},              // EventRise
    {true, {false, true, true}, {}},              // EventFall
    {true, {true, true, true}, {}},               // EventRiseFall
};
static_assert(COUNT_OF(kModes) == GpioModeEventRiseFall + 1);

} // namespace

extern "C" {

void vesk_hal_gpio_init_ex(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    vesk::CriticalSection critical;
    const Place at = place_of(pin);
    vesk_check(speed <= GpioSpeedVeryHigh);
    set_field(at.base + VESK_GPIO_OSPEEDR, at.number, 2, speed);
    apply_pull(at, pull);

    vesk_check(static_cast<uint32_t>(mode) < COUNT_OF(kModes));
    const ModeSetting& setting = kModes[mode];
    if(setting.edge) {
        apply_edge_mode(at, setting.edges);
    } else {
        apply_pin_mode(at, setting.pin, alt_fn);
    }
}

void vesk_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    vesk_hal_gpio_init_ex(pin, mode, pull, speed, GpioAltFnUnused);
}

void vesk_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode) {
    vesk_hal_gpio_init(pin, mode, GpioPullNo, GpioSpeedLow);
}

void vesk_hal_gpio_write(const GpioPin* pin, bool state) {
    const uint32_t mask = pin->pin;
    vesk_mmio_write32(vesk_gpio_port_base(pin->port) + VESK_GPIO_BSRR, state ? mask : mask << 16);
}

bool vesk_hal_gpio_read(const GpioPin* pin) {
    return (vesk_mmio_read32(vesk_gpio_port_base(pin->port) + VESK_GPIO_IDR) & pin->pin) != 0;
}

void vesk_hal_gpio_add_int_callback(const GpioPin* pin, GpioExtiCallback callback, void* context) {
    vesk::CriticalSection critical;
    const Place at = place_of(pin);
    vesk_check(callback != nullptr);
    Line& line = lines[at.number];
    vesk_check(line.callback == nullptr);
    line = {callback, context};
    __DMB();
    set_bit(exti(VESK_EXTI_IMR1), at.bit, true);
}

void vesk_hal_gpio_enable_int_callback(const GpioPin* pin) {
    vesk::CriticalSection critical;
    set_bit(exti(VESK_EXTI_IMR1), place_of(pin).bit, true);
}

void vesk_hal_gpio_disable_int_callback(const GpioPin* pin) {
    vesk::CriticalSection critical;
    const uint32_t bit = place_of(pin).bit;
    set_bit(exti(VESK_EXTI_IMR1), bit, false);
    clear_pending(bit);
}

void vesk_hal_gpio_exti_irq_handler(uint32_t line) {
    vesk_check(line < VESK_GPIO_PINS_PER_PORT);
    const uint32_t bit = 1u << line;
    const Line& target = lines[line];
    // Rising before falling: a pulse shorter than the handler's latency still reads in order.
    // Each flag is cleared before its callback runs, so an edge that comes during the callback
    // pends again and is served next instead of being cleared away unseen.
    static constexpr uint32_t kPendingFlags[] = {VESK_EXTI_RPR1, VESK_EXTI_FPR1};
    for(const uint32_t pending : kPendingFlags) {
        if((vesk_mmio_read32(exti(pending)) & bit) == 0) continue;
        vesk_mmio_write32(exti(pending), bit);
        if(target.callback != nullptr) target.callback(target.context);
    }
}

} // extern "C"
