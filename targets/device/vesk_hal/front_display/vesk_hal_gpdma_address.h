#pragma once
// The address a GPDMA channel is given for a buffer of the image (source, destination or
// linked-list node).

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t vesk_hal_gpdma_address(const void* buffer, size_t size);

#ifdef __cplusplus
}
#endif
