// A minimal image for the reset test: its reset entry counts boots in a static and reports
// the count to a test model, then asks for a system reset.
#include <stdint.h>

#include "vesk_core_regs.h"

// An inline variable, as the system's tables in headers are: each image must still have its
// own (a copy bound to the first image loaded would count on across boots).
inline uint32_t boots = 0;

namespace {
void reset_handler() {
    ++boots;
    vesk_mmio_write32(0x50000000u, boots);
    NVIC_SystemReset();
}
} // namespace

// `extern` keeps the const tables visible to the loader.
extern "C" void (*const vesk_vector_table[])(void) = {nullptr, reset_handler};
extern "C" const uint32_t vesk_vector_table_size = 2;
