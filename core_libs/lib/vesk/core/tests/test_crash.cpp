#include <gtest/gtest.h>

#include <string>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_kernel.h>
#include <vesk/core/vesk_log.h>
#include <vesk/core/vesk_memmgr.h>

#include "runtime_boot.hpp"

using namespace vesk::test;

namespace {

// The register block as the report must print it: the failing point's r0..r11 and lr,
// unpadded lower-case hexadecimal.
std::string register_lines() {
    VeskSimRegisters registers{};
    vesk_sim_cpu_registers(&registers);
    std::string text;
    char line[40];
    for(int i = 0; i < 12; i++) {
        snprintf(line, sizeof(line), "\r\n\tr%d : %x", i, registers.r[i]);
        text += line;
    }
    snprintf(line, sizeof(line), "\r\n\tlr : %x", registers.lr);
    return text + line;
}

std::string heap_lines() {
    return "\r\n\t     heap total: " + std::to_string(memmgr_get_total_heap()) +
           "\r\n\t      heap free: " + std::to_string(memmgr_get_free_heap()) +
           "\r\n\t heap watermark: " + std::to_string(memmgr_get_minimum_free_heap());
}

// Everything after the context and message: the failing point's registers, the stack
// watermark for threads (any number: the stack use is the compiler's), the heap figures
// and the fixed end.
void expect_report(const std::string& log, const std::string& context, const std::string& message, bool in_thread) {
    const std::string head = "\r\n\033[0;31m[CRASH]" + context + message;
    size_t at = log.find(head);
    ASSERT_NE(at, std::string::npos) << log;
    at += head.size();
    const std::string registers = register_lines();
    ASSERT_EQ(log.compare(at, registers.size(), registers), 0) << log.substr(at);
    at += registers.size();
    if(in_thread) {
        const std::string watermark = "\r\n\tstack watermark: ";
        ASSERT_EQ(log.compare(at, watermark.size(), watermark), 0) << log.substr(at);
        at += watermark.size();
        const size_t digits = log.find_first_not_of("0123456789", at);
        ASSERT_GT(digits, at);
        at = digits;
    }
    EXPECT_EQ(log.substr(at), heap_lines() + kCrashTail);
}

void crash_in_systick(void*) {
    vesk_check(false);
}

void crash_on_message(const uint8_t* data, size_t size, void*) {
    if(std::string(reinterpret_cast<const char*>(data), size) == "boom") vesk_assert(false);
}

} // namespace

TEST(Crash, CheckInAThreadNamesTheThread) {
    Body body = [] {
        vesk_check(false);
        return int32_t{0};
    };
    ImageWorld world([&] { boot_thread("Gui", &body); });
    EXPECT_EQ(world.run_ms(50), VeskSimStopHalted);
    expect_report(ImageWorld::log(), "[Gui] ", "vesk_check failed", true);
}

TEST(Crash, BeforeTheSchedulerIsMain) {
    ImageWorld world([] {
        start_runtime();
        vesk_assert(false);
    });
    EXPECT_EQ(world.run_ms(50), VeskSimStopHalted);
    expect_report(ImageWorld::log(), "[main] ", "vesk_assert failed", false);
}

TEST(Crash, InsideAnInterruptNamesTheInterrupt) {
    // Short sleeps: the idle task lets the tick run instead of skipping it.
    Body body = [] {
        while(true) vesk_delay_tick(1);
        return int32_t{0};
    };
    ImageWorld world([&] {
        vesk_sim_cpu_set_handler(15, crash_in_systick, nullptr);
        boot_thread("Sleeper", &body);
    });
    EXPECT_EQ(world.run_ms(50), VeskSimStopHalted);
    expect_report(ImageWorld::log(), "[ISR SysTick] ", "vesk_check failed", false);
}

TEST(Crash, MessageOfItsOwn) {
    Body body = [] {
        vesk_crash("Kernel is Dead");
        return int32_t{0};
    };
    ImageWorld world([&] { boot_thread("Worker", &body); });
    EXPECT_EQ(world.run_ms(50), VeskSimStopHalted);
    expect_report(ImageWorld::log(), "[Worker] ", "Kernel is Dead", true);
}

TEST(Crash, NoMessageIsFatalError) {
    ImageWorld world([] {
        start_runtime();
        vesk_crash(nullptr);
    });
    EXPECT_EQ(world.run_ms(50), VeskSimStopHalted);
    expect_report(ImageWorld::log(), "[main] ", "Fatal Error", false);
}

// A crash in the middle of a log line still reports, on a line of its own.
TEST(Crash, InsideALogLineStillReports) {
    Body body = [] {
        vesk_log_add_handler(VeskLogHandler{crash_on_message, nullptr});
        VESK_LOG_I("Test", "boom");
        return int32_t{0};
    };
    ImageWorld world([&] { boot_thread("Logger", &body); });
    EXPECT_EQ(world.run_ms(50), VeskSimStopHalted);
    const std::string log = ImageWorld::log();
    EXPECT_EQ(log.rfind("0 \033[0;32m[I][Test] \033[0m\r\n\r\n\033[0;31m[CRASH][Logger] vesk_assert failed", 0), 0u)
        << log;
    expect_report(log, "[Logger] ", "vesk_assert failed", true);
}

namespace {
void crash_on_report(const uint8_t* data, size_t size, void*) {
    if(std::string(reinterpret_cast<const char*>(data), size).find("[CRASH]") != std::string::npos) vesk_check(false);
}
} // namespace

// A crash while the report is written stops at once instead of reporting again and again.
TEST(Crash, SecondCrashWhileReportingHalts) {
    Body body = [] {
        vesk_log_add_handler(VeskLogHandler{crash_on_report, nullptr});
        vesk_assert(false);
        return int32_t{0};
    };
    ImageWorld world([&] { boot_thread("Worker", &body); });
    EXPECT_EQ(world.run_ms(50), VeskSimStopHalted);
    EXPECT_EQ(ImageWorld::log().find("CRASH"), std::string::npos);
}
