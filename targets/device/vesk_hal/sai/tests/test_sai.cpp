// Audio output: the master clock divider and its log lines, SAI1 block A as an I2S master
// transmitter, the amplifier held off, the DMA channel with its interrupt, a block that
// does not stop, and the DMA interrupt's events and errors.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vesk_hal_clock.h>
#include <vesk_hal_gpio.h>
#include <vesk_hal_resources.h>
#include <vesk_hal_sai.h>
#include <vesk_hal_sai_regs.h>

#include "hal_board.hpp"
#include "image_object.hpp"
#include "vesk_hal_gpdma_regs.h"
#include "vesk_hal_interrupt_vectors.h"
#include "vesk_sim_gpdma.h"
#include "vesk_sim_gpio.h"
#include "vesk_sim_sai.h"

namespace {

using vesk::test::HalBoard;
using vesk::test::info_line;
using vesk::test::PrintTo;
using vesk::test::RowName;

// The channel the allocator hands out first.
constexpr uint32_t kChannel = 11;

struct DividerCase {
    const char* name;
    uint32_t kernel_hz, mckdiv;
};

class SaiDivider : public testing::TestWithParam<DividerCase> {};

// The divider is floor(10 * kernel / (256 * 44100)) in tenths, rounded up only when the tenths
// digit is 9. For example, 160 MHz gives 141 tenths, so 14.
TEST_P(SaiDivider, IsTheRatioTo256Times44100RoundedAtNineTenths) {
    HalBoard board;
    uint32_t mckdiv = 0;
    ASSERT_TRUE(board.run([&] { mckdiv = vesk_hal_sai_master_clock_divider(GetParam().kernel_hz); }));
    EXPECT_EQ(mckdiv, GetParam().mckdiv);
}

// 256 * 44100 = 11289600. So 112.896 MHz gives exactly 100 tenths (10), 120 MHz gives 106 (10,
// since .6 rounds down), 157 MHz gives 139 (13 rounded up to 14) and 156 MHz gives 138 (13).
INSTANTIATE_TEST_SUITE_P(Clocks, SaiDivider,
                         testing::Values(DividerCase{"Pll160MHz", 160000000, 14},
                                         DividerCase{"Exact112_896MHz", 112896000, 10},
                                         DividerCase{"Down120MHz", 120000000, 10},  // t = 106
                                         DividerCase{"Up157MHz", 157000000, 14},    // t = 139
                                         DividerCase{"Down156MHz", 156000000, 13}), // t = 138
                         RowName());

uint8_t port_of(const GpioPin& pin) {
    return static_cast<uint8_t>(pin.port);
}
// pin holds a one-bit mask, and counting trailing zeros gives its index: 1 << 5 gives 5.
uint8_t number_of(const GpioPin& pin) {
    return static_cast<uint8_t>(__builtin_ctz(pin.pin));
}

// The board with the clock tree set up, as the start-up leaves it before the audio step.
class SaiBoard : public HalBoard {
public:
    // A block that never stops costs its full count of polls; on the simulated board identical
    // reads skip ahead to the next tick, so that count takes seconds of virtual time.
    bool init(uint32_t max_ms = 2000) {
        // Both must hold: run finished within max_ms, and vesk_hal_sai_init reported success.
        bool ok = false;
        const bool ran = run(
            [&] {
                vesk_hal_clock_init();
                ok = vesk_hal_sai_init();
            },
            max_ms);
        return ran && ok;
    }
};

// At 160 MHz the divider is 14. The logged rate is in tenths of a hertz: 1600000000 / 3584 =
// 446428, which is 44642.8 Hz, and (44642.86 - 44100) / 44100 gives 1.23%.
TEST(Sai, InitSetsUpAnI2sMasterTransmitterWithTheAmplifierOff) {
    SaiBoard board;
    ASSERT_TRUE(board.init());
    const std::string log = board.log();
    EXPECT_NE(log.find(info_line("VeskHalSAI", "mckdiv: 14, real_freq: 446428")), std::string::npos) << log;
    EXPECT_NE(log.find(info_line("VeskHalSAI", "error: 1.23%")), std::string::npos);
    EXPECT_NE(log.find(info_line("VeskHalSAI", "vesk_hal_sai_init done")), std::string::npos);

    EXPECT_EQ(vesk_sim_sai_register(VESK_SAI_GCR), 0u);
    // SAIEN is absent, so the block is configured but stopped. DMAEN is set last by init.
    EXPECT_EQ(vesk_sim_sai_register(VESK_SAI_ACR1), VESK_SAI_ACR1_DS_16BIT | VESK_SAI_ACR1_CKSTR | VESK_SAI_ACR1_MONO |
                                                        VESK_SAI_ACR1_DMAEN | 14u << VESK_SAI_ACR1_MCKDIV_SHIFT)
        << "master transmitter, free protocol, asynchronous, not enabled";
    EXPECT_EQ(vesk_sim_sai_register(VESK_SAI_ACR2) & VESK_SAI_ACR2_FTH, 0u);
    // FRL 31 gives 32 bit clocks per frame, and FSALL 15 at bit 8 gives a 16-bit sync, half the
    // frame.
    EXPECT_EQ(vesk_sim_sai_register(VESK_SAI_AFRCR), 31u | 15u << 8 | VESK_SAI_AFRCR_FSDEF | VESK_SAI_AFRCR_FSOFF)
        << "32-bit frame, 16-bit sync, active low, one bit early";
    // NBSLOT 1 at bit 8 means two slots, and SLOTEN 3 at bit 16 enables both.
    EXPECT_EQ(vesk_sim_sai_register(VESK_SAI_ASLOTR), VESK_SAI_ASLOTR_SLOTSZ_16BIT | 1u << 8 | 3u << 16);
    EXPECT_EQ(vesk_sim_sai_register(VESK_SAI_PDMCR) & VESK_SAI_PDMCR_PDMEN, 0u);

    EXPECT_EQ(vesk_sim_gpio_mode(port_of(gpio_audio_en), number_of(gpio_audio_en)), VeskSimGpioModeOutput);
    EXPECT_FALSE(vesk_sim_gpio_level(port_of(gpio_audio_en), number_of(gpio_audio_en))) << "amplifier off";
    for(const GpioPin* pin : {&gpio_i2s_sck, &gpio_i2s_fs, &gpio_i2s_sd}) {
        EXPECT_EQ(vesk_sim_gpio_mode(port_of(*pin), number_of(*pin)), VeskSimGpioModeAlternate);
    }

    const uint32_t ccr = vesk_sim_gpdma_register(kChannel, VESK_GPDMA_CCR);
    // The driver builds the enable mask from the CSR flag constants, so the CCR enable bits must
    // sit at the same positions.
    EXPECT_EQ(ccr & VESK_GPDMA_CCR_IE_ALL, VESK_GPDMA_CSR_FLAGS & ~VESK_GPDMA_CSR_SUSPF) << "all but suspension";
    const int32_t irqn = vesk_hal_interrupt_irqn[VeskHalInterruptIdGPDMA1Channel0 + kChannel];
    EXPECT_TRUE(vesk_sim_irq_is_enabled(static_cast<uint32_t>(irqn)));
}

// The stuck block keeps SAIEN set, so the disable poll runs out. Init then returns before the
// divider is logged and before a DMA channel is allocated, and no check fails, so the board keeps
// running.
TEST(Sai, ABlockThatDoesNotStopLeavesTheSystemWithoutAudio) {
    SaiBoard board;
    vesk_sim_sai_set_stuck(true);
    EXPECT_FALSE(board.init(20000));
    board.world.run_for(20); // the log port sends the last line
    EXPECT_NE(board.log().find("[E][VeskHalSAI] \033[0mvesk_hal_sai_disable failed\r\n"), std::string::npos)
        << board.log();
    EXPECT_EQ(board.log().find("mckdiv"), std::string::npos);
    EXPECT_FALSE(board.world.halted());
    const int32_t irqn = vesk_hal_interrupt_irqn[VeskHalInterruptIdGPDMA1Channel0 + kChannel];
    EXPECT_FALSE(vesk_sim_irq_is_enabled(static_cast<uint32_t>(irqn))) << "no DMA channel taken";
}

// A global, because the callback is a captureless lambda turned into a function pointer.
std::vector<VeskHalSaiEvent> events;

TEST(Sai, TheDmaInterruptPassesCompletionAndHalfTransferToTheCallback) {
    SaiBoard board;
    ASSERT_TRUE(board.init());
    VeskHalSai* sai = vesk::test::image_object<VeskHalSai>("vesk_hal_sai");
    ASSERT_NE(sai, nullptr);
    events.clear();
    // The ISR handles TCF before HTF, so both flags raised together give complete first, then
    // half.
    sai->callback = [](VeskHalSaiEvent event, void*, VeskHalSai*) { events.push_back(event); };
    vesk_sim_gpdma_raise(kChannel, VESK_GPDMA_CSR_TCF | VESK_GPDMA_CSR_HTF);
    board.world.run_for(1);
    EXPECT_EQ(events, (std::vector<VeskHalSaiEvent>{VeskHalSaiEventTransferComplete, VeskHalSaiEventHalfTransfer}));
    EXPECT_EQ(vesk_sim_gpdma_register(kChannel, VESK_GPDMA_CSR) & VESK_GPDMA_CSR_FLAGS, 0u) << "flags cleared";
    EXPECT_FALSE(board.world.halted());
}

struct DmaErrorCase {
    const char* name;
    uint32_t flag;
    const char* message;
};

class SaiDmaError : public testing::TestWithParam<DmaErrorCase> {};

// Each error flag alone crashes inside the channel's ISR with that flag's message from the
// driver's table.
TEST_P(SaiDmaError, Crashes) {
    SaiBoard board;
    ASSERT_TRUE(board.init());
    vesk_sim_gpdma_raise(kChannel, GetParam().flag);
    board.world.run_until([&] { return board.world.halted(); }, 1000);
    EXPECT_TRUE(board.crashed_with("[ISR GPDMA1_Channel11] ", GetParam().message)) << board.log();
}

INSTANTIATE_TEST_SUITE_P(
    Flags, SaiDmaError,
    testing::Values(DmaErrorCase{"TriggerOverrun", VESK_GPDMA_CSR_TOF, "SAI DMA trigger overrun"},
                    DmaErrorCase{"UserSetting", VESK_GPDMA_CSR_USEF, "SAI DMA user setting error Hi"},
                    DmaErrorCase{"LinkUpdate", VESK_GPDMA_CSR_ULEF, "SAI DMA user setting error Lo"},
                    DmaErrorCase{"DataTransfer", VESK_GPDMA_CSR_DTEF, "SAI DMA data transfer error"}),
    RowName());

} // namespace
