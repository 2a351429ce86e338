#pragma once
// The themes of the two displays: styles for every new object by its exact class, and the
// displays' small, normal and large fonts.

#include <lvgl.h>

#ifdef __cplusplus
extern "C" {
#endif

// Fonts: small lv_font_tiny_6, normal lv_font_tiny5_8, large lv_font_ark_numerals_regular_10.
lv_theme_t* lv_theme_front_alloc(lv_display_t* display);
// Fonts: small lv_font_tiny5_8, normal and large lv_font_ark_regular_10.
lv_theme_t* lv_theme_back_alloc(lv_display_t* display);

#ifdef __cplusplus
}
#endif
