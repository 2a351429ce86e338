// Fault handlers: the fault status decoded into lines on the log port, then the crash
// report. They run on whatever stack the core gives them and allocate nothing; the text
// goes through the log's raw output, which works with a thread stopped anywhere.

#include "vesk_hal_fault.h"

#include <vesk_core_regs.h>
#include <vesk_mmio.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_log.h>

namespace {

// One status bit of the CFSR and the line printed when it is set; each table below is printed in
// its own order, whatever order the bits have in the register.
struct StatusLine {
    uint32_t bit;
    const char* text;
};

// The MemManage and bus tables share these three texts, because each fault's part of the CFSR
// reports stacking, lazy stacking and unstacking with its own bits.
constexpr const char* kLazyStacking = " - lazy stacking for exception entry\r\n";
constexpr const char* kStacking = " - stacking for exception entry\r\n";
constexpr const char* kUnstacking = " - unstacking for exception return\r\n";

constexpr StatusLine kMemManageLines[] = {
    {VESK_SCB_CFSR_MLSPERR, kLazyStacking},
    {VESK_SCB_CFSR_MSTKERR, kStacking},
    {VESK_SCB_CFSR_MUNSTKERR, kUnstacking},
    {VESK_SCB_CFSR_DACCVIOL, " - data access violation\r\n"},
    {VESK_SCB_CFSR_IACCVIOL, " - instruction access violation\r\n"},
};

constexpr StatusLine kBusFaultLines[] = {
    {VESK_SCB_CFSR_LSPERR, kLazyStacking},
    {VESK_SCB_CFSR_STKERR, kStacking},
    {VESK_SCB_CFSR_UNSTKERR, kUnstacking},
    {VESK_SCB_CFSR_IMPRECISERR, " - imprecise data access\r\n"},
    {VESK_SCB_CFSR_PRECISERR, " - precise data access\r\n"},
    {VESK_SCB_CFSR_IBUSERR, " - instruction\r\n"},
};

constexpr StatusLine kUsageFaultLines[] = {
    {VESK_SCB_CFSR_DIVBYZERO, " - division by zero\r\n"},
    {VESK_SCB_CFSR_UNALIGNED, " - unaligned access\r\n"},
    {VESK_SCB_CFSR_STKOF, " - stack overflow\r\n"},
    {VESK_SCB_CFSR_NOCP, " - no coprocessor\r\n"},
    {VESK_SCB_CFSR_INVPC, " - invalid PC\r\n"},
    {VESK_SCB_CFSR_INVSTATE, " - invalid state\r\n"},
    {VESK_SCB_CFSR_UNDEFINSTR, " - undefined instruction\r\n"},
};

// The null-pointer trap covers the first megabyte; faults above it come from the stack guard.
constexpr uint32_t kNullRegionEnd = 0x100000u;

constexpr const char* kColourEnd = "\033[0m";

// `count` is deduced from the array, so each table is walked whole with no terminator or separate
// length.
template <size_t count>
uint32_t print_status(const char* heading, const StatusLine (&lines)[count]) {
    // Read once; the same value is decoded and returned, so the caller's valid-address test sees
    // exactly the bits that were printed.
    const uint32_t cfsr = vesk_mmio_read32(VESK_SCB_CFSR);
    vesk_log_puts(heading);
    for(const StatusLine& line : lines) {
        // Several bits can be set together; each set bit prints its own line and none stops the
        // loop.
        if(cfsr & line.bit) vesk_log_puts(line.text);
    }
    return cfsr;
}

void print_address(uint32_t address) {
    vesk_log_puts(" -- at 0x");
    vesk_log_puthex32(address);
    vesk_log_puts("\r\n");
}

} // namespace

extern "C" {

void vesk_hal_fault_mem_manage_handler(void) {
    const uint32_t cfsr = print_status("\r\n\033[0;31mMem fault:\r\n", kMemManageLines);
    // MMFAR holds a faulting address only while MMARVALID is set; without it no address is
    // printed.
    if(cfsr & VESK_SCB_CFSR_MMARVALID) {
        const uint32_t address = vesk_mmio_read32(VESK_SCB_MMFAR);
        print_address(address);
        // The split matches the two MPU regions: 0x20 lies in region 0's first megabyte and reads
        // as a null dereference, while 0x20001000 is put down to the stack guard.
        vesk_log_puts(address < kNullRegionEnd ? " -- NULL pointer dereference"
                                               : " -- MPU fault, possibly stack overflow");
    }
    // Closes the red colour opened by the heading before the crash report prints.
    vesk_log_puts(kColourEnd);
    vesk_log_puts("\r\n");
    vesk_crash("MemManage");
}

void vesk_hal_fault_bus_handler(void) {
    const uint32_t cfsr = print_status("\r\n\033[0;31mBus fault:\r\n", kBusFaultLines);
    if(cfsr & VESK_SCB_CFSR_BFARVALID) {
        const uint32_t address = vesk_mmio_read32(VESK_SCB_BFAR);
        print_address(address);
        // Only an exact zero address is called a null dereference, since no MPU boundary applies
        // to a bus fault.
        if(address == 0) vesk_log_puts(" -- NULL pointer dereference");
    }
    vesk_log_puts(kColourEnd);
    vesk_log_puts("\r\n");
    vesk_crash("BusFault");
}

void vesk_hal_fault_usage_handler(void) {
    // The returned CFSR is not needed: a usage fault has no fault address register to check.
    print_status("\r\n\033[0;31mUsage fault\r\n", kUsageFaultLines);
    vesk_log_puts(kColourEnd);
    vesk_crash("UsageFault");
}

void vesk_hal_fault_hard_handler(void) {
    vesk_crash("HardFault");
}

void vesk_hal_fault_fpu_handler(void) {
    vesk_crash("FpuFault");
}

// Returns at once, so a debug monitor exception resumes the interrupted code.
void vesk_hal_fault_debug_mon_handler(void) {}

} // extern "C"
