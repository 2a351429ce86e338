// Test support: code that really faults on the host, for tests of the simulated core's fault
// delivery and of the image's fault handlers. Each is a plain function so a table of cases
// can point at it.
#pragma once

#include <cstdint>

namespace vesk::test {

// A write into the unmapped first page (address 0x10).
inline void write_null_page() {
    volatile uintptr_t address = 0x10; // hidden from the compiler's bounds analysis
    *reinterpret_cast<volatile uint32_t*>(address) = 1;
}

__attribute__((no_sanitize("integer-divide-by-zero"))) inline void divide_by_zero() {
    volatile int dividend = 1, divisor = 0;
    volatile int quotient = dividend / divisor;
    (void)quotient;
}

inline void undefined_instruction() {
#if defined(__x86_64__)
    asm volatile("ud2");
#else
    asm volatile("udf #0");
#endif
}

} // namespace vesk::test
