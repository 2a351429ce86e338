// The simulated serial ports (USART1, USART2, USART3, UART4, UART5, USART6), for tests and
// for models of the devices on their far end: what the microcontroller sends, with its
// time and rate, and bytes sent to it at a chosen rate. Ports are numbered as the driver's
// port ids (0 USART1 ... 5 USART6). A byte that crosses the wire between two different
// rates is sampled as the receiving side would sample it, so a mismatch arrives as garbage.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VESK_SIM_USART_PORTS 6u

// A byte the microcontroller sent, as the peer received it.
typedef struct {
    uint8_t byte;       // what the peer sampled
    uint8_t sent;       // what the microcontroller wrote
    bool garbled;       // the peer's rate made it something else, or no valid stop bit
    uint32_t baud_rate; // the rate the port sent at
    uint64_t time_ns;   // end of the frame on the wire
} VeskSimUsartByte;

typedef void (*VeskSimUsartListener)(void* context, uint32_t port, const VeskSimUsartByte* byte);

// The rate the peer listens at; 0 (the default) takes whatever rate the port sends at.
void vesk_sim_usart_set_peer_baud_rate(uint32_t port, uint32_t baud_rate);
// Called for every byte at the end of its frame (on the host side: never call image code).
// Kept across resets, dropped by a new world.
void vesk_sim_usart_set_listener(uint32_t port, VeskSimUsartListener listener, void* context);
// Bytes the port sent so far (since the world began or the last clear; the newest 2^20 of
// them); copies up to `max` of them and returns how many there are.
size_t vesk_sim_usart_sent(uint32_t port, VeskSimUsartByte* out, size_t max);
void vesk_sim_usart_clear_sent(uint32_t port);
// Sends bytes to the microcontroller at `baud_rate` (8 data bits, no parity, 1 stop bit),
// back to back after whatever the peer is still sending; the first starts now.
void vesk_sim_usart_send(uint32_t port, const uint8_t* data, size_t size, uint32_t baud_rate);
// Time the peer's queued bytes will have been sent, in ns of virtual time.
uint64_t vesk_sim_usart_send_done_ns(uint32_t port);
// The port's rate as programmed (0 while its divider is 0).
uint32_t vesk_sim_usart_baud_rate(uint32_t port);
uint32_t vesk_sim_usart_register(uint32_t port, uint32_t offset);

#ifdef __cplusplus
}
#endif
