// Forced into every image source of a fuzz target: the image's heap hands out zero-filled
// blocks and its code relies on that, so the host heap must too.
#pragma once

#include <stdlib.h>

#define malloc(size) calloc(1, (size))
