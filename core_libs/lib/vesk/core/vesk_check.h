#pragma once
// One answer to a broken invariant: report on the log port and halt.

#include <stdbool.h>
#include <stdint.h>

#include <vesk_cpu.h>

#ifdef __cplusplus
extern "C" {
#endif

// Small marker values standing for the two generic messages.
#define VESK_CHECK_MESSAGE_ASSERT ((const char*)1)
#define VESK_CHECK_MESSAGE_CHECK ((const char*)2)

extern const char* volatile __vesk_check_message;
extern volatile uint32_t __vesk_check_registers[13];

// Prints the crash report and halts; `message` none means "Fatal Error". The registers
// recorded are those of this call; vesk_crash records the caller's own.
[[noreturn]] void __vesk_crash_implementation(const char* message);

// The report itself, for a crash entry that has masked interrupts and filled
// __vesk_check_message and __vesk_check_registers: prints everything up to the halt line and
// returns whether a debugger was attached, for the entry's halt.
bool vesk_crash_report(void);

// Hook called while the report is printed.
void vesk_crash_handler(void);

// The core's way into the crash path: on the real core the message travels in r12, so r0
// to r11 and lr reach the report as they were at the failing point.
#define vesk_crash(message) VESK_CPU_CRASH(message)

// Crashes with `message` unless `condition` holds.
#define vesk_crash_unless(condition, message)                                                                          \
    do {                                                                                                               \
        if(!(condition)) {                                                                                             \
            vesk_crash(message);                                                                                       \
        }                                                                                                              \
    } while(0)

#define vesk_check(condition) vesk_crash_unless(condition, VESK_CHECK_MESSAGE_CHECK)
#define vesk_assert(condition) vesk_crash_unless(condition, VESK_CHECK_MESSAGE_ASSERT)
// Contract check whose crash message is the failed condition's own text.
#define vesk_assert_text(condition) vesk_crash_unless(condition, #condition)

#ifdef __cplusplus
}
#endif
