#include <gtest/gtest.h>

#include <regex>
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

// Everything after the context and message, with the stack watermark as a pattern.
std::string report_after_message(bool in_thread) {
    std::string text = std::regex_replace(register_lines(), std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)");
    if(in_thread) text += R"(\r\n\tstack watermark: \d+)";
    return text + std::regex_replace(heap_lines() + kCrashTail, std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)");
}

void expect_report(const std::string& log, const std::string& context, const std::string& message, bool in_thread) {
    const std::string head = "\r\n\033[0;31m[CRASH]" + context + message;
    const size_t at = log.find(head);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string rest = log.substr(at + head.size());
    EXPECT_TRUE(std::regex_match(rest, std::regex(report_after_message(in_thread)))) << rest;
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
