// Port ownership through the control thread, and the log's moves between ports.

#include <gtest/gtest.h>

#include <string>

#include <vesk.h>
#include <vesk/core/vesk_kernel.h>
#include <vesk/core/vesk_log.h>

#include "image_world.hpp"
#include "serial_world.hpp"
#include "vesk_hal_bus.h"
#include "vesk_hal_cortex.h"
#include "vesk_hal_resources.h"

using vesk::test::ImageWorld;
using vesk::test::peer_text;
using vesk::test::SerialWorld;

namespace {

constexpr uint32_t kUsart6 = VeskHalSerialIdUsart6;

bool log_has(const SerialWorld& board, const std::string& text) {
    return board.world.log().find(text) != std::string::npos;
}

TEST(SerialControl, APortHasOneHolderAtATime) {
    SerialWorld board;
    ASSERT_TRUE(board.run([] {
        VeskHalSerialHandle* first = vesk_hal_serial_control_acquire(VeskHalSerialIdUsart2);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->id, VeskHalSerialIdUsart2);
        EXPECT_TRUE(first->in_use);
        EXPECT_TRUE(vesk_hal_serial_control_is_busy(VeskHalSerialIdUsart2));
        EXPECT_EQ(vesk_hal_serial_control_acquire(VeskHalSerialIdUsart2), nullptr);
        // Other ports stay free.
        EXPECT_FALSE(vesk_hal_serial_control_is_busy(VeskHalSerialIdUsart1));
        vesk_hal_serial_control_release(first);
        EXPECT_FALSE(vesk_hal_serial_control_is_busy(VeskHalSerialIdUsart2));
        EXPECT_EQ(vesk_hal_serial_control_acquire(VeskHalSerialIdUsart2), first);
    }));
}

// While USART6 is held, log lines are dropped rather than queued, and the holder's rate stands;
// after release the log takes the port back at its own 230400.
TEST(SerialControl, AcquiringTheLogPortStopsTheLogUntilRelease) {
    SerialWorld board;
    ASSERT_TRUE(board.run([] {
        VESK_LOG_I("Test", "before");
        VeskHalSerialHandle* handle = vesk_hal_serial_control_acquire(VeskHalSerialIdUsart6);
        ASSERT_NE(handle, nullptr);
        VESK_LOG_I("Test", "while held");
        // The holder uses the port at its own rate.
        vesk_hal_serial_init(handle, 921600);
        const uint8_t own[] = {'o', 'w', 'n'};
        vesk_hal_serial_tx(handle, own, sizeof(own), VeskWaitForever);
        // The wait gives the simulated port time to put the bytes on the wire before its rate is
        // read.
        vesk_delay_ms(1);
        EXPECT_NEAR(vesk_sim_usart_baud_rate(kUsart6), 921600, 9216);
        vesk_hal_serial_control_release(handle);
        VESK_LOG_I("Test", "after");
        vesk_delay_ms(5);
        // The 5 ms let the log retake the port and send "after", so the rate read here is the
        // log's own, within 1%.
        EXPECT_NEAR(vesk_sim_usart_baud_rate(kUsart6), 230400, 2304);
    }));
    EXPECT_TRUE(log_has(board, "before"));
    // "while held" is missing from the captured log as well as from the wire, so it was dropped,
    // not held back until release.
    EXPECT_FALSE(log_has(board, "while held"));
    EXPECT_TRUE(log_has(board, "after"));
    EXPECT_EQ(peer_text(kUsart6).find("while held"), std::string::npos);
    EXPECT_NE(peer_text(kUsart6).find("own"), std::string::npos);
}

TEST(SerialControl, LoggingConfigMovesTheLogAndItsRate) {
    SerialWorld board;
    ASSERT_TRUE(board.run([] {
        // With VeskHalSerialIdMax the log gets no port: "nowhere" is never captured, and USART6's
        // CR1 reads 0, so the port is left switched off.
        vesk_hal_serial_control_set_logging_config(VeskHalSerialIdMax, 230400);
        VESK_LOG_I("Test", "nowhere");
        EXPECT_EQ(vesk_sim_usart_register(kUsart6, VESK_USART_CR1), 0u);
        vesk_hal_serial_control_set_logging_config(VeskHalSerialIdUsart6, 115200);
        VESK_LOG_I("Test", "slower");
        vesk_delay_ms(10);
        // 1152 is 1% of the new rate, the same tolerance the other rate checks use.
        EXPECT_NEAR(vesk_sim_usart_baud_rate(kUsart6), 115200, 1152);
        // A held port is not given to the log: the log has no port then.
        VeskHalSerialHandle* usart1 = vesk_hal_serial_control_acquire(VeskHalSerialIdUsart1);
        // USART1 is held at this point, so this call gives the log no port at all: "held port"
        // appears on neither USART1 nor USART6.
        vesk_hal_serial_control_set_logging_config(VeskHalSerialIdUsart1, 230400);
        VESK_LOG_I("Test", "held port");
        // Released, it becomes the log's.
        vesk_hal_serial_control_release(usart1);
        VESK_LOG_I("Test", "on usart1");
        vesk_delay_ms(10);
    }));
    EXPECT_FALSE(log_has(board, "nowhere"));
    EXPECT_TRUE(log_has(board, "slower"));
    EXPECT_EQ(peer_text(kUsart6).find("held port"), std::string::npos);
    EXPECT_EQ(peer_text(VeskHalSerialIdUsart1).find("held port"), std::string::npos);
    EXPECT_NE(peer_text(VeskHalSerialIdUsart1).find("on usart1"), std::string::npos);
    EXPECT_EQ(peer_text(kUsart6).find("on usart1"), std::string::npos);
}

// The early bring-up without the port control: the pins and the runtime only.
void start_without_control() {
    vesk_init();
    vesk_hal_cortex_init_early();
    vesk_hal_bus_init_early();
    vesk_hal_resources_init_early();
}

// The early call must neither crash nor attach the log: "too early" is lost, but the same call
// after init attaches it.
TEST(SerialControl, LoggingConfigBeforeTheControlExistsDoesNothing) {
    ImageWorld world([] {
        start_without_control();
        vesk_hal_serial_control_set_logging_config(VeskHalSerialIdUsart6, 230400);
        VESK_LOG_I("Test", "too early");
        vesk_hal_serial_control_init();
        vesk_hal_serial_control_set_logging_config(VeskHalSerialIdUsart6, 230400);
        VESK_LOG_I("Test", "attached");
    });
    world.run_ms(10);
    const std::string log = ImageWorld::log();
    EXPECT_EQ(log.find("too early"), std::string::npos);
    EXPECT_NE(log.find("attached"), std::string::npos);
}

// Acquire never queues a caller: a thread that finds the port busy returns without retrying, so
// only one of the four increments taken.
TEST(SerialControl, RequestsFromManyThreadsAreServedInTurn) {
    SerialWorld board;
    int taken = 0;
    for(int i = 0; i < 4; i++) {
        board.world.spawn(12, [&] {
            VeskHalSerialHandle* handle = vesk_hal_serial_control_acquire(VeskHalSerialIdUart4);
            if(handle == nullptr) return;
            taken++;
            vesk_delay_ms(2);
            vesk_hal_serial_control_release(handle);
        });
    }
    // 50 ms is far longer than the 2 ms hold, so the one holder has released by the end.
    board.world.run_for(50);
    // All four ask within the same tick; the first holds it, the others find it busy.
    EXPECT_EQ(taken, 1);
    // The port is free again afterwards, so the one successful holder released it.
    ASSERT_TRUE(board.run([] { EXPECT_FALSE(vesk_hal_serial_control_is_busy(VeskHalSerialIdUart4)); }));
}

} // namespace
