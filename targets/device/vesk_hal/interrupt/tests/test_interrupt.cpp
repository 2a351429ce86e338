// Interrupt registration on the simulated board: the hardware priority each priority sets,
// the entries every id reaches, removal, the core interrupts' set-up, and misuse.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <vesk/core/vesk_common_defines.h>
#include <vesk/core/vesk_kernel.h>
#include <vesk_core_regs.h>
#include <vesk_hal_bus.h>
#include <vesk_hal_interrupt.h>
#include <vesk_mmio.h>

#include "hal_board.hpp"
#include "vesk_hal_interrupt_vectors.h"
#include "vesk_hal_syscfg_regs.h"
#include "vesk_sim_syscfg.h"

namespace {

using vesk::test::HalBoard;
using vesk::test::PrintTo;
using vesk::test::RowName;

// LPTIM1 and LPTIM2 have no model on the board: only the test raises them.
constexpr VeskHalInterruptId kQuietId = VeskHalInterruptIdLPTIM1;
// A second line no model raises. It lets a test register an id that no earlier registration in
// that test has taken.
constexpr VeskHalInterruptId kOtherQuietId = VeskHalInterruptIdLPTIM2;

// Chip interrupt number of an id, from the same table the vector rows use. For example, LPTIM1
// gives 67.
uint32_t irqn_of(VeskHalInterruptId id) {
    return static_cast<uint32_t>(vesk_hal_interrupt_irqn[id]);
}

// The simulated priority of the exception the id raises. That exception sits
// VESK_EXCEPTION_FIRST_IRQ entries past the interrupt number.
uint8_t hardware_priority_of(VeskHalInterruptId id) {
    return vesk_sim_exception_priority(VESK_EXCEPTION_FIRST_IRQ + irqn_of(id));
}

// What the handlers saw; every test starts from none.
struct Calls {
    int count = 0;
    void* context = nullptr;
};
// Global so that record, a plain function pointer with no captures, can reach it; each fixture's
// SetUp clears it.
Calls calls;

class Interrupts : public testing::Test {
protected:
    void SetUp() override { calls = {}; }
};

void record(void* context) {
    calls.count++;
    calls.context = context;
}

struct PriorityCase {
    const char* name;
    VeskHalInterruptPriority priority;
    uint8_t hardware;
};

// Expected hardware level per priority. The driver computes 10 minus the priority value, so Normal
// (value 0) gives 10, Lowest (-3) gives 13, Highest (3) gives 7 and KamiSama (6) gives 4. A lower
// number is the more urgent level.
const PriorityCase kPriorities[] = {
    {"Lowest", VeskHalInterruptPriorityLowest, 13},  {"Lower", VeskHalInterruptPriorityLower, 12},
    {"Low", VeskHalInterruptPriorityLow, 11},        {"Normal", VeskHalInterruptPriorityNormal, 10},
    {"High", VeskHalInterruptPriorityHigh, 9},       {"Higher", VeskHalInterruptPriorityHigher, 8},
    {"Highest", VeskHalInterruptPriorityHighest, 7}, {"KamiSama", VeskHalInterruptPriorityKamiSama, 4},
};

class InterruptPriority : public testing::TestWithParam<PriorityCase> {
protected:
    void SetUp() override { calls = {}; }
};

// Registration must enable the line, set the level from the table, and pass the given context to
// the handler when the line fires.
TEST_P(InterruptPriority, SetsItsHardwarePriorityAndCallsTheHandlerWithItsContext) {
    HalBoard board;
    int marker = 0;
    ASSERT_TRUE(board.run([&] {
        vesk_hal_interrupt_set_isr_ex(kQuietId, GetParam().priority, record, &marker);
        EXPECT_TRUE(vesk_sim_irq_is_enabled(irqn_of(kQuietId)));
        EXPECT_EQ(hardware_priority_of(kQuietId), GetParam().hardware);
        vesk_sim_irq_raise(irqn_of(kQuietId));
        // The delay gives the simulated board time to deliver the raised interrupt while the task
        // waits.
        vesk_delay_ms(1);
    }));
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.context, &marker);
}

INSTANTIATE_TEST_SUITE_P(Table, InterruptPriority, testing::ValuesIn(kPriorities), RowName());

// The first registration is made from the board's constructor, where vesk_kernel_is_running is
// expected to be false, so it gets KamiSama's 4. The one inside run gets Normal's 10.
TEST_F(Interrupts, DefaultPriorityIsKamiSamaBeforeTheKernelAndNormalOnceItRuns) {
    HalBoard board([] { vesk_hal_interrupt_set_isr(kQuietId, record, nullptr); });
    ASSERT_TRUE(board.run([] {
        EXPECT_EQ(hardware_priority_of(kQuietId), 4);
        vesk_hal_interrupt_set_isr(kOtherQuietId, record, nullptr);
        EXPECT_EQ(hardware_priority_of(kOtherQuietId), 10);
    }));
}

TEST_F(Interrupts, RemovalDisablesAndDropsAPendingInterruptThenTheIdTakesANewHandler) {
    HalBoard board;
    int second = 0;
    ASSERT_TRUE(board.run([&] {
        vesk_hal_interrupt_set_isr_ex(kQuietId, VeskHalInterruptPriorityNormal, record, nullptr);
        {
            // Masked, the raised interrupt stays pending until the removal clears it.
            vesk::CriticalSection masked;
            vesk_sim_irq_raise(irqn_of(kQuietId));
            EXPECT_TRUE(vesk_sim_irq_is_pending(irqn_of(kQuietId)));
            // A null handler disables the line and clears its pending bit before the slot is
            // emptied.
            vesk_hal_interrupt_set_isr_ex(kQuietId, VeskHalInterruptPriorityNormal, nullptr, nullptr);
            EXPECT_FALSE(vesk_sim_irq_is_pending(irqn_of(kQuietId)));
            EXPECT_FALSE(vesk_sim_irq_is_enabled(irqn_of(kQuietId)));
        }
        vesk_delay_ms(1);
        // No call after the mask lifts, because the pending bit was already gone.
        EXPECT_EQ(calls.count, 0);

        // The slot is empty again, so the one-handler check lets a new handler in. The second
        // context shows that the new pair, not the old one, is used.
        vesk_hal_interrupt_set_isr_ex(kQuietId, VeskHalInterruptPriorityHigh, record, &second);
        vesk_sim_irq_raise(irqn_of(kQuietId));
        vesk_delay_ms(1);
    }));
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.context, &second);
}

// The vector table's rows: each id sits on the chip interrupt of its name and its entry
// reaches the handler registered for that id.
TEST_F(Interrupts, EveryIdIsTheChipInterruptOfItsNameAndItsEntryReachesItsHandler) {
    constexpr const char* kNames[VeskHalInterruptIdMax] = {
        "SDMMC1",
        "GPDMA1_Channel0",
        "GPDMA1_Channel1",
        "GPDMA1_Channel2",
        "GPDMA1_Channel3",
        "GPDMA1_Channel4",
        "GPDMA1_Channel5",
        "GPDMA1_Channel6",
        "GPDMA1_Channel7",
        "GPDMA1_Channel8",
        "GPDMA1_Channel9",
        "GPDMA1_Channel10",
        "GPDMA1_Channel11",
        "GPDMA1_Channel12",
        "GPDMA1_Channel13",
        "GPDMA1_Channel14",
        "GPDMA1_Channel15",
        "LPDMA1_Channel0",
        "LPDMA1_Channel1",
        "LPDMA1_Channel2",
        "LPDMA1_Channel3",
        "DMA2D",
        "GPU2D",
        "GPU2D_ER",
        "USART1",
        "USART2",
        "USART3",
        "USART6",
        "UART4",
        "UART5",
        "RCC",
        "LPUART1",
        "LPTIM1",
        "LPTIM2",
        "LPTIM3",
        "LPTIM4",
        "UCPD1",
        "OTG_HS",
    };
    for(uint32_t id = 0; id < VeskHalInterruptIdMax; id++) {
        // Names are looked up by exception number, so the interrupt number is shifted by
        // VESK_EXCEPTION_FIRST_IRQ.
        EXPECT_STREQ(vesk_hal_interrupt_get_name(VESK_EXCEPTION_FIRST_IRQ + irqn_of(VeskHalInterruptId(id))),
                     kNames[id])
            << "id " << id;
        // Each vector row must carry the same interrupt number as the id table.
        EXPECT_EQ(vesk_hal_interrupt_vectors[id].irqn, vesk_hal_interrupt_irqn[id]);
    }

    HalBoard board;
    // Static so the capture-free lambda can reach them as a function pointer. The context's
    // distance from contexts gives back the id that fired.
    static int contexts[VeskHalInterruptIdMax];
    static int reached[VeskHalInterruptIdMax];
    ASSERT_TRUE(board.run([] {
        // Models of the board raise some of these lines themselves; here only the entries count.
        vesk::CriticalSection masked;
        for(uint32_t id = 0; id < VeskHalInterruptIdMax; id++) {
            // GPU2D and GPU2D_ER have no entry of their own and are left unregistered.
            if(!vesk_hal_interrupt_has_entry(VeskHalInterruptId(id))) continue;
            vesk_hal_interrupt_set_isr_ex(
                VeskHalInterruptId(id), VeskHalInterruptPriorityNormal,
                [](void* context) { reached[static_cast<int*>(context) - contexts]++; }, &contexts[id]);
            vesk_sim_irq_raise(irqn_of(VeskHalInterruptId(id)));
        }
    }));
    // Advances the simulation after the body, so the interrupts still pending when the mask lifted
    // get taken.
    board.world.run_for(1);
    for(uint32_t id = 0; id < VeskHalInterruptIdMax; id++) {
        // Each id with an entry is reached exactly once, and the two ids without one are never
        // reached.
        EXPECT_EQ(reached[id], vesk_hal_interrupt_has_entry(VeskHalInterruptId(id)) ? 1 : 0) << "id " << id;
    }
}

TEST_F(Interrupts, InitSetsUpTheCoreInterruptsAndLogsInitOk) {
    HalBoard board;
    ASSERT_TRUE(board.run([] {
        // The configuration controller's clock, as the clock set-up leaves it.
        vesk_hal_bus_enable(VeskHalBusSYSCFG);
        vesk_hal_interrupt_init();
        // All six floating-point exception sources must end up masked off.
        EXPECT_EQ(vesk_sim_syscfg_register(VESK_SYSCFG_FPUIMR) & VESK_SYSCFG_FPUIMR_ALL, 0u);
        EXPECT_TRUE(vesk_sim_irq_is_enabled(4)); // TAMP
        EXPECT_EQ(vesk_sim_exception_priority(VESK_EXCEPTION_FIRST_IRQ + 4), 0);
        // PendSV gets 15, the lowest level, and the FPU line gets the same.
        EXPECT_EQ(vesk_sim_exception_priority(VESK_EXCEPTION_PENDSV), 15);
        EXPECT_TRUE(vesk_sim_irq_is_enabled(95)); // FPU
        EXPECT_EQ(vesk_sim_exception_priority(VESK_EXCEPTION_FIRST_IRQ + 95), 15);
        // Bits 16 to 18 are the memory, bus and usage fault enables that init sets.
        EXPECT_EQ(vesk_mmio_read32(VESK_SCB_SHCSR) & (7u << 16), 7u << 16);
    }));
    EXPECT_NE(board.log().find(vesk::test::info_line("VeskHalInterrupt", "Init OK")), std::string::npos);
}

// Priorities 4 and 5 fall between Highest (3) and KamiSama (6), and 7 lies beyond KamiSama, so
// is_priority rejects all three.
const vesk::test::CrashCase kMisuse[] = {
    {"SecondHandlerOnAnId", "vesk_check failed",
     [] {
         vesk_hal_interrupt_set_isr(kQuietId, record, nullptr);
         vesk_hal_interrupt_set_isr(kQuietId, record, nullptr);
     }},
    {"PriorityFour", "vesk_check failed",
     [] { vesk_hal_interrupt_set_isr_ex(kQuietId, static_cast<VeskHalInterruptPriority>(4), record, nullptr); }},
    {"PriorityFive", "vesk_check failed",
     [] { vesk_hal_interrupt_set_isr_ex(kQuietId, static_cast<VeskHalInterruptPriority>(5), record, nullptr); }},
    {"PriorityBeyondKamiSama", "vesk_check failed",
     [] { vesk_hal_interrupt_set_isr_ex(kQuietId, static_cast<VeskHalInterruptPriority>(7), record, nullptr); }},
    {"IdOutOfRange", "vesk_check failed", [] { vesk_hal_interrupt_set_isr(VeskHalInterruptIdMax, record, nullptr); }},
    {"EnabledWithoutHandler", "vesk_check failed",
     [] {
         // Enables the line directly, without going through registration, so dispatch finds an
         // empty slot. The expected output carries the interrupt's name prefix.
         NVIC_EnableIRQ(vesk_hal_interrupt_irqn[VeskHalInterruptIdSdMmc1]);
         vesk_sim_irq_raise(irqn_of(VeskHalInterruptIdSdMmc1));
         vesk_delay_ms(1);
     },
     "[ISR SDMMC1] "},
};

class InterruptMisuse : public testing::TestWithParam<vesk::test::CrashCase> {};

// Each row runs its body and expects a crash whose output holds the row's message.
TEST_P(InterruptMisuse, CrashesWithAFailedCheck) {
    vesk::test::expect_crash(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, InterruptMisuse, testing::ValuesIn(kMisuse), RowName());

} // namespace
