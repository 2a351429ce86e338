// The host build's safety nets catch what they promise: a thread that overflows its declared
// stack, an overrun or a use after free on the image's heap (sanitizer build), and a race
// that only random preemption exposes (stress build).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <FreeRTOS.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_memmgr.h>
#include <vesk/core/vesk_thread.h>

#include "race_code.h"
#include "runtime_boot.hpp"
#include "vesk_core_regs.h"
#include "vesk_sim.h"
#include "vesk_sim_run.h"

#if defined(__SANITIZE_ADDRESS__)
#define SAFETY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SAFETY_ASAN 1
#endif
#endif

using namespace vesk::test;

namespace {

int32_t recurse(int32_t depth) {
    volatile char frame[128];
    frame[0] = static_cast<char>(depth);
    return depth > 1000000 ? frame[0] : recurse(depth + 1) + frame[0];
}

// Stands in for the hardware layer's MemManage handler: it ends in the image's crash path (whose
// context is the fault's name); the simulator names the thread on stderr.
void memmanage_crash(void*) {
    vesk_crash("MemManage");
}

TEST(StackGuard, AThreadOverflowingItsDeclaredStackEndsInTheCrashReportNamingIt) {
    Body body = [] {
        vesk_mmio_write32(VESK_SCB_SHCSR, VESK_SCB_SHCSR_MEMFAULTENA);
        VeskThread* deep = vesk_thread_alloc_ex(
            "Overflow", 1024, [](void*) { return recurse(0); }, nullptr);
        vesk_thread_start(deep);
        return int32_t{0};
    };
    ImageWorld world([&] { boot_thread("Starter", &body); });
    vesk_sim_cpu_set_handler(VESK_EXCEPTION_MEMMANAGE, memmanage_crash, nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(world.run_ms(1000), VeskSimStopHalted);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("task \"Overflow\" overflowed its stack (1024 bytes declared"), std::string::npos) << said;
    EXPECT_NE(ImageWorld::log().find(crash_head("[ISR MemMgmt] ", "MemManage")), std::string::npos)
        << ImageWorld::log();
    EXPECT_GE(vesk_mmio_read32(VESK_SCB_MMFAR), 0x100000u);

    VeskSimStackUse use[16] = {};
    const size_t lines = vesk_sim_stack_usage(use, 16);
    bool found = false;
    for(size_t i = 0; i < lines; ++i) {
        if(std::string(use[i].name) != "Overflow") continue;
        found = true;
        EXPECT_EQ(use[i].declared_bytes, 1024u);
        EXPECT_GT(use[i].peak_bytes, use[i].limit_bytes);
    }
    EXPECT_TRUE(found);
}

// Runs `misuse` in a thread of a fresh image; under the sanitizer the process ends with its
// report. (pvPortMalloc and vPortFree are the image's heap as the test reaches it.)
void misuse_heap(void (*misuse)()) {
    static void (*chosen)() = nullptr;
    chosen = misuse;
    Body body = [] {
        chosen();
        return int32_t{0};
    };
    ImageWorld world([&] { boot_thread("Misuse", &body); });
    world.run_ms(100);
}

TEST(HeapPoisoning, OneByteOverrunIsReported) {
#ifndef SAFETY_ASAN
    GTEST_SKIP() << "the sanitizer build watches the image heap";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(misuse_heap([] {
                     auto* block = static_cast<volatile char*>(pvPortMalloc(13));
                     block[13] = 1;
                 }),
                 "use-after-poison");
}

TEST(HeapPoisoning, UseAfterFreeIsReported) {
#ifndef SAFETY_ASAN
    GTEST_SKIP() << "the sanitizer build watches the image heap";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(misuse_heap([] {
                     auto* block = static_cast<volatile char*>(pvPortMalloc(64));
                     vPortFree(const_cast<char*>(block));
                     (void)block[8];
                 }),
                 "use-after-poison");
}

TEST(HeapPoisoning, BlocksInUseStayUsableEdgeToEdge) {
    int32_t sum = -1;
    Body body = [&] {
        auto* a = static_cast<char*>(pvPortMalloc(13));
        auto* b = static_cast<char*>(memmgr_realloc(pvPortMalloc(5), 40));
        for(int i = 0; i < 13; ++i) a[i] = static_cast<char>(i);
        for(int i = 0; i < 40; ++i) b[i] = static_cast<char>(i);
        sum = a[12] + b[39];
        vPortFree(a);
        vPortFree(b);
        return int32_t{0};
    };
    ImageWorld world([&] { boot_thread("Edges", &body); });
    world.run_ms(100);
    EXPECT_EQ(sum, 12 + 39);
}

// A task counts up a plain variable while a periodic interrupt adds to it as well. Without
// random preemption the interrupt can only come at register accesses and never splits the
// task's read from its write; with it, some seed makes an update vanish.
struct Race {
    volatile uint32_t counter = 0;
    uint32_t interrupts = 0;
};
Race race;
constexpr uint32_t kRaceIrq = 7;
constexpr uint32_t kRounds = 20000;

void race_tick(void*) {
    vesk_sim_irq_raise(kRaceIrq);
    vesk_sim_schedule_cycles(500, race_tick, nullptr);
}

bool race_lost_an_update(uint64_t seed) {
    race = Race{};
    vesk_sim_stress_set_seed(seed);
    vesk_sim_world_create();
    vesk_sim_cpu_set_handler(
        VESK_EXCEPTION_FIRST_IRQ + kRaceIrq,
        [](void*) {
            race.counter = race.counter + 1000;
            ++race.interrupts;
        },
        nullptr);
    vesk_sim_boot(
        [](void*) {
            NVIC_SetPriority(kRaceIrq, 6);
            NVIC_EnableIRQ(kRaceIrq);
            vesk_sim_schedule_cycles(500, race_tick, nullptr);
            race_count_up(&race.counter, kRounds);
            NVIC_DisableIRQ(kRaceIrq);
        },
        nullptr);
    EXPECT_EQ(vesk_sim_run(vesk_sim_ns_to_cycles(100000000), false, nullptr, nullptr), VeskSimStopHalted);
    vesk_sim_stress_set_seed(0);
    return race.counter != kRounds + 1000 * race.interrupts;
}

TEST(StressMode, ExposesARaceOnPlainMemory) {
#ifndef VESK_STRESS_BUILD
    GTEST_SKIP() << "needs image code built for the stress mode";
#endif
    EXPECT_FALSE(race_lost_an_update(0)) << "without random preemption the task is never split";
    bool lost = false;
    for(uint64_t seed = 1; seed <= 4 && !lost; ++seed) lost = race_lost_an_update(seed);
    EXPECT_TRUE(lost);
    vesk_sim_world_create();
}

TEST(StressMode, ASeedReproducesItsRun) {
#ifndef VESK_STRESS_BUILD
    GTEST_SKIP() << "needs image code built for the stress mode";
#endif
    (void)race_lost_an_update(3);
    const Race first = {race.counter, race.interrupts};
    (void)race_lost_an_update(3);
    EXPECT_EQ(race.counter, first.counter);
    EXPECT_EQ(race.interrupts, first.interrupts);
    vesk_sim_world_create();
}

} // namespace
