#pragma once
// Critical sections and small helpers used all over the system.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef COUNT_OF
#define COUNT_OF(x) (sizeof(x) / sizeof((x)[0]))
#endif

#define VESK_WARN_UNUSED __attribute__((warn_unused_result))

typedef struct {
    uint32_t isrm;
    bool from_isr;
    bool kernel_running;
} __VeskCriticalInfo;

__VeskCriticalInfo __vesk_critical_enter(void);
void __vesk_critical_exit(__VeskCriticalInfo info);

// Bracket a short register sequence; both must be used in the same scope.
#define VESK_CRITICAL_ENTER() __VeskCriticalInfo __vesk_critical_info = __vesk_critical_enter()
#define VESK_CRITICAL_EXIT() __vesk_critical_exit(__vesk_critical_info)

#ifdef __cplusplus
}

namespace vesk {
// Scope guard form of the critical section for C++ callers.
class CriticalSection {
public:
    CriticalSection() : info_(__vesk_critical_enter()) {}
    ~CriticalSection() { __vesk_critical_exit(info_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

private:
    __VeskCriticalInfo info_;
};
} // namespace vesk
#endif
