// The C library's way out ends in the crash report too. Kept inside the image (hidden),
// so that a program hosting the image keeps its own.

#include "vesk_check.h"

extern "C" {

[[noreturn]] __attribute__((visibility("hidden"))) void abort(void) {
    vesk_crash("AbortHandler");
}

// Library assertions (container code) report the failed expression.
[[noreturn]] __attribute__((visibility("hidden"))) void __assert_func(const char* file, int line, const char* function,
                                                                      const char* expression) {
    (void)file;
    (void)line;
    (void)function;
    vesk_crash(expression);
}

} // extern "C"
