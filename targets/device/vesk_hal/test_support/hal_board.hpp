// Test support: a simulated board with the runtime up (the log on its port, crash reports
// readable), the driver interrupts routed to their entries, and test bodies run in a task.
#pragma once

#include <functional>
#include <string>

#include "board_interrupts.hpp"
#include "runtime_boot.hpp"
#include "table_rows.hpp"
#include "vesk_sim_harness.hpp"

#include <gtest/gtest.h>

namespace vesk::test {

class HalBoard {
public:
    // `before_scheduler` runs after the runtime's start, before the scheduler.
    explicit HalBoard(std::function<void()> before_scheduler = {}) {
        route_board_interrupts();
        world.start([before_scheduler] {
            start_runtime();
            if(before_scheduler) before_scheduler();
        });
    }

    // Runs `body` in a task ("test", priority 10); false if it did not return (a crash).
    bool run(const std::function<void()>& body, uint32_t max_ms = 2000) { return world.run_in_task(10, body, max_ms); }

    // Whether the board halted with a crash report of this context ("[test] ", "[ISR ...] ")
    // and message.
    bool crashed_with(const std::string& context, const std::string& message) const {
        return world.halted() && world.log().find(crash_head(context, message)) != std::string::npos;
    }

    std::string log() const { return world.log(); }

    vesk::sim::World world;
};

// A call that must end the system, with the message and context its crash report carries.
struct CrashCase {
    const char* name;
    const char* message;
    std::function<void()> call;
    const char* context = "[test] ";
};

// Runs the case's call in the task of a fresh board; it must not return, and the board
// must halt with the case's report.
inline void expect_crash(const CrashCase& crash) {
    HalBoard board;
    EXPECT_FALSE(board.run(crash.call));
    EXPECT_TRUE(board.crashed_with(crash.context, crash.message)) << board.log();
}

// The log line of an Info message under a tag.
inline std::string info_line(const std::string& tag, const std::string& message) {
    return "[I][" + tag + "] \033[0m" + message + "\r\n";
}

} // namespace vesk::test
