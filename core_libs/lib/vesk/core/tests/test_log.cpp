/*
 * Checks the log path: the line format, level filtering, the handler set, raw number output and
 * interrupt output during a thread's line. Each test runs its body as thread "Logger" under
 * boot_thread, registers a handler with vesk_log_add_handler and compares what the handler
 * received and what reached the log port through ImageWorld::log.
 */
#include <gtest/gtest.h>

#include <string>

#include <vesk/core/vesk_kernel.h>
#include <vesk/core/vesk_log.h>

#include "runtime_boot.hpp"

using namespace vesk::test;

namespace {

// Gathers every byte handed to capture; it lives for the whole binary.
std::string captured;

// Appends the raw bytes; a non-null context points to an int that counts calls.
void capture(const uint8_t* data, size_t size, void* context) {
    captured.append(reinterpret_cast<const char*>(data), size);
    if(context) ++*static_cast<int*>(context);
}

// Its CPU handler slot is 16 + kTestIrq, as installed below.
constexpr uint32_t kTestIrq = 100;

void log_from_interrupt(void*) {
    vesk_log_puts("<isr>");
}

} // namespace

TEST(Log, LineFormatByteForByte) {
    captured.clear(); // one binary runs every test
    Body body = [] {
        vesk_log_add_handler(VeskLogHandler{capture, nullptr});
        // Delays to the absolute tick 1234, so the timestamp that opens the line is known; from
        // tick 0 this sleeps 1234 ticks.
        vesk_delay_tick(1234 - vesk_get_tick());
        vesk_log_print_format(VeskLogLevelInfo, "Tambrel", "Startup %s", "complete");
        vesk_delay_tick(1300 - vesk_get_tick());
        vesk_log_print_format(VeskLogLevelError, "Storage", "code %d", -3);
        return int32_t{0};
    };
    ImageWorld world([&] { boot_thread("Logger", &body); });
    world.run_ms(1400);
    const std::string expected = "1234 \033[0;32m[I][Tambrel] \033[0mStartup complete\r\n"
                                 "1300 \033[0;31m[E][Storage] \033[0mcode -3\r\n";
    EXPECT_EQ(captured, expected);
    // The port gets exactly the bytes the handler got.
    EXPECT_EQ(ImageWorld::log(), expected);
}

TEST(Log, LevelThreshold) {
    captured.clear(); // one binary runs every test
    Body body = [] {
        vesk_log_add_handler(VeskLogHandler{capture, nullptr});
        // At the default level, Info, both debug and trace lines are dropped; after switching to
        // Debug only trace stays hidden, so the single captured line is "shown" at tick 0.
        VESK_LOG_D("Test", "hidden");
        VESK_LOG_T("Test", "hidden");
        vesk_log_set_level(VeskLogLevelDebug);
        VESK_LOG_D("Test", "shown");
        VESK_LOG_T("Test", "hidden");
        vesk_log_set_level(VeskLogLevelDefault);
        VESK_LOG_D("Test", "hidden");
        EXPECT_EQ(vesk_log_get_level(), VeskLogLevelInfo);
        return int32_t{0};
    };
    ImageWorld world([&] { boot_thread("Logger", &body); });
    world.run_ms(20);
    EXPECT_EQ(captured, "0 \033[0;34m[D][Test] \033[0mshown\r\n");
}

TEST(Log, HandlersAreSetsAndNumbersAreRaw) {
    captured.clear(); // one binary runs every test
    int calls = 0;
    bool second_add = true, removed = false, removed_again = true;
    Body body = [&] {
        const VeskLogHandler handler{capture, &calls};
        vesk_log_add_handler(handler);
        // A second add of the same function and context returns false; calls == 3 shows each
        // output reached the handler once.
        second_add = vesk_log_add_handler(handler);
        // Hex comes out lower-case and unpadded, and the decimal outputs carry no separators, so
        // the three outputs run together.
        vesk_log_puthex32(0xABCD);
        vesk_log_putu32(0);
        vesk_log_putu32(4294967295u);
        removed = vesk_log_remove_handler(handler);
        // A second removal returns false; "gone" is written after the removal, so it reaches only
        // the port.
        removed_again = vesk_log_remove_handler(handler);
        vesk_log_puts("gone");
        return int32_t{0};
    };
    ImageWorld world([&] { boot_thread("Logger", &body); });
    world.run_ms(20);
    EXPECT_FALSE(second_add);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(captured, "abcd04294967295");
    EXPECT_TRUE(removed);
    EXPECT_FALSE(removed_again);
    EXPECT_EQ(ImageWorld::log(), "abcd04294967295gone");
}

// Raises the interrupt while the handler is receiving the message text, that is while the thread's
// line is still open.
void raise_when_message(const uint8_t* data, size_t size, void*) {
    if(std::string(reinterpret_cast<const char*>(data), size) == "line") vesk_sim_irq_raise(kTestIrq);
}

// Interrupt output never splits a thread's line: it is dropped while the line is open.
TEST(Log, InterruptOutputDroppedWhileAThreadIsInALine) {
    Body body = [] {
        vesk_sim_irq_set_priority(kTestIrq, 10);
        vesk_sim_irq_set_enabled(kTestIrq, true);
        vesk_log_add_handler(VeskLogHandler{raise_when_message, nullptr});
        vesk_log_print_format(VeskLogLevelInfo, "Test", "%s", "line");
        // This second raise comes after the line ended, so its output is kept.
        vesk_sim_irq_raise(kTestIrq);
        vesk_delay_tick(1);
        return int32_t{0};
    };
    ImageWorld world([&] {
        vesk_sim_cpu_set_handler(16 + kTestIrq, log_from_interrupt, nullptr);
        boot_thread("Logger", &body);
    });
    world.run_ms(20);
    // Only one "<isr>" appears, after the line end: the one raised inside the line was dropped.
    EXPECT_EQ(ImageWorld::log(), "0 \033[0;32m[I][Test] \033[0mline\r\n<isr>");
}
