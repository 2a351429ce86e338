// The GPDMA1 channel allocator on the simulated controller: the order channels are handed
// out in, what an allocation does to the channel and its interrupt, and misuse.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <vesk/core/vesk_kernel.h>
#include <vesk_hal_dma.h>
#include <vesk_hal_interrupt.h>
#include <vesk_mmio.h>

#include "hal_board.hpp"
#include "vesk_hal_gpdma_regs.h"
#include "vesk_hal_interrupt_vectors.h"
#include "vesk_hal_rcc_regs.h"
#include "vesk_sim_gpdma.h"
#include "vesk_sim_rcc.h"

namespace {

using vesk::test::HalBoard;
using vesk::test::PrintTo;
using vesk::test::RowName;

// Absolute address of a channel register: controller base, the channel's block and the offset. For
// channel 11 and CSAR that is 0x40020000 + 0x5D0 + 0x4C = 0x4002061C.
uint32_t channel_reg(uint32_t channel, uint32_t offset) {
    return VESK_GPDMA1_BASE + vesk_gpdma_channel(channel) + offset;
}

// The run body is empty, so only the board's own bring-up can have clocked GPDMA1 (AHB1 bit 0) and
// LPDMA1 (AHB3 bit 9); each check reads both the enable and the reset register.
TEST(Dma, EarlyBringUpClocksBothControllers) {
    HalBoard board;
    ASSERT_TRUE(board.run([] {}));
    EXPECT_TRUE(vesk_sim_rcc_peripheral_running(VESK_RCC_AHB1ENR, VESK_RCC_AHB1RSTR, 0)); // GPDMA1
    EXPECT_TRUE(vesk_sim_rcc_peripheral_running(VESK_RCC_AHB3ENR, VESK_RCC_AHB3RSTR, 9)); // LPDMA1
}

TEST(Dma, TwelveChannelsFrom11DownTo0ThenNoneAndAFreedChannelComesBack) {
    HalBoard board;
    std::vector<uint32_t> channels;
    bool thirteenth = true;
    uint32_t again = 99;
    std::vector<uint32_t> ids;
    ASSERT_TRUE(board.run([&] {
        // Twelve allocations use up every allocatable channel. Each interrupt id is read while its
        // channel is still allocated, because the getter crashes on a free channel.
        for(int i = 0; i < 12; i++) {
            uint32_t channel = 99;
            EXPECT_TRUE(vesk_hal_dma_allocate_gpdma_channel(&channel));
            channels.push_back(channel);
            ids.push_back(vesk_hal_dma_get_gpdma_interrupt_id(channel));
        }
        // A failed allocation must leave the output alone, so a sentinel goes in and is checked
        // afterwards.
        uint32_t untouched = 77;
        thirteenth = vesk_hal_dma_allocate_gpdma_channel(&untouched);
        EXPECT_EQ(untouched, 77u);
        // With every other channel taken, channel 5 is the only free one, so it comes back even
        // though the search runs from 11 down.
        vesk_hal_dma_free_gpdma_channel(5);
        EXPECT_TRUE(vesk_hal_dma_allocate_gpdma_channel(&again));
    }));
    EXPECT_EQ(channels, (std::vector<uint32_t>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(ids, (std::vector<uint32_t>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_FALSE(thirteenth);
    EXPECT_EQ(again, 5u);
}

TEST(Dma, AllocationStopsTheChannelClearsItAndDropsAStaleHandler) {
    HalBoard board;
    // These are static because the handlers are captureless lambdas passed as plain function
    // pointers, so they cannot capture locals.
    static int stale_calls = 0, own_calls = 0;
    uint32_t channel = 99;
    ASSERT_TRUE(board.run([&] {
        // Channel 11 as a former user left it: running, set up, a flag up, its handler installed.
        vesk_hal_interrupt_set_isr(
            VeskHalInterruptIdGPDMA1Channel11, [](void*) { stale_calls++; }, nullptr);
        vesk_mmio_write32(channel_reg(11, VESK_GPDMA_CSAR), 0x20001000u);
        vesk_mmio_write32(channel_reg(11, VESK_GPDMA_CTR1), 0x1234u);
        vesk_mmio_write32(channel_reg(11, VESK_GPDMA_CCR), VESK_GPDMA_CCR_EN);
        // The flag is raised before allocation; the reset must clear it, and the stale handler
        // must never run.
        vesk_sim_gpdma_raise(11, VESK_GPDMA_CSR_HTF);

        // Channel 11 is the first one handed out on a fresh board, which is why the handler and
        // the register writes below name 11 directly.
        EXPECT_TRUE(vesk_hal_dma_allocate_gpdma_channel(&channel));
        // The new user installs its own handler (the slot is free again) and gets its interrupt.
        vesk_hal_interrupt_set_isr(
            static_cast<VeskHalInterruptId>(vesk_hal_dma_get_gpdma_interrupt_id(channel)),
            [](void*) {
                own_calls++;
                vesk_mmio_write32(channel_reg(11, VESK_GPDMA_CFCR), VESK_GPDMA_CSR_TCF);
            },
            nullptr);
        // CCR's interrupt enables sit at the positions of their CSR flags, so the TCF bit here
        // enables the transfer-complete interrupt.
        vesk_mmio_write32(channel_reg(11, VESK_GPDMA_CCR), VESK_GPDMA_CCR_EN | VESK_GPDMA_CSR_TCF); // TCIE
        vesk_sim_gpdma_raise(11, VESK_GPDMA_CSR_TCF);
        vesk_delay_ms(1);
    }));
    EXPECT_EQ(channel, 11u);
    // Only one reset, from the allocation, has happened. The setup writes came before it, so CSAR
    // and CTR1 read zero only if that reset cleared them.
    EXPECT_EQ(vesk_sim_gpdma_channel_resets(11), 1u);
    EXPECT_EQ(vesk_sim_gpdma_register(11, VESK_GPDMA_CSAR), 0u);
    EXPECT_EQ(vesk_sim_gpdma_register(11, VESK_GPDMA_CTR1), 0u);
    EXPECT_EQ(stale_calls, 0);
    EXPECT_EQ(own_calls, 1);
}

TEST(Dma, FreeingResetsTheChannelAndRemovesItsHandler) {
    HalBoard board;
    uint32_t channel = 99;
    ASSERT_TRUE(board.run([&] {
        EXPECT_TRUE(vesk_hal_dma_allocate_gpdma_channel(&channel));
        vesk_hal_interrupt_set_isr(
            VeskHalInterruptIdGPDMA1Channel11, [](void*) {}, nullptr);
        vesk_mmio_write32(channel_reg(11, VESK_GPDMA_CDAR), 0x40013020u);
        vesk_hal_dma_free_gpdma_channel(channel);
    }));
    // There are two resets, one when the channel is allocated and one when it is freed, and the
    // destination written in between is cleared again.
    EXPECT_EQ(vesk_sim_gpdma_channel_resets(11), 2u);
    EXPECT_EQ(vesk_sim_gpdma_register(11, VESK_GPDMA_CDAR), 0u);
    // The test expects removing the handler on free to leave the channel's IRQ line disabled.
    EXPECT_FALSE(
        vesk_sim_irq_is_enabled(static_cast<uint32_t>(vesk_hal_interrupt_irqn[VeskHalInterruptIdGPDMA1Channel11])));
}

// Channel 3 is never allocated on a fresh board, and 16 is one past the last channel.
const vesk::test::CrashCase kMisuse[] = {
    {"InterruptIdOfChannel16", "Invalid GPDMA channel", [] { vesk_hal_dma_get_gpdma_interrupt_id(16); }},
    {"InterruptIdOfAFreeChannel", "GPDMA channel is not allocated", [] { vesk_hal_dma_get_gpdma_interrupt_id(3); }},
    {"FreeChannel16", "Invalid GPDMA channel", [] { vesk_hal_dma_free_gpdma_channel(16); }},
    {"FreeTwice", "GPDMA channel is not allocated",
     [] {
         uint32_t channel = 0;
         // The allocation overwrites channel with 11; the first free succeeds and only the second
         // one crashes.
         vesk_hal_dma_allocate_gpdma_channel(&channel);
         vesk_hal_dma_free_gpdma_channel(channel);
         vesk_hal_dma_free_gpdma_channel(channel);
     }},
};

class DmaMisuse : public testing::TestWithParam<vesk::test::CrashCase> {};

TEST_P(DmaMisuse, StopsTheSystemWithItsMessage) {
    vesk::test::expect_crash(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, DmaMisuse, testing::ValuesIn(kMisuse), RowName());

} // namespace
