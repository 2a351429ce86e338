#pragma once
// The display services' setting: "brightness" in their own "/data/config.json" (the path
// resolves per application, so each service has a file of its own). 255 means automatic
// brightness from the light level; any other value is a brightness in per cent.

#include <stdint.h>

#include "json_config.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DISPLAY_CONFIG_PATH "/data/config.json"
#define DISPLAY_CONFIG_KEY_BRIGHTNESS "brightness"
#define DISPLAY_BRIGHTNESS_AUTO 255
#define DISPLAY_BRIGHTNESS_MAX 100

// A setting as the displays use it: 255 stays automatic, anything else is limited to 0 to 100
// (a value outside the range, read from a file or handed in, is clamped, never wrapped).
int32_t display_config_clamp_brightness(int32_t brightness);
// The setting of the calling service, clamped; 255 when the file has none (then it is written
// there) or cannot be read.
int32_t display_config_read_brightness(void);
// Stores the setting of the calling service; the status of the write.
JsonConfigStatus display_config_write_brightness(int32_t brightness);

#ifdef __cplusplus
}
#endif
