// The simulated core on its own: interrupt priorities, nesting and masks, PendSV, the
// bus, scheduled actions, polling and the core timers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vesk_core_regs.h"
#include "vesk_sim.h"
#include "vesk_sim_run.h"

namespace {

// The largest deadline: run() then ends on a halt, on quiescence or on a reset, never on time.
constexpr uint64_t kForever = UINT64_MAX;

// Runs `body` on the simulated CPU in thread mode until it returns.
class Cpu : public ::testing::Test {
protected:
    // A fresh world before and after each test: vesk_sim_world_create drops fibers, contexts,
    // mappings and pending actions, so nothing leaks between tests.
    void SetUp() override { vesk_sim_world_create(); }
    void TearDown() override { vesk_sim_world_create(); }

    // Boot takes a plain function and a context, so the body is kept in a member and a captureless
    // lambda casts the context back to the fixture. A second call is a reset, and that reset drops
    // any actions still pending.
    VeskSimStop run(std::function<void()> body, uint64_t deadline = kForever) {
        body_ = std::move(body);
        vesk_sim_boot([](void* self) { static_cast<Cpu*>(self)->body_(); }, this);
        return vesk_sim_run(deadline, false, nullptr, nullptr);
    }

    // The handler lives in handlers_, so its address stays valid for the fixture's lifetime. irqn
    // must be below 8. Its exception number is VESK_EXCEPTION_FIRST_IRQ + irqn.
    void on_irq(uint32_t irqn, uint8_t priority, std::function<void()> fn) {
        handlers_[irqn] = std::move(fn);
        vesk_sim_cpu_set_handler(
            VESK_EXCEPTION_FIRST_IRQ + irqn, [](void* f) { (*static_cast<std::function<void()>*>(f))(); },
            &handlers_[irqn]);
        NVIC_SetPriority(static_cast<int32_t>(irqn), priority);
        NVIC_EnableIRQ(static_cast<int32_t>(irqn));
    }

    std::function<void()> body_;
    std::function<void()> handlers_[8];
    // Events in the order they happened, compared whole at the end of a test.
    std::vector<std::string> ev_;
};

// A status register that counts its reads; a steady one says it changes only in actions.
struct Flag {
    uint32_t value = 0;
    int reads = 0;
    bool steady = false;
};
constexpr uint32_t kFlagAddress = 0x40002000u;

// Reads only. The context is the Flag itself, so assigning a new Flag to the same variable keeps
// the mapping valid and resets the read count.
void map_flag(Flag& flag) {
    vesk_sim_bus_map(
        "flag", kFlagAddress, 4,
        [](void* c, uint32_t, unsigned) {
            auto* f = static_cast<Flag*>(c);
            ++f->reads;
            if(f->steady) vesk_sim_bus_read_steady();
            return f->value;
        },
        nullptr, &flag);
}

// A lower number is more urgent. IPSR reads 16 + irqn in a handler, so irq1 shows 17 and irq2
// shows 18.
TEST_F(Cpu, MoreUrgentInterruptsNestLessUrgentOnesWait) {
    EXPECT_EQ(run([&] {
                  on_irq(1, 10, [&] {
                      ev_.push_back("irq1 in " + std::to_string(__get_IPSR()));
                      NVIC_SetPendingIRQ(2); // more urgent: preempts at once
                      NVIC_SetPendingIRQ(3); // equally urgent: waits for irq1 to return
                      ev_.push_back("irq1 out");
                  });
                  on_irq(2, 5, [&] { ev_.push_back("irq2 in " + std::to_string(__get_IPSR())); });
                  on_irq(3, 10, [&] { ev_.push_back("irq3"); });
                  NVIC_SetPendingIRQ(1);
                  ev_.push_back("thread " + std::to_string(__get_IPSR()));
              }),
              VeskSimStopHalted); // the entry returned
    EXPECT_EQ(ev_, (std::vector<std::string>{"irq1 in 17", "irq2 in 18", "irq1 out", "irq3", "thread 0"}));
}

TEST_F(Cpu, BasepriMasksFromItsLevelAndPrimaskMasksAll) {
    run([&] {
        on_irq(1, 5, [&] { ev_.push_back("prio5"); });
        on_irq(2, 4, [&] { ev_.push_back("prio4"); });
        // Priority levels sit in the top four bits, so BASEPRI 5 << 4 holds back priority 5 and
        // less urgent ones. Priority 4 still gets through at once.
        __set_BASEPRI(5 << 4);
        NVIC_SetPendingIRQ(1);
        NVIC_SetPendingIRQ(2);
        ev_.push_back("masked");
        // Zero turns BASEPRI masking off, so the pending priority-5 interrupt runs here, before
        // "unmasked".
        __set_BASEPRI(0);
        ev_.push_back("unmasked");
        __disable_irq();
        // With PRIMASK set even priority 4 waits, until __enable_irq.
        NVIC_SetPendingIRQ(2);
        ev_.push_back("primask");
        __enable_irq();
        ev_.push_back("end");
    });
    EXPECT_EQ(ev_, (std::vector<std::string>{"prio4", "masked", "prio5", "unmasked", "primask", "prio4", "end"}));
}

TEST_F(Cpu, PendSvRunsOnlyWhenReturningToThreadMode) {
    run([&] {
        vesk_sim_cpu_set_handler(
            VESK_EXCEPTION_PENDSV, [](void* e) { static_cast<std::vector<std::string>*>(e)->push_back("pendsv"); },
            &ev_);
        // System exceptions take negative IRQ numbers (exception number minus 16). 15 makes PendSV
        // the least urgent.
        NVIC_SetPriority(VESK_EXCEPTION_PENDSV - 16, 15);
        on_irq(1, 6, [&] {
            vesk_mmio_write32(VESK_SCB_ICSR, VESK_SCB_ICSR_PENDSVSET);
            ev_.push_back("irq still running");
        });
        NVIC_SetPendingIRQ(1);
        ev_.push_back("thread");
    });
    EXPECT_EQ(ev_, (std::vector<std::string>{"irq still running", "pendsv", "thread"}));
}

// The model maps 16 bytes at 0x40001000. modify32 is a read then a write: 0xAABBCCDD with the low
// byte cleared and 0x11 set gives 0xAABBCC11. The byte read at 0x40001010 is just past the region,
// so it never reaches the model and counts as the one stray access.
TEST_F(Cpu, BusDispatchesByAddressAndCountsStrayAccesses) {
    struct Model {
        uint32_t regs[4] = {};
        std::vector<std::string> log;
    } model;
    vesk_sim_bus_map(
        "model", 0x40001000u, 16,
        [](void* c, uint32_t offset, unsigned size) -> uint32_t {
            auto* m = static_cast<Model*>(c);
            m->log.push_back("r" + std::to_string(offset) + "/" + std::to_string(size));
            return m->regs[offset / 4];
        },
        [](void* c, uint32_t offset, uint32_t value, unsigned size) {
            auto* m = static_cast<Model*>(c);
            m->log.push_back("w" + std::to_string(offset) + "/" + std::to_string(size));
            m->regs[offset / 4] = value;
        },
        &model);
    uint32_t read_back = 0;
    run([&] {
        vesk_mmio_write32(0x40001008u, 0xAABBCCDDu);
        vesk_mmio_modify32(0x40001008u, 0xFF, 0x11);
        read_back = vesk_mmio_read32(0x40001008u);
        (void)vesk_mmio_read8(0x40001010u);
    });
    EXPECT_EQ(read_back, 0xAABBCC11u);
    EXPECT_EQ(model.log, (std::vector<std::string>{"w8/4", "r8/4", "w8/4", "r8/4"}));
    EXPECT_EQ(vesk_sim_bus_unmapped_accesses(), 1u);
}

// A region mapped on top of part of another wins its addresses, whatever was accessed before;
// unmapped again, the one below shows through.
TEST_F(Cpu, ALaterRegionOnTopWinsItsAddressesAndUnmappedShowsTheOneBelow) {
    // 0x40003104 lies outside the 4-byte inner region, so the outer one answers it.
    const auto answer = [](void* c, uint32_t, unsigned) { return *static_cast<uint32_t*>(c); };
    uint32_t outer = 1, inner = 2;
    vesk_sim_bus_map("outer", 0x40003000u, 0x400, answer, nullptr, &outer);
    vesk_sim_bus_map("inner", 0x40003100u, 4, answer, nullptr, &inner);
    std::vector<uint32_t> seen;
    run([&] {
        seen.push_back(vesk_mmio_read32(0x40003000u));
        seen.push_back(vesk_mmio_read32(0x40003100u));
        seen.push_back(vesk_mmio_read32(0x40003104u));
        seen.push_back(vesk_mmio_read32(0x40003100u));
        vesk_sim_bus_unmap(0x40003100u);
        seen.push_back(vesk_mmio_read32(0x40003100u));
    });
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 1, 2, 1}));
}

TEST_F(Cpu, ActionsRunInTimeOrderAndPollingJumpsToThem) {
    Flag flag;
    map_flag(flag);
    std::vector<int> order;
    // Action callbacks are plain functions, so they reach the vector through a static.
    static std::vector<int>* sink = &order;
    uint64_t seen_at = 0;
    run(
        [&] {
            vesk_sim_schedule_ns(
                2000000, [](void*) { sink->push_back(2); }, nullptr);
            vesk_sim_schedule_ns(
                1000000,
                [](void* c) {
                    sink->push_back(1);
                    static_cast<Flag*>(c)->value = 1;
                },
                &flag);
            // Cancelling succeeds once; a second cancel of the same id fails, and the 99 never
            // appears.
            VeskSimActionId cancelled = vesk_sim_schedule_ns(
                1500000, [](void*) { sink->push_back(99); }, nullptr);
            EXPECT_TRUE(vesk_sim_cancel(cancelled));
            EXPECT_FALSE(vesk_sim_cancel(cancelled));
            while(vesk_mmio_read32(kFlagAddress) == 0) {}
            seen_at = vesk_sim_now_ns();
        },
        vesk_sim_ns_to_cycles(5000000));
    // The flag turns at 1 ms, and the poll must notice within 1 µs of it.
    EXPECT_GE(seen_at, 1000000u);
    EXPECT_LT(seen_at, 1001000u);
    EXPECT_LT(flag.reads, 64); // the poll jumped instead of spinning
    // With the CPU stopped the models still run on their own.
    EXPECT_EQ(vesk_sim_run(vesk_sim_ns_to_cycles(5000000), false, nullptr, nullptr), VeskSimStopHalted);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// A register its model calls steady changes only in actions: a poll on it jumps to the next
// action after a few reads, while a driver's back-to-back single reads and a wait that also
// watches the cycle counter (a deadline) keep the longer run of reads before a jump.
TEST_F(Cpu, PollsOnASteadyRegisterJumpAtOnce) {
    // The steady flag makes a pure poll jump to the action within a few reads, landing within 100
    // ns.
    Flag flag{.steady = true};
    map_flag(flag);
    auto set_at_1ms = [&] {
        vesk_sim_schedule_ns(
            1000000, [](void* c) { static_cast<Flag*>(c)->value = 1; }, &flag);
    };
    uint64_t seen_at = 0;
    run([&] {
        set_at_1ms();
        while(vesk_mmio_read32(kFlagAddress) == 0) {}
        seen_at = vesk_sim_now_ns();
    });
    EXPECT_GE(seen_at, 1000000u);
    EXPECT_LT(seen_at, 1000100u);
    EXPECT_LE(flag.reads, 5);

    // The reboot in run() drops the 1 ms action left pending from the first run, so each case
    // schedules its own.
    flag = Flag{.steady = true};
    uint64_t after_two = 0;
    run([&] {
        set_at_1ms();
        const uint64_t start = vesk_sim_now_ns();
        (void)vesk_mmio_read32(kFlagAddress);
        (void)vesk_mmio_read32(kFlagAddress);
        after_two = vesk_sim_now_ns() - start;
    });
    // Two back-to-back reads must not jump the 1 ms ahead.
    EXPECT_LT(after_two, 1000u);

    flag = Flag{.steady = true};
    run([&] {
        set_at_1ms();
        while(vesk_mmio_read32(kFlagAddress) == 0) (void)vesk_mmio_read32(VESK_DWT_CYCCNT);
        seen_at = vesk_sim_now_ns();
    });
    EXPECT_GE(seen_at, 1000000u);
    // The cycle-counter read in the loop keeps more than 16 reads before the jump.
    EXPECT_GT(flag.reads, 16);
}

TEST_F(Cpu, SysTickAndCycleCounterFollowVirtualTime) {
    int ticks = 0;
    uint32_t cycles_per_ms = 0;
    EXPECT_EQ(run(
                  [&] {
                      vesk_sim_cpu_set_handler(
                          VESK_EXCEPTION_SYSTICK, [](void* t) { ++*static_cast<int*>(t); }, &ticks);
                      vesk_mmio_write32(VESK_DWT_CYCCNT, 0);
                      // A reload of N - 1 gives a period of N cycles. For example, a 64 MHz clock
                      // gives LOAD 63999 and one tick per ms. CTRL 7 enables the counter, its
                      // interrupt and the processor clock.
                      vesk_mmio_write32(VESK_SYSTICK_LOAD, vesk_sim_core_clock_hz() / 1000 - 1);
                      vesk_mmio_write32(VESK_SYSTICK_VAL, 0);
                      vesk_mmio_write32(VESK_SYSTICK_CTRL, 7);
                      uint32_t start = vesk_mmio_read32(VESK_DWT_CYCCNT);
                      while(ticks < 10) __WFI();
                      // Unsigned subtraction stays right across a wrap of the 32-bit counter.
                      cycles_per_ms = (vesk_mmio_read32(VESK_DWT_CYCCNT) - start) / 10;
                  },
                  vesk_sim_ns_to_cycles(100000000)),
              VeskSimStopHalted);
    EXPECT_EQ(ticks, 10);
    EXPECT_NEAR(cycles_per_ms, vesk_sim_core_clock_hz() / 1000, 100);
}

// A busy wait on the cycle counter alone costs a few dozen reads, however long, and ends at
// most an eighth late.
TEST_F(Cpu, BusyWaitOnTheCycleCounterSpeedsUp) {
    uint32_t reads = 0, waited = 0;
    run([&] {
        const uint32_t start = vesk_mmio_read32(VESK_DWT_CYCCNT);
        // 10 ms of cycles. The loop exits on the first read at or beyond it, which the checks
        // allow to be up to an eighth late.
        const uint32_t wait = vesk_sim_core_clock_hz() / 100; // 10 ms
        uint32_t now = start;
        while(now - start < wait) {
            now = vesk_mmio_read32(VESK_DWT_CYCCNT);
            ++reads;
        }
        waited = now - start;
    });
    const uint32_t wait = vesk_sim_core_clock_hz() / 100;
    EXPECT_GE(waited, wait);
    EXPECT_LE(waited, wait + wait / 8);
    EXPECT_LT(reads, 200u);
}

TEST_F(Cpu, WaitWithInterruptsMaskedHaltsForGood) {
    EXPECT_EQ(run([&] {
                  __disable_irq();
                  ev_.push_back("halting");
                  for(;;) __WFI();
              }),
              VeskSimStopHalted);
    EXPECT_TRUE(vesk_sim_cpu_halted());
    // A halted CPU stays halted; a later run reports Halted again without running the body.
    EXPECT_EQ(vesk_sim_run(vesk_sim_now_cycles() + 1000, false, nullptr, nullptr), VeskSimStopHalted);
    EXPECT_EQ(ev_, (std::vector<std::string>{"halting"}));
}

TEST_F(Cpu, NothingLeftToHappenIsQuiescent) {
    bool woke = false;
    EXPECT_EQ(run([&] {
                  on_irq(1, 8, [&] { woke = true; });
                  // Nothing is pending and no action is scheduled, so the wait can never end and
                  // the run stops as quiescent.
                  __WFI();
              }),
              VeskSimStopQuiescent);
    // Raised from the host, the interrupt wakes the waiting CPU. The handler runs and the entry
    // returns.
    vesk_sim_irq_raise(1);
    EXPECT_EQ(vesk_sim_run(kForever, false, nullptr, nullptr), VeskSimStopHalted);
    EXPECT_TRUE(woke);
}

} // namespace
