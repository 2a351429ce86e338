// What the glass shows as 8-bit colours, shared by the live view and the PNG snapshots: the
// matrix's PWM values and the panel's grey levels as the eye sees them, and the dark grey of
// the matrix's gaps between LEDs.
#pragma once

#include <array>
#include <cstdint>

#include "vesk_sim_led_chain.h"
#include "vesk_sim_ssd1320.h"

namespace tambrel_sim {

using Rgb = std::array<uint8_t, 3>;

// The board between the LEDs: darker than any lit LED, lighter than an LED that is off.
constexpr Rgb kMatrixGap = {38, 38, 38};

inline Rgb led_rgb(const VeskSimLedPicture& picture, int x, int y) {
    if(!picture.lit) return {0, 0, 0};
    Rgb out{};
    for(int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(picture.rgb[y][x][c] * 255u / 65535u);
    return out;
}

inline uint8_t panel_grey(const VeskSimSsd1320Picture& picture, int x, int y) {
    return picture.lit ? static_cast<uint8_t>((picture.grey[y][x] & 15) * 17) : 0;
}

} // namespace tambrel_sim
