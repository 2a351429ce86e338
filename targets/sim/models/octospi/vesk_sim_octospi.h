// The simulated OCTOSPI1 in indirect write mode: the bytes written to its data register, by
// the CPU or the GPDMA, go out back to back at the clock of its prescaler on the data lines
// of its phase setting, through the I/O manager's port 1 and the pins PB1 (IO0), PB0 (IO1),
// PB10 (clock) in alternate function 10. Nothing costs an event: a byte's time on the wire is
// computed when it is written, and the listener gets the bytes with their times.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The bytes from `start_ns` on, one every `byte_ns`, continuing whatever was still going out.
typedef void (*VeskSimOctospiListener)(void* context, const uint8_t* bytes, size_t count, uint64_t start_ns,
                                       uint64_t byte_ns);
// One listener (the device on the data lines); for the world.
void vesk_sim_octospi_set_listener(VeskSimOctospiListener listener, void* context);
// Bytes that reached the wire, and bytes the peripheral shifted while its lines were not
// routed to the pins (they never reached the device).
uint64_t vesk_sim_octospi_bytes(void);
uint64_t vesk_sim_octospi_unrouted_bytes(void);
// When the wire has sent what it was given.
uint64_t vesk_sim_octospi_busy_until_ns(void);

#ifdef __cplusplus
}
#endif
