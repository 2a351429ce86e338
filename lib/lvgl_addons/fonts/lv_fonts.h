#pragma once
// The five bitmap fonts of the displays (1 bit per pixel, no kerning, no fallback).

#include <lvgl.h>

#ifdef __cplusplus
extern "C" {
#endif

// Line height 5, base line 1: U+0020 … U+007F.
LV_FONT_DECLARE(lv_font_tiny_6)
// Line height 7, base line 1: U+0020 … U+007E, ∞ ▶ ▹ ◃.
LV_FONT_DECLARE(lv_font_tiny5_8)
// Line height 10, base line 2: U+0020 … U+007E, ▶ ▹ ◃.
LV_FONT_DECLARE(lv_font_ark_regular_10)
// Line height 20, base line 4: U+0020 … U+007E, ▶ ▹ ◃.
LV_FONT_DECLARE(lv_font_ark_regular_20)
// Line height 7, base line 0: 0 … 9, ":", "h", "m".
LV_FONT_DECLARE(lv_font_ark_numerals_regular_10)

#ifdef __cplusplus
}
#endif
