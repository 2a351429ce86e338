#pragma once
// Stand-in of the power service: its entry and its record, which nothing calls into yet.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Power Power;

int32_t power_srv_app(void* arg);

#ifdef __cplusplus
}
#endif
