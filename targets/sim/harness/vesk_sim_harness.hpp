// Test fixture over the simulated board: a fresh world per test, driven on virtual time.
// Link with an image that contains the kernel (and the simulator's image support).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "FreeRTOS.h"
#include "task.h"
#include "vesk_sim.h"
#include "vesk_sim_run.h"

namespace vesk::sim {

class World {
public:
    // Device interrupt the harness uses to run code "inside an interrupt" and to hand
    // requests to its agent task; beyond the chip's own interrupts.
    static constexpr uint32_t kHarnessIrq = VESK_SIM_IRQ_COUNT - 1;

    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Before start: the tick count the kernel starts from.
    void set_initial_tick(TickType_t tick) { initial_tick_ = tick; }
    // Boots the image: setup runs first (on the CPU, before the scheduler), then the
    // scheduler starts with every task spawned so far.
    void start(std::function<void()> setup = {});
    // Boots with a custom reset entry instead (for images with their own start-up).
    void boot(std::function<void()> entry);

    // A task running body at priority; before start it is created with the others,
    // afterwards by the harness's agent task at the next preemption point.
    TaskHandle_t spawn(UBaseType_t priority, std::function<void()> body, const char* name = "test");
    // Spawns and runs until body has returned (or max_ms of virtual time).
    bool run_in_task(UBaseType_t priority, std::function<void()> body, uint32_t max_ms = 60000);
    // Runs fn as the handler of an interrupt at the given priority (0..15): by default the
    // harness's own line; irqn names a device interrupt (>= 0) or a core exception (< 0, e.g.
    // -1 SysTick), whose usual handler is left out for this one activation.
    bool run_in_interrupt(std::function<void()> fn, uint8_t priority = 6, uint32_t max_ms = 1000,
                          int32_t irqn = static_cast<int32_t>(kHarnessIrq));

    VeskSimStop run_for(uint32_t ms);
    VeskSimStop run_for_ns(uint64_t ns);
    VeskSimStop run_until_idle(uint32_t max_ms = 600000);
    VeskSimStop run_until(const std::function<bool()>& condition, uint32_t max_ms = 600000);
    void raise_irq(uint32_t irqn) { vesk_sim_irq_raise(irqn); }

    uint64_t now_ns() const { return vesk_sim_now_ns(); }
    double now_ms() const { return static_cast<double>(vesk_sim_now_ns()) / 1e6; }
    std::string log() const;
    void clear_log() { vesk_sim_log_clear(); }
    bool halted() const { return vesk_sim_cpu_halted(); }
    uint32_t resets() const { return vesk_sim_reset_count(); }
    VeskSimStop last_stop() const { return last_stop_; }

private:
    struct TaskSlot;
    static void agent_body(void* self);
    static void task_body(void* slot);
    static void harness_irq(void* self);
    static void stand_in(void* self);
    void create(TaskSlot& slot);
    VeskSimStop run(uint64_t deadline, bool stop_on_idle, const std::function<bool()>* condition);

    TickType_t initial_tick_ = 0;
    bool started_ = false;
    std::function<void()> setup_;
    std::function<void()> entry_;
    std::deque<std::unique_ptr<TaskSlot>> tasks_;
    std::deque<TaskSlot*> to_create_;
    TaskHandle_t agent_ = nullptr;
    std::unique_ptr<TaskSlot> agent_slot_;
    std::function<void()> irq_fn_;
    uint32_t stand_in_exception_ = 0;
    VeskSimStop last_stop_ = VeskSimStopDeadline;
};

} // namespace vesk::sim
