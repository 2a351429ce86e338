#pragma once
// Driver interrupts: one handler slot per interrupt id with its priority, and interrupt
// naming for crash reports.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The interrupts drivers register handlers for; the numbering is fixed.
typedef enum {
    VeskHalInterruptIdSdMmc1,
    VeskHalInterruptIdGPDMA1Channel0,
    VeskHalInterruptIdGPDMA1Channel1,
    VeskHalInterruptIdGPDMA1Channel2,
    VeskHalInterruptIdGPDMA1Channel3,
    VeskHalInterruptIdGPDMA1Channel4,
    VeskHalInterruptIdGPDMA1Channel5,
    VeskHalInterruptIdGPDMA1Channel6,
    VeskHalInterruptIdGPDMA1Channel7,
    VeskHalInterruptIdGPDMA1Channel8,
    VeskHalInterruptIdGPDMA1Channel9,
    VeskHalInterruptIdGPDMA1Channel10,
    VeskHalInterruptIdGPDMA1Channel11,
    VeskHalInterruptIdGPDMA1Channel12,
    VeskHalInterruptIdGPDMA1Channel13,
    VeskHalInterruptIdGPDMA1Channel14,
    VeskHalInterruptIdGPDMA1Channel15,
    VeskHalInterruptIdLPDMA1Channel0,
    VeskHalInterruptIdLPDMA1Channel1,
    VeskHalInterruptIdLPDMA1Channel2,
    VeskHalInterruptIdLPDMA1Channel3,
    VeskHalInterruptIdDMA2D,
    VeskHalInterruptIdGPU2D,      // reserved: no entry reaches it
    VeskHalInterruptIdGPU2DError, // reserved: no entry reaches it
    VeskHalInterruptIdUsart1,
    VeskHalInterruptIdUsart2,
    VeskHalInterruptIdUsart3,
    VeskHalInterruptIdUsart6,
    VeskHalInterruptIdUart4,
    VeskHalInterruptIdUart5,
    VeskHalInterruptIdRcc,
    VeskHalInterruptIdLPUART1,
    VeskHalInterruptIdLPTIM1,
    VeskHalInterruptIdLPTIM2,
    VeskHalInterruptIdLPTIM3,
    VeskHalInterruptIdLPTIM4,
    VeskHalInterruptIdUCPD1,
    VeskHalInterruptIdUSBHS,
    VeskHalInterruptIdMax,
} VeskHalInterruptId;

// Hardware priority = 10 - value (lower is more urgent). Handlers at hardware priority 5 or
// less urgent may use the kernel's interrupt-safe calls; KamiSama (4) is above the kernel's
// mask and must not. The values 4 and 5 do not exist.
typedef enum {
    VeskHalInterruptPriorityLowest = -3,
    VeskHalInterruptPriorityLower = -2,
    VeskHalInterruptPriorityLow = -1,
    VeskHalInterruptPriorityNormal = 0,
    VeskHalInterruptPriorityHigh = 1,
    VeskHalInterruptPriorityHigher = 2,
    VeskHalInterruptPriorityHighest = 3,
    VeskHalInterruptPriorityKamiSama = 6,
} VeskHalInterruptPriority;

typedef void (*VeskHalInterruptISR)(void* context);

// Core interrupts of the system (LSE clock security, PendSV, FPU, the separate fault
// handlers); logs "Init OK".
void vesk_hal_interrupt_init(void);

// Installs (isr present; the slot must be empty) or removes (isr none; the interrupt is
// disabled and its pending state cleared first) the handler of `id`. An installed handler's
// interrupt is enabled at `priority`. Misuse (id out of range, a priority that does not
// exist, a second handler) crashes.
void vesk_hal_interrupt_set_isr_ex(VeskHalInterruptId id, VeskHalInterruptPriority priority, VeskHalInterruptISR isr,
                                   void* context);
// The same at Normal once the kernel runs, at KamiSama before it.
void vesk_hal_interrupt_set_isr(VeskHalInterruptId id, VeskHalInterruptISR isr, void* context);

// Name of an exception number (core exception, or 16 + device interrupt); none when unnamed.
const char* vesk_hal_interrupt_get_name(uint32_t exception_number);

#ifdef __cplusplus
}
#endif
