/*
 * Reads, clamps and stores the displays' brightness setting through the JSON config's
 * single-integer helpers.
 */
#include "display_config.h"

extern "C" {

int32_t display_config_clamp_brightness(int32_t brightness) {
    // Example: 254 becomes 100 and -5 becomes 0; only 255 passes unchanged.
    if(brightness == DISPLAY_BRIGHTNESS_AUTO) return brightness;
    if(brightness < 0) return 0;
    return brightness > DISPLAY_BRIGHTNESS_MAX ? DISPLAY_BRIGHTNESS_MAX : brightness;
}

int32_t display_config_read_brightness(void) {
    const int32_t automatic = DISPLAY_BRIGHTNESS_AUTO;
    int32_t brightness = automatic;
    // The status goes unchecked because every path leaves either the stored number or 255 in
    // `brightness`.
    json_config_read_single_int(DISPLAY_CONFIG_PATH, DISPLAY_CONFIG_KEY_BRIGHTNESS, &brightness, &automatic);
    return display_config_clamp_brightness(brightness);
}

JsonConfigStatus display_config_write_brightness(int32_t brightness) {
    return json_config_write_single_int(DISPLAY_CONFIG_PATH, DISPLAY_CONFIG_KEY_BRIGHTNESS, brightness);
}

} // extern "C"
