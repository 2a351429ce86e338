// Pin ports A to J, the external interrupt controller's pin lines 0 to 15 and the power
// controller's standby pull registers. Each pin's level follows from its registers and
// from what the outside does with it; every change of a level or of the chip's drive is
// reported to listeners, and an edge on a routed line sets its pending flag and raises
// the line's interrupt while it is unmasked. A port whose clock is off reads 0 and
// ignores writes. A reset puts the registers back; the outside and the listeners stay.

#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "../../../device/vesk_hal/gpio/vesk_hal_gpio_regs.h"
#include "vesk_sim.h"
#include "register_lanes.hpp"
#include "vesk_sim_gpio.h"
#include "vesk_sim_rcc.h"

namespace {

using vesk::sim::lane_merge;
using vesk::sim::lane_read;

constexpr uint32_t kPortWords = VESK_GPIO_BRR / 4 + 1;
constexpr uint32_t kExtiWords = VESK_EXTI_SIZE / 4;
constexpr uint32_t kPullBase = VESK_PWR_BASE + VESK_PWR_PUCRA;
constexpr uint32_t kPullSize = VESK_GPIO_PORT_COUNT * VESK_PWR_PULL_STRIDE;

struct Port {
    std::array<uint32_t, kPortWords> regs{};
    std::array<VeskSimGpioExternal, VESK_GPIO_PINS_PER_PORT> external{};
};

struct PinState {
    bool level;
    VeskSimGpioDrive drive;
    bool sensed; // what the input stage (IDR, EXTI) sees
};

struct Model {
    std::array<Port, VESK_GPIO_PORT_COUNT> ports{};
    std::array<uint32_t, kExtiWords> exti{};
    std::array<uint32_t, kPullSize / 4> pulls{};
    std::map<uint32_t, std::pair<VeskSimGpioListener, void*>> listeners;
    uint32_t next_subscription = 1;
    std::vector<std::pair<VeskSimGpioBeforeChange, void*>> before_change;
};

Model model;
// Across worlds too: a model's remembered generation must never match a new world's.
uint64_t generation = 0;

// Pins are about to change: the hooks still see them as they are, and whatever a model kept
// about them is stale from here on.
void changing() {
    for(auto [hook, context] : model.before_change) hook(context);
    ++generation;
}

// Reset values: the debug port's pins (PA13-PA15, PB3, PB4) start in their alternate
// function with their pulls; every other pin starts analog.
void reset_ports() {
    for(uint32_t i = 0; i < VESK_GPIO_PORT_COUNT; i++) {
        model.ports[i].regs.fill(0);
        model.ports[i].regs[VESK_GPIO_MODER / 4] = 0xFFFFFFFFu;
    }
    Port& a = model.ports[0];
    a.regs[VESK_GPIO_MODER / 4] = 0xABFFFFFFu;
    a.regs[VESK_GPIO_OSPEEDR / 4] = 0x0C000000u;
    a.regs[VESK_GPIO_PUPDR / 4] = 0x64000000u;
    Port& b = model.ports[1];
    b.regs[VESK_GPIO_MODER / 4] = 0xFFFFFEBFu;
    b.regs[VESK_GPIO_PUPDR / 4] = 0x00000100u;
}

uint32_t field(uint32_t value, uint32_t pin, uint32_t width) {
    return (value >> (pin * width)) & ((1u << width) - 1u);
}

uint32_t reg(const Port& port, uint32_t offset) {
    return port.regs[offset / 4];
}

PinState state_of(uint32_t port_index, uint32_t pin) {
    const Port& port = model.ports[port_index];
    const uint32_t mode = field(reg(port, VESK_GPIO_MODER), pin, 2);
    const bool high = field(reg(port, VESK_GPIO_ODR), pin, 1);
    const bool open_drain = field(reg(port, VESK_GPIO_OTYPER), pin, 1);
    VeskSimGpioDrive drive = VeskSimGpioDriveReleased;
    if(mode == VESK_GPIO_MODER_OUTPUT && !(high && open_drain)) {
        drive = high ? VeskSimGpioDriveHigh : VeskSimGpioDriveLow;
    }

    const uint32_t pull = field(reg(port, VESK_GPIO_PUPDR), pin, 2);
    const VeskSimGpioExternal external = port.external[pin];
    bool level = false;
    if(drive != VeskSimGpioDriveReleased) {
        level = drive == VeskSimGpioDriveHigh;
    } else if(external == VeskSimGpioExternalLow || external == VeskSimGpioExternalHigh) {
        level = external == VeskSimGpioExternalHigh;
    } else if(pull == VESK_GPIO_PUPDR_UP || pull == VESK_GPIO_PUPDR_DOWN) {
        level = pull == VESK_GPIO_PUPDR_UP;
    } else {
        level = external == VeskSimGpioExternalPullUp;
    }
    // The analog mode switches the input stage off: it reads 0.
    return {level, drive, level && mode != VESK_GPIO_MODER_ANALOG};
}

using PortStates = std::array<PinState, VESK_GPIO_PINS_PER_PORT>;

PortStates states_of(uint32_t port_index) {
    PortStates states{};
    for(uint32_t pin = 0; pin < VESK_GPIO_PINS_PER_PORT; pin++) states[pin] = state_of(port_index, pin);
    return states;
}

uint32_t& exti_reg(uint32_t offset) {
    return model.exti[offset / 4];
}

// The line's interrupt is requested while a flag is pending and the line is unmasked;
// raising again while it is active runs the handler once more, as a level would.
void refresh_line(uint32_t line) {
    const uint32_t bit = 1u << line;
    const bool requested =
        ((exti_reg(VESK_EXTI_RPR1) | exti_reg(VESK_EXTI_FPR1)) & exti_reg(VESK_EXTI_IMR1) & bit) != 0;
    const uint32_t irqn = static_cast<uint32_t>(VESK_EXTI0_IRQN) + line;
    if(requested) {
        vesk_sim_irq_raise(irqn);
    } else {
        vesk_sim_irq_clear(irqn);
    }
}

void refresh_lines() {
    for(uint32_t line = 0; line < VESK_GPIO_PINS_PER_PORT; line++) refresh_line(line);
}

void detect_edge(uint32_t port_index, uint32_t pin, bool rising) {
    const uint32_t route = field(exti_reg(vesk_exti_exticr(pin)), pin % 4, 8);
    if(route != port_index) return;
    const uint32_t bit = 1u << pin;
    const uint32_t trigger = rising ? VESK_EXTI_RTSR1 : VESK_EXTI_FTSR1;
    if(!(exti_reg(trigger) & bit)) return;
    exti_reg(rising ? VESK_EXTI_RPR1 : VESK_EXTI_FPR1) |= bit;
    refresh_line(pin);
}

void notify(uint32_t port_index, uint32_t pin, const PinState& now) {
    const VeskSimGpioChange change{static_cast<uint8_t>(port_index), static_cast<uint8_t>(pin), now.level, now.drive,
                                   vesk_sim_now_ns()};
    // A listener may unsubscribe (or subscribe) while it runs.
    const auto listeners = model.listeners;
    for(const auto& [id, entry] : listeners) entry.first(entry.second, &change);
}

// Reports what changed on a port between two snapshots.
void publish(uint32_t port_index, const PortStates& before) {
    const PortStates after = states_of(port_index);
    for(uint32_t pin = 0; pin < VESK_GPIO_PINS_PER_PORT; pin++) {
        const PinState& was = before[pin];
        const PinState& now = after[pin];
        if(was.sensed != now.sensed) detect_edge(port_index, pin, now.sensed);
        if(was.level != now.level || was.drive != now.drive) notify(port_index, pin, now);
    }
}

bool port_clock_on(uint32_t port_index) {
    return (vesk_sim_rcc_register(VESK_RCC_AHB2ENR1) >> port_index) & 1u;
}

uint32_t idr(uint32_t port_index) {
    uint32_t value = 0;
    for(uint32_t pin = 0; pin < VESK_GPIO_PINS_PER_PORT; pin++) {
        if(state_of(port_index, pin).sensed) value |= 1u << pin;
    }
    return value;
}

uint32_t port_read(void* context, uint32_t offset, unsigned size) {
    const uint32_t index = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
    if(!port_clock_on(index) || offset >= kPortWords * 4) return 0;
    const uint32_t word = offset & ~3u;
    const uint32_t value = word == VESK_GPIO_IDR                               ? idr(index)
                           : (word == VESK_GPIO_BSRR || word == VESK_GPIO_BRR) ? 0
                                                                               : model.ports[index].regs[word / 4];
    return lane_read(value, offset, size);
}

void port_write(void* context, uint32_t offset, uint32_t value, unsigned size) {
    changing();
    const uint32_t index = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
    if(!port_clock_on(index) || offset >= kPortWords * 4) return;
    const uint32_t word = offset & ~3u;
    const uint32_t merged = lane_merge(0, offset, value, size);
    Port& port = model.ports[index];
    const PortStates before = states_of(index);
    uint32_t& odr = port.regs[VESK_GPIO_ODR / 4];
    switch(word) {
    case VESK_GPIO_IDR:
        return;
    case VESK_GPIO_BSRR:
        // Set wins over reset for the same pin.
        odr = (odr & ~(merged >> 16)) | (merged & 0xFFFFu);
        break;
    case VESK_GPIO_BRR:
        odr &= ~(merged & 0xFFFFu);
        break;
    default:
        port.regs[word / 4] = lane_merge(port.regs[word / 4], offset, value, size);
        break;
    }
    odr &= 0xFFFFu;
    publish(index, before);
}

uint32_t exti_read(void*, uint32_t offset, unsigned size) {
    return lane_read(model.exti[offset / 4], offset, size);
}

void exti_write(void*, uint32_t offset, uint32_t value, unsigned size) {
    const uint32_t word = offset & ~3u;
    uint32_t& target = model.exti[word / 4];
    if(word == VESK_EXTI_RPR1 || word == VESK_EXTI_FPR1) {
        target &= ~lane_merge(0, offset, value, size);
    } else {
        target = lane_merge(target, offset, value, size);
    }
    refresh_lines();
}

uint32_t pull_read(void*, uint32_t offset, unsigned size) {
    return lane_read(model.pulls[offset / 4], offset, size);
}

void pull_write(void*, uint32_t offset, uint32_t value, unsigned size) {
    changing();
    uint32_t& target = model.pulls[offset / 4];
    target = lane_merge(target, offset, value, size) & 0xFFFFu;
}

void reset(void*) {
    changing();
    std::array<PortStates, VESK_GPIO_PORT_COUNT> before{};
    for(uint32_t i = 0; i < VESK_GPIO_PORT_COUNT; i++) before[i] = states_of(i);
    reset_ports();
    model.exti.fill(0);
    model.pulls.fill(0);
    for(uint32_t i = 0; i < VESK_GPIO_PORT_COUNT; i++) publish(i, before[i]);
}

void attach() {
    ++generation;
    model = Model{};
    reset_ports();
    for(uint32_t i = 0; i < VESK_GPIO_PORT_COUNT; i++) {
        vesk_sim_bus_map("GPIO", vesk_gpio_port_base(i), VESK_GPIO_PORT_STRIDE, port_read, port_write,
                         reinterpret_cast<void*>(static_cast<uintptr_t>(i)));
    }
    vesk_sim_bus_map("EXTI", VESK_EXTI_BASE, VESK_EXTI_SIZE, exti_read, exti_write, nullptr);
    // Inside the power controller's block: the registers above these are not the chip's.
    vesk_sim_bus_map("PWR_PULL", kPullBase, kPullSize, pull_read, pull_write, nullptr);
    vesk_sim_on_reset(reset, nullptr);
}

bool valid(uint8_t port, uint8_t pin) {
    return port < VESK_GPIO_PORT_COUNT && pin < VESK_GPIO_PINS_PER_PORT;
}

} // namespace

extern "C" {

void vesk_sim_gpio_set_external(uint8_t port, uint8_t pin, VeskSimGpioExternal external) {
    changing();
    if(!valid(port, pin)) return;
    const PortStates before = states_of(port);
    model.ports[port].external[pin] = external;
    publish(port, before);
}

bool vesk_sim_gpio_level(uint8_t port, uint8_t pin) {
    return valid(port, pin) && state_of(port, pin).level;
}

VeskSimGpioDrive vesk_sim_gpio_drive(uint8_t port, uint8_t pin) {
    return valid(port, pin) ? state_of(port, pin).drive : VeskSimGpioDriveReleased;
}

VeskSimGpioMode vesk_sim_gpio_mode(uint8_t port, uint8_t pin) {
    if(!valid(port, pin)) return VeskSimGpioModeAnalog;
    return static_cast<VeskSimGpioMode>(field(reg(model.ports[port], VESK_GPIO_MODER), pin, 2));
}

uint64_t vesk_sim_gpio_generation(void) {
    return generation;
}

uint32_t vesk_sim_gpio_register(uint8_t port, uint32_t offset) {
    if(port >= VESK_GPIO_PORT_COUNT || offset >= kPortWords * 4) return 0;
    return offset == VESK_GPIO_IDR ? idr(port) : model.ports[port].regs[offset / 4];
}

uint32_t vesk_sim_exti_register(uint32_t offset) {
    return offset < VESK_EXTI_SIZE ? model.exti[offset / 4] : 0;
}

uint32_t vesk_sim_gpio_standby_pull_up(uint8_t port) {
    return port < VESK_GPIO_PORT_COUNT ? model.pulls[port * 2] : 0;
}

uint32_t vesk_sim_gpio_standby_pull_down(uint8_t port) {
    return port < VESK_GPIO_PORT_COUNT ? model.pulls[port * 2 + 1] : 0;
}

uint32_t vesk_sim_gpio_subscribe(VeskSimGpioListener listener, void* context) {
    const uint32_t id = model.next_subscription++;
    model.listeners[id] = {listener, context};
    return id;
}

void vesk_sim_gpio_unsubscribe(uint32_t subscription) {
    model.listeners.erase(subscription);
}

void vesk_sim_gpio_before_change(VeskSimGpioBeforeChange hook, void* context) {
    model.before_change.emplace_back(hook, context);
}

} // extern "C"

VESK_SIM_MODEL(gpio, attach)
