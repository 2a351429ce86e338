// Loading and booting an image on the simulated board. Every load is a private copy of the
// image's shared object, so a reset starts the image with fresh statics while the models
// keep what survives a reset on the device.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VeskSimImage VeskSimImage;

// The image at `path` with its statics at their load-time contents, as the device starts it.
// A process maps each image once: loading it again puts its statics back, so an earlier load
// of the same path must not run any more (it has reached a reset or a new world). None when
// the file cannot be loaded (the reason goes to stderr).
VeskSimImage* vesk_sim_image_load(const char* path);
void* vesk_sim_image_symbol(VeskSimImage* image, const char* name);
// Installs the image's vector table (`vesk_vector_table`, `vesk_vector_table_size`) and
// boots it at its reset entry (vector 1). False when the image has no vector table.
bool vesk_sim_image_boot(VeskSimImage* image);
// Only for an image that no longer runs (after the next boot). The file stays mapped for
// later loads.
void vesk_sim_image_unload(VeskSimImage* image);

#ifdef __cplusplus
}
#endif
