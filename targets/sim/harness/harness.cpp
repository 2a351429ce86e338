/*
 * Test fixture that drives the simulated board from host tests. A World resets the simulator and
 * installs exception handlers. It boots the image with a setup step and any queued tasks, and then
 * lets the scheduler run. Tasks spawned before start are created directly in the boot entry. Tasks
 * spawned afterwards are queued in to_create_ and handed to the top-priority agent task through
 * the harness interrupt. Code can also run inside any interrupt through irq_fn_. Each run_* call
 * advances virtual time until a deadline, idleness or a host condition.
 */
#include "vesk_sim_harness.hpp"

#include <dlfcn.h>

#include <vector>

#include "vesk_core_regs.h"

extern "C" {
void xPortPendSVHandler(void);
void xPortSysTickHandler(void);
}

namespace vesk::sim {

// Per-task record owned by tasks_; its stack (1024 words) and tcb are the static storage the
// kernel uses for the task. done turns true only after body returns.
struct World::TaskSlot {
    World* world = nullptr;
    UBaseType_t priority = 0;
    std::function<void()> body;
    std::string name;
    std::vector<StackType_t> stack = std::vector<StackType_t>(1024);
    StaticTask_t tcb{};
    TaskHandle_t handle = nullptr;
    bool done = false;
};

namespace {

// Adapters from the simulator's context-taking handler signature to the kernel port's plain
// handlers.
void handler_pendsv(void*) {
    xPortPendSVHandler();
}
void handler_systick(void*) {
    xPortSysTickHandler();
}

// Looks the symbol up across the whole process, so it is true only when the linked image defines a
// vector table.
bool has_vector_table() {
    return dlsym(RTLD_DEFAULT, "vesk_vector_table") != nullptr;
}

// The image's own vector table when it has one, else the kernel's two handlers.
void install_vectors() {
    // Both symbols are needed; with only one of them the kernel's handlers are installed instead.
    auto* table = reinterpret_cast<const VeskSimVector*>(dlsym(RTLD_DEFAULT, "vesk_vector_table"));
    auto* size = reinterpret_cast<const uint32_t*>(dlsym(RTLD_DEFAULT, "vesk_vector_table_size"));
    if(table != nullptr && size != nullptr) {
        vesk_sim_cpu_set_vectors(table, *size);
        return;
    }
    vesk_sim_cpu_set_handler(VESK_EXCEPTION_PENDSV, handler_pendsv, nullptr);
    vesk_sim_cpu_set_handler(VESK_EXCEPTION_SYSTICK, handler_systick, nullptr);
}

// The clock is divided first, so any remainder below 1000 Hz is dropped; at 160 MHz, 5 ms gives 5
// * 160000 = 800000 cycles.
uint64_t ms_to_cycles(uint64_t ms) {
    return ms * (vesk_sim_core_clock_hz() / 1000u);
}

} // namespace

World::World() {
    vesk_sim_world_create();
    install_vectors();
    // The harness line's handler gets this World as its context; harness_irq relies on it to reach
    // irq_fn_ and the agent.
    vesk_sim_cpu_set_handler(VESK_EXCEPTION_FIRST_IRQ + kHarnessIrq, harness_irq, this);
}

World::~World() {
    vesk_sim_world_create();
}

void World::task_body(void* p) {
    auto* slot = static_cast<TaskSlot*>(p);
    slot->body();
    slot->done = true;
    // A kernel task must not return from its function, so it deletes itself once body has
    // finished.
    vTaskDelete(nullptr);
}

void World::create(TaskSlot& slot) {
    // The depth is a count of stack words, and the slot itself is the task parameter that
    // task_body receives.
    slot.handle = xTaskCreateStatic(task_body, slot.name.c_str(), static_cast<uint32_t>(slot.stack.size()), &slot,
                                    slot.priority, slot.stack.data(), &slot.tcb);
}

// Creates the tasks the host asked for; it runs at the top priority so creation happens
// at once, like a call from the test's own thread would.
void World::agent_body(void* p) {
    auto* self = static_cast<World*>(p);
    for(;;) {
        (void)ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
        while(!self->to_create_.empty()) {
            TaskSlot* slot = self->to_create_.front();
            self->to_create_.pop_front();
            self->create(*slot);
        }
    }
}

void World::harness_irq(void* p) {
    auto* self = static_cast<World*>(p);
    if(self->irq_fn_) {
        // irq_fn_ is moved out and cleared before the call, so it runs once, and a new one set by
        // fn survives.
        auto fn = std::move(self->irq_fn_);
        self->irq_fn_ = nullptr;
        fn();
    }
    if(self->agent_ != nullptr && !self->to_create_.empty()) {
        BaseType_t woken = pdFALSE;
        vTaskNotifyGiveFromISR(self->agent_, &woken);
        // Switches to the agent on exit from the interrupt when it outranks the interrupted task.
        portYIELD_FROM_ISR(woken);
    }
}

void World::boot(std::function<void()> entry) {
    entry_ = std::move(entry);
    started_ = true;
    // A captureless lambda converts to the plain function pointer the simulator takes; it reaches
    // entry_ through the context.
    vesk_sim_boot([](void* p) { static_cast<World*>(p)->entry_(); }, this);
    // The harness's own interrupt line (the reset left the controller cleared).
    vesk_sim_irq_set_priority(kHarnessIrq, 6);
    vesk_sim_irq_set_enabled(kHarnessIrq, true);
}

void World::start(std::function<void()> setup) {
    setup_ = std::move(setup);
    boot([this] {
        // Setup runs before the queue is drained, so tasks it spawns are still created here
        // directly because agent_ is null.
        if(initial_tick_ != 0) vTaskSetTickCount(initial_tick_);
        if(setup_) setup_();
        while(!to_create_.empty()) {
            create(*to_create_.front());
            to_create_.pop_front();
        }
        agent_slot_ = std::make_unique<TaskSlot>();
        // The agent is created last, at configMAX_PRIORITIES - 1, so later creations preempt every
        // test task.
        agent_ = xTaskCreateStatic(agent_body, "harness", static_cast<uint32_t>(agent_slot_->stack.size()), this,
                                   configMAX_PRIORITIES - 1, agent_slot_->stack.data(), &agent_slot_->tcb);
        vTaskStartScheduler();
    });
}

TaskHandle_t World::spawn(UBaseType_t priority, std::function<void()> body, const char* name) {
    auto slot = std::make_unique<TaskSlot>();
    slot->world = this;
    slot->priority = priority;
    slot->body = std::move(body);
    slot->name = name;
    TaskSlot* raw = slot.get();
    // tasks_ owns the slot; a deque of unique_ptr keeps raw valid while more slots are added.
    tasks_.push_back(std::move(slot));
    to_create_.push_back(raw);
    if(agent_ != nullptr) {
        // The interrupt is taken at once; the agent creates the task before anything else runs.
        vesk_sim_irq_raise(kHarnessIrq);
        run_until([raw] { return raw->handle != nullptr; }, 1000);
    }
    // A statically created task's handle is the address of its storage.
    return reinterpret_cast<TaskHandle_t>(&raw->tcb);
}

bool World::run_in_task(UBaseType_t priority, std::function<void()> body, uint32_t max_ms) {
    // Shared ownership keeps the flag alive if the task only finishes after this call has returned
    // on timeout.
    auto done = std::make_shared<bool>(false);
    spawn(priority, [body = std::move(body), done] {
        body();
        *done = true;
    });
    if(!started_) start();
    run_until([done] { return *done; }, max_ms);
    return *done;
}

// Stands in for an exception's usual handler while a test runs code inside it.
void World::stand_in(void* p) {
    auto* self = static_cast<World*>(p);
    if(self->irq_fn_) {
        auto fn = std::move(self->irq_fn_);
        self->irq_fn_ = nullptr;
        fn();
    } else if(self->stand_in_exception_ == VESK_EXCEPTION_SYSTICK && !has_vector_table()) {
        xPortSysTickHandler();
    } else if(self->stand_in_exception_ == VESK_EXCEPTION_PENDSV && !has_vector_table()) {
        xPortPendSVHandler();
    } else {
        vesk_sim_cpu_run_vector(self->stand_in_exception_);
    }
}

bool World::run_in_interrupt(std::function<void()> fn, uint8_t priority, uint32_t max_ms, int32_t irqn) {
    auto done = std::make_shared<bool>(false);
    irq_fn_ = [fn = std::move(fn), done] {
        fn();
        *done = true;
    };
    const auto exception = static_cast<uint32_t>(VESK_EXCEPTION_FIRST_IRQ + irqn);
    // On the harness line harness_irq already runs irq_fn_, so the handler is not replaced.
    const bool own_line = irqn == static_cast<int32_t>(kHarnessIrq);
    if(!own_line) {
        stand_in_exception_ = exception;
        vesk_sim_cpu_set_handler(exception, stand_in, this);
    }
    const uint8_t old_priority = vesk_sim_exception_priority(exception);
    // Core exceptions (irqn < 0) have no enable bit, so they count as enabled; irqn -1 is
    // exception 16 - 1 = 15, SysTick.
    const bool was_enabled = irqn < 0 || vesk_sim_irq_is_enabled(static_cast<uint32_t>(irqn));
    vesk_sim_exception_set_priority(exception, priority);
    if(irqn >= 0) vesk_sim_irq_set_enabled(static_cast<uint32_t>(irqn), true);
    vesk_sim_exception_raise(exception);
    run_until([done] { return *done; }, max_ms);
    // The priority and the enable state are restored even when fn did not finish within max_ms.
    vesk_sim_exception_set_priority(exception, old_priority);
    if(irqn >= 0) vesk_sim_irq_set_enabled(static_cast<uint32_t>(irqn), was_enabled);
    if(!own_line) {
        // Back to the usual handler: the kernel's own for the harness-installed exceptions.
        if(!has_vector_table() && exception == VESK_EXCEPTION_SYSTICK) {
            vesk_sim_cpu_set_handler(exception, handler_systick, nullptr);
        } else if(!has_vector_table() && exception == VESK_EXCEPTION_PENDSV) {
            vesk_sim_cpu_set_handler(exception, handler_pendsv, nullptr);
        } else {
            vesk_sim_cpu_set_handler(exception, nullptr, nullptr);
        }
    }
    return *done;
}

VeskSimStop World::run(uint64_t deadline, bool stop_on_idle, const std::function<bool()>* condition) {
    if(condition == nullptr) {
        last_stop_ = vesk_sim_run(deadline, stop_on_idle, nullptr, nullptr);
    } else {
        // The C interface takes a void pointer, so the const is cast away; the caller's function
        // object outlives the call.
        last_stop_ = vesk_sim_run(
            deadline, stop_on_idle, [](void* c) { return (*static_cast<const std::function<bool()>*>(c))(); },
            const_cast<std::function<bool()>*>(condition));
    }
    return last_stop_;
}

VeskSimStop World::run_for(uint32_t ms) {
    return run(vesk_sim_now_cycles() + ms_to_cycles(ms), false, nullptr);
}

VeskSimStop World::run_for_ns(uint64_t ns) {
    return run(vesk_sim_now_cycles() + vesk_sim_ns_to_cycles(ns), false, nullptr);
}

VeskSimStop World::run_until_idle(uint32_t max_ms) {
    return run(vesk_sim_now_cycles() + ms_to_cycles(max_ms), true, nullptr);
}

VeskSimStop World::run_until(const std::function<bool()>& condition, uint32_t max_ms) {
    return run(vesk_sim_now_cycles() + ms_to_cycles(max_ms), false, &condition);
}

std::string World::log() const {
    size_t length = 0;
    const char* text = vesk_sim_log_text(&length);
    // The explicit length copies exactly the captured bytes, including any zero bytes.
    return std::string(text, length);
}

} // namespace vesk::sim
