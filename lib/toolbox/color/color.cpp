/*
 * Splits 0xRRGGBB into a Color's bytes; larger values fail vesk_check.
 */
#include "color.h"

#include <vesk/core/vesk_check.h>

extern "C" Color color_hex_to_rgb(uint32_t hex) {
    vesk_check(hex <= 0xFFFFFF);
    return Color{static_cast<uint8_t>(hex), static_cast<uint8_t>(hex >> 8), static_cast<uint8_t>(hex >> 16)};
}
