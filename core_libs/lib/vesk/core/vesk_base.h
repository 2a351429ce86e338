/*
 * Status codes are zero on success and negative for each kind of failure. A wait counts ticks,
 * with all bits set meaning no timeout. Event flag options combine as bits. A flag result with bit
 * 31 set is an error code, not flag bits.
 */
#pragma once
// Result and wait types shared by every core runtime module.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t VeskStatus;
enum {
    VeskStatusOk = 0,
    VeskStatusError = -1,
    VeskStatusErrorTimeout = -2,
    VeskStatusErrorResource = -3,
    VeskStatusErrorParameter = -4,
    VeskStatusErrorNoMemory = -5,
    VeskStatusErrorISR = -6,
    VeskStatusReserved = 0x7FFFFFFF,
};

typedef uint32_t VeskWait;
#define VeskWaitForever ((VeskWait)0xFFFFFFFFU)

typedef uint32_t VeskFlag;
#define VeskFlagWaitAny ((VeskFlag)0x0U)
#define VeskFlagWaitAll ((VeskFlag)0x1U)
#define VeskFlagNoClear ((VeskFlag)0x2U)
#define VeskFlagError ((VeskFlag)0x80000000U)
#define VeskFlagErrorUnknown ((VeskFlag)0xFFFFFFFFU)
#define VeskFlagErrorTimeout ((VeskFlag)0xFFFFFFFEU)
#define VeskFlagErrorResource ((VeskFlag)0xFFFFFFFDU)
#define VeskFlagErrorParameter ((VeskFlag)0xFFFFFFFCU)
#define VeskFlagErrorISR ((VeskFlag)0xFFFFFFFAU)

#ifdef __cplusplus
}
#endif
