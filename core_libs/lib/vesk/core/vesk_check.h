#pragma once
// One answer to a broken invariant: report on the log port and halt.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Small marker values standing for the two generic messages.
#define VESK_CHECK_MESSAGE_ASSERT ((const char*)1)
#define VESK_CHECK_MESSAGE_CHECK ((const char*)2)

extern const char* volatile __vesk_check_message;
extern volatile uint32_t __vesk_check_registers[13];

// Prints the crash report and halts; `message` none means "Fatal Error".
[[noreturn]] void __vesk_crash_implementation(const char* message);

// Hook called while the report is printed.
void vesk_crash_handler(void);

#define vesk_crash(message) __vesk_crash_implementation(message)

// Crashes with `message` unless `condition` holds.
#define vesk_crash_unless(condition, message)                                                                          \
    do {                                                                                                               \
        if(!(condition)) {                                                                                             \
            __vesk_crash_implementation(message);                                                                      \
        }                                                                                                              \
    } while(0)

#define vesk_check(condition) vesk_crash_unless(condition, VESK_CHECK_MESSAGE_CHECK)
#define vesk_assert(condition) vesk_crash_unless(condition, VESK_CHECK_MESSAGE_ASSERT)
// Contract check whose crash message is the failed condition's own text.
#define vesk_assert_text(condition) vesk_crash_unless(condition, #condition)

#ifdef __cplusplus
}
#endif
