// Real faults of image code on the simulated core reach the fault handlers: their decoded
// lines come right before the crash report of the exception, with the address the core
// reports; a thread that runs off its stack ends in the stack-guard report.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <vesk/core/vesk_thread.h>
#include <vesk_core_regs.h>
#include <vesk_hal_interrupt.h>
#include <vesk_mmio.h>

#include "fault_vectors.hpp"
#include "hal_board.hpp"
#include "real_faults.hpp"

namespace {

using vesk::test::crash_head;
using vesk::test::HalBoard;
using vesk::test::PrintTo;
using vesk::test::RowName;

using vesk::test::divide_by_zero;
using vesk::test::undefined_instruction;
using vesk::test::write_null_page;

void call_null_page() {
    volatile uintptr_t target = 0x20;
    reinterpret_cast<void (*)()>(target)();
}

struct FaultCase {
    const char* name;
    void (*body)();
    bool handlers_enabled; // vesk_hal_interrupt_init ran
    const char* lines;     // what the handler prints before the report
    const char* context;
    const char* message;
};

const FaultCase kFaults[] = {
    {"NullWrite", write_null_page, true,
     "\r\n\033[0;31mMem fault:\r\n - data access violation\r\n -- at 0x10\r\n -- NULL pointer dereference\033[0m\r\n",
     "[ISR MemMgmt] ", "MemManage"},
    {"NullCall", call_null_page, true, "\r\n\033[0;31mMem fault:\r\n - instruction access violation\r\n\033[0m\r\n",
     "[ISR MemMgmt] ", "MemManage"},
    {"DivisionByZero", divide_by_zero, true, "\r\n\033[0;31mUsage fault\r\n - division by zero\r\n\033[0m",
     "[ISR UsageFault] ", "UsageFault"},
    {"UndefinedInstruction", undefined_instruction, true,
     "\r\n\033[0;31mUsage fault\r\n - undefined instruction\r\n\033[0m", "[ISR UsageFault] ", "UsageFault"},
    // Before the separate handlers are switched on, every fault is a hard fault.
    {"NullWriteBeforeInterruptInit", write_null_page, false, "", "[ISR HardFault] ", "HardFault"},
};

class RealFault : public testing::TestWithParam<FaultCase> {};

TEST_P(RealFault, PrintsItsLinesThenTheCrashReport) {
    const FaultCase& c = GetParam();
#if !defined(__x86_64__)
    // Integer division by zero does not trap on every core.
    if(c.body == divide_by_zero) GTEST_SKIP();
#endif
    HalBoard board;
    vesk::test::route_fault_vectors();
    EXPECT_FALSE(board.run([&] {
        if(c.handlers_enabled) vesk_hal_interrupt_init();
        c.body();
        ADD_FAILURE() << "the faulting code went on";
    }));
    const std::string log = board.log();
    EXPECT_TRUE(board.crashed_with(c.context, c.message)) << log;
    EXPECT_NE(log.find(std::string(c.lines) + crash_head(c.context, c.message)), std::string::npos) << log;
    EXPECT_NE(log.find(vesk::test::kCrashTail), std::string::npos);
    if(!c.handlers_enabled) {
        EXPECT_EQ(log.find("fault"), std::string::npos) << "a hard fault prints no decoded lines";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RealFault, testing::ValuesIn(kFaults), RowName());

// Deep enough to run through any stack; the frames stay because each one is used after the call.
volatile uint32_t recursion_limit = 0xFFFFFFFFu;
__attribute__((noinline)) uint32_t dig(uint32_t depth) {
    volatile uint8_t frame[256];
    frame[depth % sizeof(frame)] = static_cast<uint8_t>(depth);
    if(depth == recursion_limit) return 0;
    return dig(depth + 1) + frame[depth % sizeof(frame)];
}

int32_t overflowing_thread(void*) {
    return static_cast<int32_t>(dig(0));
}

TEST(StackGuard, AThreadThatRunsOffItsStackEndsInTheGuardReport) {
    HalBoard board;
    vesk::test::route_fault_vectors();
    uint32_t guard_base = 0;
    EXPECT_FALSE(board.run(
        [&] {
            vesk_hal_interrupt_init();
            VeskThread* thread = vesk_thread_alloc_ex("Deep", 1024, overflowing_thread, nullptr);
            vesk_thread_set_priority(thread, VeskThreadPriorityNormal);
            vesk_thread_start(thread);
            ADD_FAILURE() << "the overflowing thread ran to its end";
        },
        10000));
    // The guard the context switch placed for the thread that ran last (region 1).
    vesk_mmio_write32(VESK_MPU_RNR, 1);
    guard_base = vesk_mmio_read32(VESK_MPU_RBAR) & ~31u;
    char address[16];
    snprintf(address, sizeof(address), "%x", guard_base);

    const std::string log = board.log();
    const std::string lines = std::string("\r\n\033[0;31mMem fault:\r\n - data access violation\r\n -- at 0x") +
                              address + "\r\n -- MPU fault, possibly stack overflow\033[0m\r\n";
    EXPECT_NE(log.find(lines + crash_head("[ISR MemMgmt] ", "MemManage")), std::string::npos) << log;
    EXPECT_NE(guard_base, 0u);
}

} // namespace
