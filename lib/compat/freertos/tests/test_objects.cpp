// Queues, semaphores, mutexes, notifications and stream buffers: blocking, timeouts,
// interrupt forms and priority inheritance.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel_test_support.hpp"
#include "queue.h"
#include "semphr.h"
#include "stream_buffer.h"

namespace {

using kernel_test::Events;
using vesk::sim::World;

// One way of waiting on a kernel object that nothing ever satisfies. wait takes the timeout in
// ticks, and each case must return pdFALSE once that timeout runs out.
struct TimeoutCase {
    const char* name;
    BaseType_t (*wait)(TickType_t ticks);
};

StaticQueue_t full_queue_storage;
uint8_t full_queue_items[4];
// Returns a one-slot queue of 4-byte items that is filled with the value 1 on the first call.
// Nothing ever receives from it, so every later send finds it full and must wait out its timeout.
// The handle is built once per process and the same one is returned on each call.
QueueHandle_t full_queue() {
    static QueueHandle_t q = [] {
        QueueHandle_t h = xQueueCreateStatic(1, 4, full_queue_items, &full_queue_storage);
        uint32_t v = 1;
        xQueueSend(h, &v, 0);
        return h;
    }();
    return q;
}
// Storage for the queue that the QueueReceive case never fills, and control blocks for the binary
// semaphore of the SemaphoreTake case. The plain mutexes of the mutex tests are each created in
// the same mutex_storage.
StaticQueue_t empty_queue_storage;
uint8_t empty_queue_items[4];
StaticSemaphore_t sem_storage, mutex_storage;

// gtest calls this to print a parameter in failure messages, so a failing case shows its name
// rather than the raw bytes of the struct.
void PrintTo(const TimeoutCase& c, std::ostream* os) {
    *os << c.name;
}

class Timeouts : public ::testing::TestWithParam<TimeoutCase> {};

// Each case must block for exactly the given number of ticks and then fail. With a zero timeout it
// must fail without the tick count moving.
TEST_P(Timeouts, ReturnAfterExactlyTheGivenTicks) {
    World world;
    world.run_in_task(5, [&] {
        // The three lengths cover a single tick and longer waits. The measured difference must
        // match each one exactly, with no extra tick in either direction.
        for(TickType_t ticks : {1u, 7u, 25u}) {
            TickType_t start = xTaskGetTickCount();
            EXPECT_EQ(GetParam().wait(ticks), pdFALSE);
            EXPECT_EQ(xTaskGetTickCount() - start, ticks);
        }
        TickType_t start = xTaskGetTickCount();
        EXPECT_EQ(GetParam().wait(0), pdFALSE);
        EXPECT_EQ(xTaskGetTickCount(), start);
    });
}

// Four cases, each named after its parameter by the last lambda, which gives test names such as
// Kernel/Timeouts.ReturnAfterExactlyTheGivenTicks/QueueReceive.
INSTANTIATE_TEST_SUITE_P(
    Kernel, Timeouts,
    ::testing::Values(TimeoutCase{"QueueReceive",
                                  [](TickType_t t) {
                                      // Created on the first call and never written to, so every
                                      // receive finds it empty.
                                      static QueueHandle_t q =
                                          xQueueCreateStatic(1, 4, empty_queue_items, &empty_queue_storage);
                                      uint32_t v;
                                      return xQueueReceive(q, &v, t);
                                  }},
                      TimeoutCase{"QueueSend",
                                  [](TickType_t t) {
                                      uint32_t v = 2;
                                      return xQueueSend(full_queue(), &v, t);
                                  }},
                      TimeoutCase{"SemaphoreTake",
                                  [](TickType_t t) {
                                      // A binary semaphore starts empty, and nothing gives this
                                      // one, so every take times out.
                                      static SemaphoreHandle_t s = xSemaphoreCreateBinaryStatic(&sem_storage);
                                      return xSemaphoreTake(s, t);
                                  }},
                      TimeoutCase{"NotifyWait",
                                  [](TickType_t t) { return xTaskNotifyWaitIndexed(2, 0, 0, nullptr, t); }}),
    [](const ::testing::TestParamInfo<TimeoutCase>& info) { return std::string(info.param.name); });

// Traced: sending 1 and 2 and then 0 to the front gives [0, 1, 2]. A fourth send fails because the
// length is 3. Peek returns the front item without removing it, the receives return 0, 1 and 2 in
// that order, and the queue is then empty.
TEST(Queues, FifoOrderFrontSendsAndOverwrite) {
    World world;
    world.run_in_task(5, [&] {
        static StaticQueue_t storage;
        static uint8_t items[3 * sizeof(uint32_t)];
        QueueHandle_t q = xQueueCreateStatic(3, sizeof(uint32_t), items, &storage);
        uint32_t v = 1;
        EXPECT_EQ(xQueueSend(q, &v, 0), pdPASS);
        v = 2;
        EXPECT_EQ(xQueueSend(q, &v, 0), pdPASS);
        v = 0;
        EXPECT_EQ(xQueueSendToFront(q, &v, 0), pdPASS);
        v = 9;
        EXPECT_EQ(xQueueSend(q, &v, 0), errQUEUE_FULL);
        EXPECT_EQ(uxQueueMessagesWaiting(q), 3u);
        EXPECT_EQ(uxQueueSpacesAvailable(q), 0u);
        uint32_t out = 99;
        EXPECT_EQ(xQueuePeek(q, &out, 0), pdPASS);
        EXPECT_EQ(out, 0u);
        for(uint32_t want : {0u, 1u, 2u}) {
            EXPECT_EQ(xQueueReceive(q, &out, 0), pdPASS);
            EXPECT_EQ(out, want);
        }
        EXPECT_EQ(xQueueReceive(q, &out, 0), errQUEUE_EMPTY);

        // A one-item mailbox: each overwrite replaces the stored item instead of failing. After
        // writing 1, 2 and 3 only 3 remains.
        static StaticQueue_t mailbox_storage;
        static uint8_t mailbox_item[sizeof(uint32_t)];
        QueueHandle_t mailbox = xQueueCreateStatic(1, sizeof(uint32_t), mailbox_item, &mailbox_storage);
        for(uint32_t i = 1; i <= 3; ++i) xQueueOverwrite(mailbox, &i);
        EXPECT_EQ(uxQueueMessagesWaiting(mailbox), 1u);
        EXPECT_EQ(xQueueReceive(mailbox, &out, 0), pdPASS);
        EXPECT_EQ(out, 3u);
    });
}

// The sender (priority 6) fills the single slot at tick 0 and then blocks on its next send. Each
// receive by the priority 5 task at ticks 10 and 20 frees the slot. The blocked sender is more
// urgent, so it takes over at once and logs the same tick. The receive at tick 30 only drains the
// last value.
TEST(Queues, BlockedSenderGetsRoomAsSoonAsAReceiverTakes) {
    World world;
    Events ev;
    static StaticQueue_t storage;
    static uint8_t items[sizeof(uint32_t)];
    static QueueHandle_t q = xQueueCreateStatic(1, sizeof(uint32_t), items, &storage);
    world.spawn(6, [&] {
        for(uint32_t i = 0; i < 3; ++i) {
            xQueueSend(q, &i, portMAX_DELAY);
            ev.add("sent " + std::to_string(i) + " at " + std::to_string(xTaskGetTickCount()));
        }
    });
    world.spawn(5, [&] {
        for(int i = 0; i < 3; ++i) {
            vTaskDelay(10);
            uint32_t v;
            xQueueReceive(q, &v, 0);
        }
    });
    // run_for counts simulated milliseconds, and the expected ticks show one tick per millisecond.
    world.start();
    world.run_for(50);
    EXPECT_EQ(ev.items, (std::vector<std::string>{"sent 0 at 0", "sent 1 at 10", "sent 2 at 20"}));
}

// An interrupt that wakes a task switches to it on exit only when it is more urgent than
// the interrupted task.
TEST(Interrupts, WakeUpSwitchesOnExitOnlyToAMoreUrgentTask) {
    World world;
    Events ev;
    static StaticQueue_t storage;
    static uint8_t items[2 * sizeof(uint32_t)];
    // A two-slot queue that the urgent task waits on.
    static QueueHandle_t q = xQueueCreateStatic(2, sizeof(uint32_t), items, &storage);
    static StaticSemaphore_t low_sem_storage;
    static SemaphoreHandle_t low_sem = xSemaphoreCreateBinaryStatic(&low_sem_storage);
    // Priority 8 is above the busy task, so the queue send in the second interrupt must preempt it
    // on exit.
    world.spawn(8, [&] {
        uint32_t v;
        xQueueReceive(q, &v, portMAX_DELAY);
        ev.add("urgent task woke");
    });
    // Priority 2 is below the busy task, so the semaphore given in the first interrupt makes this
    // task ready without a switch.
    world.spawn(2, [&] {
        xSemaphoreTake(low_sem, portMAX_DELAY);
        ev.add("lazy task woke");
    });
    bool stop = false;
    // Holds the CPU at priority 5 until the test body sets stop, so the only way for another task
    // to run is preemption.
    world.spawn(5, [&] {
        while(!stop) (void)vesk_mmio_read32(VESK_DWT_CYCCNT);
        ev.add("busy task done");
    });
    world.start();
    world.run_for(2);
    // The lazy task woken here is less urgent than the busy task, so woken stays pdFALSE and the
    // yield does nothing. The lazy task stays ready but does not run.
    world.run_in_interrupt([&] {
        BaseType_t woken = pdFALSE;
        xSemaphoreGiveFromISR(low_sem, &woken);
        EXPECT_EQ(woken, pdFALSE);
        portYIELD_FROM_ISR(woken);
        ev.add("isr 1 done");
    });
    world.run_for(2);
    // The urgent task is more urgent than the busy task, so woken becomes pdTRUE. The yield takes
    // effect only when the interrupt exits, which is why "isr 2 done" is logged before "urgent
    // task woke".
    world.run_in_interrupt([&] {
        BaseType_t woken = pdFALSE;
        uint32_t v = 1;
        xQueueSendFromISR(q, &v, &woken);
        EXPECT_EQ(woken, pdTRUE);
        portYIELD_FROM_ISR(woken);
        ev.add("isr 2 done");
    });
    world.run_for(2);
    // Once the busy loop ends, the lazy task that has been ready since the first interrupt finally
    // runs. This gives the last two entries.
    stop = true;
    world.run_for(2);
    EXPECT_EQ(ev.items, (std::vector<std::string>{"isr 1 done", "isr 2 done", "urgent task woke", "busy task done",
                                                  "lazy task woke"}));
}

// Every FromISR call returns at once with a status. The woken flag may be nullptr, which these
// calls accept.
TEST(Interrupts, IsrFormsNeverBlockAndReportFullOrEmpty) {
    World world;
    static StaticQueue_t storage;
    static uint8_t items[sizeof(uint32_t)];
    static QueueHandle_t q = xQueueCreateStatic(1, sizeof(uint32_t), items, &storage);
    static StaticSemaphore_t counting_storage;
    // A counting semaphore with a maximum of 2 and an initial count of 1. Giving it raises the
    // count to 2, and a second give is refused with the queue-full code.
    static SemaphoreHandle_t counting = xSemaphoreCreateCountingStatic(2, 1, &counting_storage);
    // The scheduler has to be running, and one tick has to pass, before the interrupt is injected.
    world.start();
    world.run_for(1);
    world.run_in_interrupt([&] {
        uint32_t v = 5, out = 0;
        EXPECT_EQ(xQueueSendFromISR(q, &v, nullptr), pdPASS);
        EXPECT_EQ(xQueueSendFromISR(q, &v, nullptr), errQUEUE_FULL);
        EXPECT_EQ(xQueueIsQueueFullFromISR(q), pdTRUE);
        EXPECT_EQ(xQueueReceiveFromISR(q, &out, nullptr), pdPASS);
        EXPECT_EQ(out, 5u);
        // The second receive on the emptied one-slot queue fails instead of blocking.
        EXPECT_EQ(xQueueReceiveFromISR(q, &out, nullptr), pdFAIL);
        EXPECT_EQ(uxSemaphoreGetCountFromISR(counting), 1u);
        EXPECT_EQ(xSemaphoreGiveFromISR(counting, nullptr), pdPASS);
        EXPECT_EQ(xSemaphoreGiveFromISR(counting, nullptr), errQUEUE_FULL);
        EXPECT_EQ(xSemaphoreTakeFromISR(counting, nullptr), pdPASS);
        EXPECT_EQ(uxSemaphoreGetCountFromISR(counting), 1u);
        EXPECT_NE(xPortIsInsideInterrupt(), pdFALSE);
    });
}

// The kernel's critical section raises BASEPRI to 5: interrupts at 5..15 wait until the
// outermost exit, the more urgent ones (0..4) still run; the interrupt form nests the same way.
TEST(Interrupts, CriticalSectionsMaskFromTheKernelLevel) {
    World world;
    Events ev;
    // The handlers are captureless lambdas that become plain function pointers, so they reach the
    // event log through this static pointer instead of a capture.
    static Events* sink = &ev;
    vesk_sim_cpu_set_handler(
        VESK_EXCEPTION_FIRST_IRQ + 3, [](void*) { sink->add("irq prio 5"); }, nullptr);
    vesk_sim_cpu_set_handler(
        VESK_EXCEPTION_FIRST_IRQ + 4, [](void*) { sink->add("irq prio 4"); }, nullptr);
    world.run_in_task(5, [&] {
        // IRQ 3 sits exactly at the kernel level of 5 and is therefore masked by a critical
        // section. IRQ 4 at priority 4 is more urgent and is not masked.
        NVIC_SetPriority(3, 5);
        NVIC_SetPriority(4, 4);
        NVIC_EnableIRQ(3);
        NVIC_EnableIRQ(4);
        taskENTER_CRITICAL();
        taskENTER_CRITICAL();
        // BASEPRI holds the priority in its top four bits: 5 << 4 gives 0x50.
        EXPECT_EQ(__get_BASEPRI(), 5u << 4);
        // Both are pended inside the nested section. IRQ 4 runs at once, so it is the first entry,
        // while IRQ 3 waits.
        NVIC_SetPendingIRQ(3);
        NVIC_SetPendingIRQ(4);
        // Leaving the inner section keeps the mask. Only the outer exit lowers it, so "irq prio 5"
        // falls between "inner exit" and "outer exit".
        taskEXIT_CRITICAL();
        ev.add("inner exit");
        taskEXIT_CRITICAL();
        ev.add("outer exit");
    });
    world.run_in_interrupt(
        [&] {
            // The ISR form returns the mask it replaced, and each exit restores the value it is
            // given. Restoring inner therefore keeps the mask, and only restoring outer lets the
            // pended IRQ 3 preempt this interrupt, just before "isr outer exit".
            UBaseType_t outer = taskENTER_CRITICAL_FROM_ISR();
            UBaseType_t inner = taskENTER_CRITICAL_FROM_ISR();
            NVIC_SetPendingIRQ(3);
            taskEXIT_CRITICAL_FROM_ISR(inner);
            ev.add("isr inner exit");
            taskEXIT_CRITICAL_FROM_ISR(outer);
            EXPECT_EQ(xTaskGetTickCountFromISR(), xTaskGetTickCount());
            ev.add("isr outer exit");
        },
        10);
    EXPECT_EQ(ev.items, (std::vector<std::string>{"irq prio 4", "inner exit", "irq prio 5", "outer exit",
                                                  "isr inner exit", "irq prio 5", "isr outer exit"}));
}

// Traced: low takes the mutex at tick 0 and sleeps until tick 5. High blocks on the mutex at tick
// 1, so low inherits priority 9. Middle starts spinning at tick 2. At tick 5 low, now at 9,
// outruns middle, logs 9 and gives the mutex. High takes over at once. Middle then finishes its
// spin, and low logs its restored 3 last.
TEST(Mutexes, PriorityInheritanceRaisesAndRestores) {
    World world;
    Events ev;
    static SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&mutex_storage);
    static TaskHandle_t low = nullptr;
    // The handle is stored before the world starts, so the high task can compare it with the mutex
    // holder.
    low = world.spawn(3, [&] {
        xSemaphoreTake(mutex, portMAX_DELAY);
        ev.add("low holds");
        vTaskDelay(5); // the urgent task arrives and waits for the mutex meanwhile
        ev.add("low priority while held " + std::to_string(uxTaskPriorityGet(nullptr)));
        xSemaphoreGive(mutex);
        ev.add("low priority after give " + std::to_string(uxTaskPriorityGet(nullptr)));
    });
    world.spawn(9, [&] {
        vTaskDelay(1);
        EXPECT_EQ(xSemaphoreGetMutexHolder(mutex), low);
        ev.add("high waits");
        xSemaphoreTake(mutex, portMAX_DELAY);
        ev.add("high holds");
        EXPECT_EQ(xSemaphoreGetMutexHolder(mutex), xTaskGetCurrentTaskHandle());
        xSemaphoreGive(mutex);
    });
    // A middle task that would starve the holder without inheritance.
    world.spawn(6, [&] {
        vTaskDelay(2);
        kernel_test::spin_ticks(20);
        ev.add("middle done");
    });
    world.start();
    world.run_for(40);
    EXPECT_EQ(ev.items, (std::vector<std::string>{"low holds", "high waits", "low priority while held 9", "high holds",
                                                  "middle done", "low priority after give 3"}));
}

// High blocks with a 5-tick timeout at tick 1, which raises low to 9. Middle reads 9 at tick 2.
// When high's wait runs out at tick 6, low drops back to 3, and high reads that value. The order
// of the pushes follows from these ticks.
TEST(Mutexes, InheritanceUndoneWhenTheWaiterTimesOut) {
    World world;
    static SemaphoreHandle_t mutex = xSemaphoreCreateMutexStatic(&mutex_storage);
    TaskHandle_t low = world.spawn(3, [&] {
        xSemaphoreTake(mutex, portMAX_DELAY);
        vTaskDelay(100);
    });
    std::vector<UBaseType_t> seen;
    world.spawn(9, [&] {
        vTaskDelay(1);
        EXPECT_EQ(xSemaphoreTake(mutex, 5), pdFALSE);
        seen.push_back(uxTaskPriorityGet(low));
    });
    world.spawn(8, [&] {
        vTaskDelay(2);
        seen.push_back(uxTaskPriorityGet(low));
    });
    world.start();
    world.run_for(20);
    EXPECT_EQ(seen, (std::vector<UBaseType_t>{9, 3}));
}

TEST(Mutexes, RecursiveNestingAndGiveByOthersRefused) {
    World world;
    static StaticSemaphore_t rec_storage;
    static SemaphoreHandle_t rec = xSemaphoreCreateRecursiveMutexStatic(&rec_storage);
    static SemaphoreHandle_t plain = xSemaphoreCreateMutexStatic(&mutex_storage);
    // Both kinds are queues underneath, and the queue type tells them apart.
    EXPECT_EQ(ucQueueGetQueueType(rec), queueQUEUE_TYPE_RECURSIVE_MUTEX);
    EXPECT_EQ(ucQueueGetQueueType(plain), queueQUEUE_TYPE_MUTEX);
    // Takes the recursive mutex twice. It stays held after the first give at tick 10 and is
    // released only by the second give at tick 20.
    world.spawn(4, [&] {
        EXPECT_EQ(xSemaphoreTake(plain, 0), pdPASS);
        EXPECT_EQ(xSemaphoreTakeRecursive(rec, 0), pdPASS);
        EXPECT_EQ(xSemaphoreTakeRecursive(rec, 0), pdPASS);
        vTaskDelay(10);
        EXPECT_EQ(xSemaphoreGiveRecursive(rec), pdPASS);
        vTaskDelay(10);
        EXPECT_EQ(xSemaphoreGiveRecursive(rec), pdPASS);
        vTaskDelay(100);
    });
    std::vector<TickType_t> got;
    world.spawn(5, [&] {
        vTaskDelay(1);
        // Gives from a task that is not the holder are refused for both mutex kinds. The recursive
        // take then blocks until tick 20, when the priority 5 task takes the mutex at once.
        EXPECT_EQ(xSemaphoreGive(plain), pdFAIL); // not the holder
        EXPECT_EQ(xSemaphoreGiveRecursive(rec), pdFAIL);
        EXPECT_EQ(xSemaphoreTakeRecursive(rec, portMAX_DELAY), pdPASS);
        got.push_back(xTaskGetTickCount());
    });
    world.start();
    world.run_for(50);
    EXPECT_EQ(got, (std::vector<TickType_t>{20}));
}

TEST(Notifications, IndexedSlotsSetBitsAndClearOnExit) {
    World world;
    std::vector<uint32_t> values;
    // The waiter runs at priority 6, above the notifying task at 5, so each notification that
    // wakes it preempts the notifier at once.
    TaskHandle_t waiter = world.spawn(6, [&] {
        uint32_t v = 0;
        // Returns the value as it stood when the wait ended (0x101). The exit mask 0xFF then
        // clears the low byte, leaving 0x100.
        EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0xFF, &v, portMAX_DELAY), pdTRUE);
        values.push_back(v);
        // No notification is pending, so the zero-timeout wait fails, but it still copies the
        // current value 0x100 into v.
        EXPECT_EQ(xTaskNotifyWaitIndexed(1, 0, 0, &v, 0), pdFALSE); // slot 1 consumed
        values.push_back(v);
        // Returns the count as it was before the take, 2 after the two gives, and then decrements
        // it. The next take with pdTRUE returns the remaining 1 and zeroes it.
        EXPECT_EQ(ulTaskNotifyTakeIndexed(2, pdFALSE, portMAX_DELAY), 2u);
        EXPECT_EQ(ulTaskNotifyTakeIndexed(2, pdTRUE, 0), 1u);
    });
    world.start();
    world.run_for(1);
    world.run_in_task(5, [&] {
        uint32_t previous = 7;
        EXPECT_EQ(xTaskNotifyAndQueryIndexed(waiter, 1, 0x101, eSetBits, &previous), pdPASS);
        EXPECT_EQ(previous, 0u);
        EXPECT_EQ(xTaskNotifyIndexed(waiter, 0, 5, eSetValueWithOverwrite), pdPASS);
        // Index 0 still holds an unread value, so a set without overwrite is refused.
        EXPECT_EQ(xTaskNotifyIndexed(waiter, 0, 6, eSetValueWithoutOverwrite), pdFAIL);
        // Returns the value before the clear, which is the 5 written just above.
        EXPECT_EQ(ulTaskNotifyValueClearIndexed(waiter, 0, 0xFFFFFFFF), 5u);
        EXPECT_EQ(xTaskNotifyStateClearIndexed(waiter, 0), pdPASS);
    });
    world.run_in_interrupt([&] {
        BaseType_t woken = pdFALSE;
        // Both gives happen before the interrupt exits, so the waiter sees a count of 2. The
        // waiter is more urgent than the task that is running, so woken is set.
        vTaskNotifyGiveIndexedFromISR(waiter, 2, &woken);
        vTaskNotifyGiveIndexedFromISR(waiter, 2, &woken);
        EXPECT_EQ(woken, pdTRUE);
        portYIELD_FROM_ISR(woken);
    });
    world.run_for(5);
    EXPECT_EQ(values, (std::vector<uint32_t>{0x101, 0x100}));
    // The waiter's lambda has returned, and the harness then shows the task as deleted.
    EXPECT_EQ(eTaskGetState(waiter), eDeleted);
}

TEST(StreamBuffers, ReaderBlocksUntilTheTriggerLevel) {
    World world;
    std::vector<std::string> got;
    static StaticStreamBuffer_t storage;
    static uint8_t bytes[17];
    // A buffer of 17 bytes with a trigger level of 4. A blocked reader wakes only once 4 bytes are
    // present.
    static StreamBufferHandle_t sb = xStreamBufferCreateStatic(sizeof bytes, 4, bytes, &storage);
    world.spawn(7, [&] {
        char buf[32] = {};
        size_t n = xStreamBufferReceive(sb, buf, sizeof buf, portMAX_DELAY);
        got.push_back(std::string(buf, n) + "@" + std::to_string(xTaskGetTickCount()));
    });
    // One byte is sent per tick. The fourth byte, at tick 4, reaches the trigger level, so the
    // reader returns all four bytes at that tick.
    world.run_in_task(5, [&] {
        for(char c : std::string("abcd")) {
            vTaskDelay(1);
            EXPECT_EQ(xStreamBufferSend(sb, &c, 1, 0), 1u);
        }
    });
    world.run_for(2);
    EXPECT_EQ(got, (std::vector<std::string>{"abcd@4"}));
}

// Traced: 10 bytes are sent and 6 received, leaving "6789". The 9 new bytes start at offset 10 and
// wrap past the end of the 17-byte storage, making 13 held. The buffer holds at most 16, so only 3
// bytes are free and 3 of the 5 '!' are accepted.
TEST(StreamBuffers, HoldExactlyStorageLessOneWithPartialSendsAndReceives) {
    World world;
    world.run_in_task(5, [&] {
        static StaticStreamBuffer_t storage;
        static uint8_t bytes[17];
        StreamBufferHandle_t sb = xStreamBufferCreateStatic(sizeof bytes, 1, bytes, &storage);
        const char* text = "0123456789abcdefXYZ";
        EXPECT_EQ(xStreamBufferSend(sb, text, 10, 0), 10u);
        char out[32] = {};
        EXPECT_EQ(xStreamBufferReceive(sb, out, 6, 0), 6u);
        EXPECT_EQ(std::string(out, 6), "012345");
        // Wraps around the end of the storage.
        EXPECT_EQ(xStreamBufferSend(sb, text + 10, 9, 0), 9u);
        EXPECT_EQ(xStreamBufferSpacesAvailable(sb), 3u);
        EXPECT_EQ(xStreamBufferSend(sb, "!!!!!", 5, 0), 3u);
        EXPECT_EQ(xStreamBufferIsFull(sb), pdTRUE);
        EXPECT_EQ(xStreamBufferBytesAvailable(sb), 16u);
        EXPECT_EQ(xStreamBufferReceive(sb, out, sizeof out, 0), 16u);
        EXPECT_EQ(std::string(out, 16), "6789abcdefXYZ!!!");
        EXPECT_EQ(xStreamBufferIsEmpty(sb), pdTRUE);
        TickType_t start = xTaskGetTickCount();
        // An empty buffer and a timeout of 3 return 0 bytes after exactly 3 ticks.
        EXPECT_EQ(xStreamBufferReceive(sb, out, 1, 3), 0u);
        EXPECT_EQ(xTaskGetTickCount() - start, 3u);
    });
}

TEST(StreamBuffers, InterruptWriterWakesTheReader) {
    World world;
    std::vector<size_t> got;
    static StaticStreamBuffer_t storage;
    static uint8_t bytes[9];
    // Storage of 9 bytes with a trigger level of 2. The two bytes sent from the interrupt are
    // enough to wake the reader.
    static StreamBufferHandle_t sb = xStreamBufferCreateStatic(sizeof bytes, 2, bytes, &storage);
    world.spawn(7, [&] {
        uint8_t buf[8];
        got.push_back(xStreamBufferReceive(sb, buf, sizeof buf, portMAX_DELAY));
    });
    world.start();
    world.run_for(1);
    world.run_in_interrupt([&] {
        BaseType_t woken = pdFALSE;
        // The reader at priority 7 is blocked on this buffer, so the send marks a switch as
        // needed. The reader runs when the interrupt exits.
        EXPECT_EQ(xStreamBufferSendFromISR(sb, "ab", 2, &woken), 2u);
        EXPECT_EQ(woken, pdTRUE);
        portYIELD_FROM_ISR(woken);
    });
    world.run_for(1);
    EXPECT_EQ(got, (std::vector<size_t>{2}));
}

} // namespace
