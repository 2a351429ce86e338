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

// The same calloc and realloc under names of their own: code that hosts the image (which
// keeps the standard names to itself) reaches the image's heap through these and the
// kernel's pvPortMalloc / vPortFree.
void* memmgr_calloc(size_t count, size_t size);
void* memmgr_realloc(void* ptr, size_t size);

// The kernel's allocation family, served by the same heap.
void* pvPortMalloc(size_t size);
void vPortFree(void* ptr);
size_t xPortGetTotalHeapSize(void);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

size_t memmgr_get_free_heap(void);
size_t memmgr_get_total_heap(void);
size_t memmgr_get_minimum_free_heap(void);

#ifdef __cplusplus
}
#endif
