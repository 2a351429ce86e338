// A fresh simulated board per test with the core runtime started and its log on the port;
// test bodies run in kernel tasks or inside the harness interrupt.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include <vesk/core/vesk_kernel.h>

#include "../tests/runtime_boot.hpp"
#include "vesk_sim_harness.hpp"

namespace vesk::test {

// Priority of the service threads, where the runtime's users live.
constexpr UBaseType_t kServicePriority = 16;

class RuntimeWorld : public ::testing::Test {
protected:
    void SetUp() override {
        world.set_initial_tick(initial_tick());
        world.start(start_runtime);
        // Tests begin with the runtime up and the scheduler running.
        world.run_until_idle(1000);
    }

    // Tick count the kernel starts from.
    virtual TickType_t initial_tick() const { return 0; }

    // Runs `body` in a task and expects it to finish without a crash.
    void in_task(std::function<void()> body, UBaseType_t priority = kServicePriority) {
        ASSERT_TRUE(world.run_in_task(priority, std::move(body))) << world.log();
    }

    void in_interrupt(std::function<void()> body) {
        ASSERT_TRUE(world.run_in_interrupt(std::move(body))) << world.log();
    }

    // Runs `body` in a task (named "test") and expects the runtime to crash with `message`.
    void expect_crash(std::function<void()> body, const std::string& message) {
        world.run_in_task(kServicePriority, std::move(body), 1000);
        EXPECT_TRUE(world.halted());
        EXPECT_NE(world.log().find(crash_head("[test] ", message)), std::string::npos) << world.log();
    }

    vesk::sim::World world;
};

} // namespace vesk::test
