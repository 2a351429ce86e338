// A simulated board with the runtime up and the log on USART6, whose serial interrupts reach
// the driver; test bodies run in a task. The far end of each port is the model's peer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board_interrupts.hpp"
#include "gpio_world.hpp"
#include "vesk_core_regs.h"
#include "vesk_hal_serial.h"
#include "vesk_hal_usart_regs.h"
#include "vesk_sim_harness.hpp"
#include "vesk_sim_usart.h"

namespace vesk::test {

// Everything the peer received from a port.
inline std::vector<VeskSimUsartByte> peer_received(uint32_t port) {
    std::vector<VeskSimUsartByte> bytes(vesk_sim_usart_sent(port, nullptr, 0));
    vesk_sim_usart_sent(port, bytes.data(), bytes.size());
    return bytes;
}

inline std::string peer_text(uint32_t port) {
    std::string text;
    for(const VeskSimUsartByte& b : peer_received(port)) text += static_cast<char>(b.byte);
    return text;
}

inline void peer_send(uint32_t port, const std::string& text, uint32_t baud_rate) {
    vesk_sim_usart_send(port, reinterpret_cast<const uint8_t*>(text.data()), text.size(), baud_rate);
}

// What the receive callback saw: bytes drained and the union of the event sets.
struct Received {
    std::string bytes;
    uint32_t events = 0;
    uint32_t calls = 0;
};

// The receive callback of the tests: drains the FIFO as the driver expects its users to.
inline void drain_into(VeskHalSerialHandle* handle, VeskHalSerialRxEvent events, void* context) {
    auto* received = static_cast<Received*>(context);
    received->events |= events;
    received->calls++;
    while(vesk_hal_serial_rx_available(handle)) received->bytes += static_cast<char>(vesk_hal_serial_rx(handle));
}

// The pin fixture's board (runtime up, log on USART6, crash checks) with the driver
// interrupts routed to their entries, as the vector table does.
class SerialWorld : public GpioWorld {
public:
    SerialWorld() { route_board_interrupts(); }
};

} // namespace vesk::test
