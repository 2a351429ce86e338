// Faults of image code on the simulated core: the fault status the handler reads, which
// exception it gets, the stack it runs on, and what stays a real crash of the host.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../harness/real_faults.hpp"
#include "vesk_core_regs.h"
#include "vesk_sim.h"
#include "vesk_sim_port.h"
#include "vesk_sim_run.h"

namespace {

// Enables the MemManage, BusFault and UsageFault handlers. With one of them off, its fault
// escalates to HardFault (3) with HFSR FORCED, as the cases below expect.
constexpr uint32_t kAllFaults = VESK_SCB_SHCSR_MEMFAULTENA | VESK_SCB_SHCSR_BUSFAULTENA | VESK_SCB_SHCSR_USGFAULTENA;

// What the minimal fault handler saw on entry.
struct Seen {
    uint32_t ipsr = 0, cfsr = 0, hfsr = 0, mmfar = 0;
    int entries = 0;
};
// Global, because vector entries are plain functions with no context.
Seen seen;

// A handler as the image's crash path ends: record, then halt with interrupts masked.
void recording_handler() {
    seen.ipsr = __get_IPSR();
    seen.cfsr = vesk_mmio_read32(VESK_SCB_CFSR);
    seen.hfsr = vesk_mmio_read32(VESK_SCB_HFSR);
    seen.mmfar = vesk_mmio_read32(VESK_SCB_MMFAR);
    ++seen.entries;
    // Masked and waiting, the CPU halts for good, so the run ends Halted with these values kept.
    __disable_irq();
    for(;;) __WFI();
}

// Entries 3 to 6 are HardFault, MemManage, BusFault and UsageFault. The remaining entries are
// null.
VeskSimVector vectors[16] = {nullptr,           nullptr,           nullptr,          recording_handler,
                             recording_handler, recording_handler, recording_handler};

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        seen = Seen{};
        vesk_sim_world_create();
        vesk_sim_cpu_set_vectors(vectors, 16);
    }
    void TearDown() override { vesk_sim_world_create(); }

    // A 1 s virtual deadline bounds each case; a fault case ends well before it by halting in the
    // handler.
    VeskSimStop run(std::function<void()> body) {
        body_ = std::move(body);
        vesk_sim_boot([](void* self) { static_cast<Faults*>(self)->body_(); }, this);
        return vesk_sim_run(vesk_sim_ns_to_cycles(1000000000), false, nullptr, nullptr);
    }

    std::function<void()> body_;
};

using vesk::test::divide_by_zero;
using vesk::test::undefined_instruction;
using vesk::test::write_null_page;

void jump_to_null_page() {
    // Volatile keeps the constant target opaque, so the call really jumps to 0x10. That is an
    // instruction access violation, which sets no MMARVALID, so MMFAR goes unchecked.
    volatile uintptr_t target = 0x10;
    reinterpret_cast<void (*)()>(target)();
}

struct FaultCase {
    const char* name;
    void (*body)();
    // Written to SHCSR before the body; the remaining fields are the IPSR, CFSR, HFSR and MMFAR
    // the handler must see.
    uint32_t shcsr;
    uint32_t exception, cfsr, hfsr, mmfar;
};

class FaultKinds : public Faults, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultKinds, EnterTheirExceptionWithTheStatusSet) {
    const FaultCase& c = GetParam();
#if !defined(__x86_64__)
    // Integer division by zero does not trap on every core.
    if(c.body == divide_by_zero) GTEST_SKIP();
#endif
    EXPECT_EQ(run([&] {
                  vesk_mmio_write32(VESK_SCB_SHCSR, c.shcsr);
                  c.body();
                  ADD_FAILURE() << "the faulting code went on";
              }),
              VeskSimStopHalted);
    EXPECT_EQ(seen.entries, 1);
    EXPECT_EQ(seen.ipsr, c.exception);
    EXPECT_EQ(seen.cfsr, c.cfsr);
    EXPECT_EQ(seen.hfsr, c.hfsr);
    if(c.cfsr & VESK_SCB_CFSR_MMARVALID) {
        EXPECT_EQ(seen.mmfar, c.mmfar);
    }
    EXPECT_EQ(vesk_sim_cpu_exception(), c.exception);
}

// A data access violation with MMFAR valid. MMFAR then holds the faulting address, 0x10 for a
// null-page write.
constexpr uint32_t kAccess = VESK_SCB_CFSR_DACCVIOL | VESK_SCB_CFSR_MMARVALID;
INSTANTIATE_TEST_SUITE_P(
    Cases, FaultKinds,
    ::testing::Values(
        FaultCase{"NullPageWrite", write_null_page, kAllFaults, 4, kAccess, 0, 0x10},
        FaultCase{"NullPageWriteMemManageOff", write_null_page, 0, 3, kAccess, VESK_SCB_HFSR_FORCED, 0x10},
        FaultCase{"DivideByZero", divide_by_zero, kAllFaults, 6, VESK_SCB_CFSR_DIVBYZERO, 0, 0},
        FaultCase{"UndefinedInstruction", undefined_instruction, kAllFaults, 6, VESK_SCB_CFSR_UNDEFINSTR, 0, 0},
        FaultCase{"UndefinedInstructionUsageOff", undefined_instruction, VESK_SCB_SHCSR_MEMFAULTENA, 3,
                  VESK_SCB_CFSR_UNDEFINSTR, VESK_SCB_HFSR_FORCED, 0},
        FaultCase{"JumpToNullPage", jump_to_null_page, kAllFaults, 4, VESK_SCB_CFSR_IACCVIOL, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Faults, StatusBitsClearByWritingOne) {
    uint32_t after = 0;
    vectors[4] = [] {
        // Only the DACCVIOL bit is written with 1, so only it clears, and MMARVALID alone remains.
        vesk_mmio_write8(VESK_SCB_CFSR, VESK_SCB_CFSR_DACCVIOL); // MMFSR is the low byte
        seen.cfsr = vesk_mmio_read32(VESK_SCB_CFSR);
        __disable_irq();
        for(;;) __WFI();
    };
    vesk_sim_cpu_set_vectors(vectors, 16);
    run([] {
        vesk_mmio_write32(VESK_SCB_SHCSR, kAllFaults);
        write_null_page();
    });
    after = seen.cfsr;
    // The table is global; restoring entry 4 gives later tests the recording handler back.
    vectors[4] = recording_handler;
    EXPECT_EQ(after, VESK_SCB_CFSR_MMARVALID);
}

// A fault in an interrupt handler nests when MemManage is more urgent than the handler and
// escalates to HardFault when it is not (or when PRIMASK masks it).
TEST_F(Faults, FaultsInHandlersNestOrEscalateByPriority) {
    struct Case {
        uint8_t irq_priority;
        bool primask;
        uint32_t exception;
    };
    // MemManage is set to priority 4. An interrupt at 8 lets it nest (4). An interrupt at 2 cannot
    // be preempted by it, so it escalates (3). PRIMASK escalates it too.
    for(const Case& c : {Case{8, false, 4}, Case{2, false, 3}, Case{8, true, 3}}) {
        SCOPED_TRACE(std::to_string(c.irq_priority) + (c.primask ? " masked" : ""));
        // A fresh world and a cleared Seen for each case.
        TearDown();
        SetUp();
        vesk_sim_cpu_set_handler(
            VESK_EXCEPTION_FIRST_IRQ + 3,
            [](void* masked) {
                if(*static_cast<bool*>(masked)) __disable_irq();
                write_null_page();
            },
            const_cast<bool*>(&c.primask));
        EXPECT_EQ(run([&] {
                      vesk_mmio_write32(VESK_SCB_SHCSR, kAllFaults);
                      NVIC_SetPriority(VESK_EXCEPTION_MEMMANAGE - 16, 4);
                      NVIC_SetPriority(3, c.irq_priority);
                      NVIC_EnableIRQ(3);
                      NVIC_SetPendingIRQ(3);
                  }),
                  VeskSimStopHalted);
        EXPECT_EQ(seen.ipsr, c.exception);
        EXPECT_EQ(seen.hfsr, c.exception == 3 ? uint32_t{VESK_SCB_HFSR_FORCED} : 0u);
        // IABR bit 3 shows the interrupt still active beneath the fault handler.
        EXPECT_TRUE(vesk_mmio_read32(VESK_NVIC_IABR) & (1u << 3)) << "the interrupt stays active beneath";
    }
}

TEST_F(Faults, AHandlerThatReturnsHaltsTheCpu) {
    // A handler that returns, so the core reports it on stderr and halts.
    vectors[4] = [] { ++seen.entries; };
    vesk_sim_cpu_set_vectors(vectors, 16);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run([] {
                  vesk_mmio_write32(VESK_SCB_SHCSR, kAllFaults);
                  write_null_page();
              }),
              VeskSimStopHalted);
    const std::string said = ::testing::internal::GetCapturedStderr();
    vectors[4] = recording_handler;
    EXPECT_EQ(seen.entries, 1);
    EXPECT_NE(said.find("handler of fault exception 4 returned"), std::string::npos) << said;
    EXPECT_TRUE(vesk_sim_cpu_halted());
    EXPECT_EQ(vesk_sim_run(vesk_sim_now_cycles() + 1000, false, nullptr, nullptr), VeskSimStopHalted);
}

TEST_F(Faults, WithoutAHandlerTheCpuHaltsWithAMessage) {
    // Only entries 0 to 2 are installed. SHCSR is left at 0, so the null write escalates to
    // HardFault, which has no entry.
    vesk_sim_cpu_set_vectors(vectors, 3); // no entry 3 or beyond
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run([] { write_null_page(); }), VeskSimStopHalted);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("exception 3 has no handler"), std::string::npos) << said;
}

// A task that runs past its declared stack (times the host factor) takes MemManage at its
// stack guard; a task within bounds reports its peak below the limit.
alignas(64) uint32_t deep_stack[256]; // 1 KiB declared
// 4 KiB, enough for the 512-byte frame of the shallow task.
alignas(64) uint32_t shallow_stack[1024];

int recurse(int depth) {
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    // The addition after the call keeps each level's frame alive (no tail call). The depth limit
    // is never reached before the 1 KiB stack is overrun.
    return depth > 1000000 ? frame[0] : recurse(depth + 1) + frame[0];
}

TEST_F(Faults, TaskStackOverflowIsAMemManageFaultAtItsGuard) {
    // Static, so the captureless task lambdas can reach the contexts.
    static VeskSimContext* deep = nullptr;
    static VeskSimContext* shallow = nullptr;
    EXPECT_EQ(run([] {
                  vesk_mmio_write32(VESK_SCB_SHCSR, kAllFaults);
                  shallow = vesk_sim_context_create(
                      [](void*) {
                          volatile char frame[512];
                          frame[0] = 1;
                          (void)frame[0];
                          vesk_sim_context_switch(deep, "deep");
                      },
                      nullptr, shallow_stack, sizeof(shallow_stack));
                  // Created before shallow starts, because shallow switches to deep by this
                  // pointer.
                  deep =
                      vesk_sim_context_create([](void*) { (void)recurse(0); }, nullptr, deep_stack, sizeof(deep_stack));
                  vesk_sim_context_start(shallow, "shallow");
              }),
              VeskSimStopHalted);
    EXPECT_EQ(seen.ipsr, 4u);
    EXPECT_EQ(seen.cfsr, kAccess);
    // The guard is the 64-aligned bottom of the deep stack, truncated to 32 bits. If that lands
    // below 0x100000 on a high host address, bit 20 is set, so it never reads as a null pointer.
    auto guard = static_cast<uint32_t>((reinterpret_cast<uintptr_t>(deep_stack) + 63) & ~uintptr_t{63});
    if(reinterpret_cast<uintptr_t>(deep_stack) > UINT32_MAX && guard < 0x100000u) guard |= 0x100000u;
    EXPECT_EQ(seen.mmfar, guard);
    EXPECT_GE(seen.mmfar, 0x100000u) << "must not read as a null pointer";

    VeskSimStackUse use[4] = {};
    // Two tasks, in the order they first ran: shallow, then deep.
    ASSERT_EQ(vesk_sim_stack_usage(use, 4), 2u);
    EXPECT_STREQ(use[0].name, "shallow");
    EXPECT_EQ(use[0].declared_bytes, sizeof(shallow_stack));
    EXPECT_GT(use[0].peak_bytes, 512u);
    EXPECT_LT(use[0].peak_bytes, use[0].limit_bytes);
    EXPECT_STREQ(use[1].name, "deep");
    EXPECT_EQ(use[1].declared_bytes, sizeof(deep_stack));
    EXPECT_GT(use[1].peak_bytes, use[1].limit_bytes);
}

// A fault in host code (here a model's register callback) is the host's own crash.
TEST(FaultsInHostCode, StayRealCrashes) {
    // The threadsafe style runs the death test in a fresh process, and the empty pattern accepts
    // any output. The crash comes from a model callback, which is host code, not image code.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            vesk_sim_world_create();
            vesk_sim_bus_map(
                "broken", 0x40009000u, 4,
                [](void*, uint32_t, unsigned) -> uint32_t {
                    write_null_page();
                    return 0;
                },
                nullptr, nullptr);
            vesk_sim_boot([](void*) { (void)vesk_mmio_read32(0x40009000u); }, nullptr);
            (void)vesk_sim_run(vesk_sim_ns_to_cycles(1000000), false, nullptr, nullptr);
        },
        "");
}

} // namespace
