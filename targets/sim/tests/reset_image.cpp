// A minimal image for the reset test: its reset entry counts boots in a static and reports
// the count to a test model, then asks for a system reset.
#include <stdint.h>

#include "vesk_core_regs.h"

namespace {
uint32_t boots = 0;

void reset_handler() {
    ++boots;
    vesk_mmio_write32(0x50000000u, boots);
    NVIC_SystemReset();
}
} // namespace

// `extern` keeps the const tables visible to the loader.
extern "C" void (*const vesk_vector_table[])(void) = {nullptr, reset_handler};
extern "C" const uint32_t vesk_vector_table_size = 2;
