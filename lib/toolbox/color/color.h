#pragma once
// A colour of the widget modules' drawing calls, stored blue, green, red (the order of the
// front display's pixels).

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
} Color;

// 0xRRGGBB as a colour; a value above 0xFFFFFF is a contract violation.
Color color_hex_to_rgb(uint32_t hex);

#ifdef __cplusplus
}
#endif
