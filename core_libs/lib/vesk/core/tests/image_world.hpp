// Boots the simulated board on a host function (the test's own start-up code) and runs it
// on virtual time; gives the tests the log port's bytes and the way the run stopped.
// Crash tests install their own handlers after construction (they take precedence).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "vesk_sim_harness.hpp"

namespace vesk::test {

class ImageWorld {
public:
    // `setup` runs like the reset entry: in thread mode, before the scheduler.
    explicit ImageWorld(std::function<void()> setup) { world_.boot(std::move(setup)); }

    VeskSimStop run_ms(uint32_t milliseconds) { return world_.run_for(milliseconds); }

    static std::string log() {
        size_t length = 0;
        const char* text = vesk_sim_log_text(&length);
        return std::string(text, length);
    }

private:
    vesk::sim::World world_;
};

// The crash report's fixed text around a context and message.
inline std::string crash_head(const std::string& context, const std::string& message) {
    return "\r\n\033[0;31m[CRASH]" + context + message + "\r\n\tr0 : ";
}

inline const char* const kCrashTail =
    "\r\n\nNo additional crash handler defined.\r\n\r\nSystem halted. Connect debugger for more info\r\n\033[0m\r\n";

} // namespace vesk::test
