// Between the UCPD1 model and the source on the far end of the cable: the frames on the
// wire, the line they share, and the source's Type-C pull-ups.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk::sim::usb_pd {

// A message as it crosses the wire: header and data objects (the CRC is checked by the
// receiving side; `crc_ok` says whether it will pass).
struct Frame {
    uint8_t bytes[32] = {};
    uint8_t size = 0;
    bool crc_ok = true;
};

// The source's bit rate, and the time a frame of `bytes` takes on the wire: preamble, SOP,
// the 4b5b-coded bytes, CRC and EOP.
inline constexpr uint64_t kSourceBitNs = 3333;
inline constexpr uint32_t kLeadBits = 64 + 20;
inline constexpr uint32_t kTailBits = 40 + 5;
inline constexpr uint32_t kBitsPerByte = 10;
inline constexpr uint64_t frame_ns(size_t bytes, uint64_t bit_ns = kSourceBitNs) {
    return (kLeadBits + bytes * kBitsPerByte + kTailBits) * bit_ns;
}
inline constexpr uint64_t kHardResetNs = kLeadBits * kSourceBitNs;

// UCPD1's side, called by the source.
// Whether a frame or hard reset is on the wire.
bool line_busy();
// Puts a frame or a hard reset from the source on the wire (the line must be free).
void send_to_sink(const Frame& frame);
void hard_reset_to_sink();
// The source's pull-ups changed (attach, detach).
void levels_changed();

// The source's side, called by UCPD1's model.
// The Type-C level the source's pull-up shows on a line (1 or 2): 0 none, 1 default USB,
// 2 1.5 A, 3 3 A.
uint8_t source_level(uint8_t line);
// A frame from the sink has ended on the line the source listens to.
void source_receive(const Frame& frame);
void source_hard_reset_received();
// The wire is free again.
void source_line_free();
// The sink's processor was reset: everything the source had scheduled is gone.
void source_after_cpu_reset();

// The wire's log (kept by the UCPD1 model).
void record(bool from_sink, bool hard_reset, bool delivered, const Frame* frame);

} // namespace vesk::sim::usb_pd
