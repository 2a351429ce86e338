#pragma once
// Allocation: malloc/free/calloc/realloc/strdup are the image heap's; every block is
// zero-filled and never none.

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

void* memmgr_alloc_from_pool(size_t size);

size_t memmgr_get_free_heap(void);
size_t memmgr_get_total_heap(void);
size_t memmgr_get_minimum_free_heap(void);

#ifdef __cplusplus
}
#endif
