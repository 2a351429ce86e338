/*
 * Checks in a simulated world that creating a task of higher priority than the running one
 * switches to it before xTaskCreateStatic returns, so the child's entry lands between the parent's
 * two entries.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk_sim_harness.hpp"

namespace {

using vesk::sim::World;

TEST(Scheduling, HigherPriorityRunsAtOnceOnCreate) {
  World world;
  std::vector<std::string> order;
  world.run_in_task(10, [&] {
    order.push_back("parent before");
    static StaticTask_t tcb;
    static StackType_t stack[256];
    xTaskCreateStatic([](void* p) {
      static_cast<std::vector<std::string>*>(p)->push_back("child");
      vTaskDelete(nullptr);
    }, "child", 256, &order, 11, stack, &tcb);
    order.push_back("parent after");
  });
  EXPECT_EQ(order, (std::vector<std::string>{"parent before", "child", "parent after"}));
}

}  // namespace
