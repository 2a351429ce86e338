// The parts of the port every target shares: the nesting critical section and the
// interrupt mask, both on the core's BASEPRI.
#include "FreeRTOS.h"
#include "vesk_cpu.h"

namespace {
// Until the scheduler starts, critical sections leave interrupts masked (the count never
// drops to zero), so no tick reaches a kernel that is not running yet.
UBaseType_t critical_nesting = 0xAAAAAAAAu;
}  // namespace

extern "C" {

uint32_t ulPortRaiseBASEPRI(void) {
  uint32_t previous = __get_BASEPRI();
  __set_BASEPRI(configMAX_SYSCALL_INTERRUPT_PRIORITY);
  __DSB();
  __ISB();
  return previous;
}

void vPortSetBASEPRI(uint32_t ulNewMaskValue) { __set_BASEPRI(ulNewMaskValue); }

BaseType_t xPortIsInsideInterrupt(void) { return __get_IPSR() != 0 ? pdTRUE : pdFALSE; }

void vPortEnterCritical(void) {
  portDISABLE_INTERRUPTS();
  ++critical_nesting;
  // The thread form only; interrupts use the mask-saving form.
  if (critical_nesting == 1) configASSERT(__get_IPSR() == 0);
}

void vPortExitCritical(void) {
  configASSERT(critical_nesting != 0);
  --critical_nesting;
  if (critical_nesting == 0) portENABLE_INTERRUPTS();
}

void vPortResetCriticalNesting(void) { critical_nesting = 0; }

}  // extern "C"
