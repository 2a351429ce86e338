// Block transfers: 512-byte blocks moved by the host's internal DMA, completion signalled
// from the SDMMC1 interrupt, misaligned buffers through a bounce block.

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_event_flag.h>
#include <vesk/core/vesk_log.h>

#include "vesk_hal_interrupt.h"
#include "vesk_hal_sdmmc_card.h"
#include "vesk_hal_sdmmc_platform.h"

#define TAG SDMMC_TAG

namespace sdmmc_card {

namespace {

using namespace sdmmc_regs;
using sdmmc_cmd::Deadline;

// The data length register holds 25 bits: one DMA operation moves at most this many blocks.
constexpr uint32_t kMaxBlocksPerOperation = 0x1FFFFFFu / kBlockSize;

// start_dma sets Enabled plus one of the Rx bits for both directions. The handler sends CMD12
// whenever any bit of kDmaStateMulti is set.
enum : uint32_t {
    SdMmcDmaStateEnabled = 1,
    SdMmcDmaStateRxMulti = 2,
    SdMmcDmaStateRxSingle = 4,
    SdMmcDmaStateTxMulti = 8,
    SdMmcDmaStateTxSingle = 16,
};
constexpr uint32_t kDmaStateMulti = SdMmcDmaStateRxMulti | SdMmcDmaStateTxMulti;

// Both bits can arrive together: a multi-block transfer whose CMD12 fails signals Complete and
// Error.
enum : uint32_t {
    SdMmcDmaEventComplete = 1,
    SdMmcDmaEventError = 2,
};
constexpr uint32_t kDmaEvents = SdMmcDmaEventComplete | SdMmcDmaEventError;

// Shared by the transfer path and the interrupt handler; the handler writes the volatile fields.
// The buffer fields are recorded for each operation but never read here.
struct SdMmcDmaContext {
    uint8_t* rx_buffer;
    size_t rx_size;
    const uint8_t* tx_buffer;
    size_t tx_size;
    volatile uint32_t state;
    volatile VeskHalSdError error;
    VeskEventFlag* event;
    volatile uint32_t event_flags;
};

// One context serves the single host; event stays null when there is no RTOS.
SdMmcDmaContext sdmmc_dma_context;

void sdmmc_isr(void* context) {
    auto* ctx = static_cast<SdMmcDmaContext*>(context);
    const uint32_t sta = vesk_mmio_read32(kSta);
    uint32_t events = 0;
    // Successful end of data: the data interrupts are masked, the transfer bit is dropped, and DMA
    // is stopped before the multi-block stop command is sent.
    if(sta & kDataEnd) {
        vesk_mmio_write32(kIcr, kDataEnd);
        vesk_mmio_modify32(kMask, kDataInterrupts, 0);
        vesk_mmio_modify32(kCmd, kCmdTrans, 0);
        if(ctx->state & SdMmcDmaStateEnabled) {
            vesk_mmio_write32(kDctrl, 0);
            vesk_mmio_write32(kCmd, 0);
            vesk_mmio_write32(kIdmaCtrl, 0);
            if(ctx->state & kDmaStateMulti) {
                // A multi-block transfer has to be stopped with CMD12. Its failure turns an
                // otherwise finished transfer into an error.
                const VeskHalSdError error = sdmmc_cmd::r1(12, 0);
                if(error) {
                    ctx->error = ctx->error | error;
                    events |= SdMmcDmaEventError;
                }
            }
        }
        vesk_mmio_write32(kIcr, kStaticDataFlags);
        events |= SdMmcDmaEventComplete;
    } else if(sta & (kDcrcFail | kDtimeout | kRxOverrun | kTxUnderrun)) {
        VeskHalSdError error = VeskHalSdErrorNone;
        if(sta & kDcrcFail) error |= VeskHalSdErrorDataCrcFail;
        if(sta & kDtimeout) error |= VeskHalSdErrorDataTimeout;
        if(sta & kRxOverrun) error |= VeskHalSdErrorRxOverrun;
        if(sta & kTxUnderrun) error |= VeskHalSdErrorTxUnderrun;
        ctx->error = ctx->error | error;
        vesk_mmio_write32(kIcr, kStaticFlags);
        vesk_mmio_modify32(kMask, kDataInterrupts, 0);
        vesk_mmio_modify32(kCmd, kCmdTrans, 0);
        vesk_mmio_modify32(kDctrl, 0, kDctrlFifoReset);
        ctx->error = ctx->error | sdmmc_cmd::r1(12, 0, kCmdStop);
        vesk_mmio_modify32(kCmd, kCmdStop, 0);
        vesk_mmio_write32(kIcr, kDabort);
        // The error event is raised only while a DMA operation is marked enabled. Otherwise
        // nothing is signalled and the waiter runs into its timeout.
        if((ctx->state & SdMmcDmaStateEnabled) && ctx->error != VeskHalSdErrorNone) {
            vesk_mmio_write32(kIdmaCtrl, 0);
            events |= SdMmcDmaEventError;
        }
    }
    // An interrupt with neither data-end nor an error bit signals nothing.
    if(events == 0) return;
    if(ctx->event != nullptr) {
        vesk_event_flag_set(ctx->event, events);
    } else {
        // Bits are ORed in, so they accumulate until wait_completion reads and clears them.
        ctx->event_flags = ctx->event_flags | events;
    }
}

// Runs before each operation, so bits or errors left from the previous one cannot complete this
// one.
void clear_completion() {
    if(sdmmc_dma_context.event != nullptr) {
        vesk_event_flag_clear(sdmmc_dma_context.event, kDmaEvents);
    } else {
        sdmmc_dma_context.event_flags = 0;
    }
    sdmmc_dma_context.error = VeskHalSdErrorNone;
}

// The completion bits, or 0 when none came within the time.
uint32_t wait_completion(size_t timeout_ms) {
    if(sdmmc_dma_context.event != nullptr) {
        uint32_t bits = vesk_event_flag_wait(sdmmc_dma_context.event, kDmaEvents, VeskFlagWaitAny,
                                             static_cast<uint32_t>(timeout_ms));
        // A bit that arrived just as the time ran out still counts.
        if(bits & VeskFlagError) bits = vesk_event_flag_wait(sdmmc_dma_context.event, kDmaEvents, VeskFlagWaitAny, 0);
        // VeskFlagError in the result means both waits came back empty, which is reported as 0.
        // Otherwise only the two event bits are returned.
        return (bits & VeskFlagError) ? 0 : bits & kDmaEvents;
    }
    Deadline deadline(uint64_t{timeout_ms} * 1000);
    uint32_t bits = 0;
    // Without an RTOS the caller busy-polls the word the handler sets.
    while((bits = sdmmc_dma_context.event_flags & kDmaEvents) == 0 && !deadline.expired()) {}
    // A bit that arrived just as the time ran out still counts.
    bits = sdmmc_dma_context.event_flags & kDmaEvents;
    // The bits are consumed here, so the next operation starts from zero.
    sdmmc_dma_context.event_flags = 0;
    return bits;
}

// Stops whatever the data path is doing: no interrupt, no DMA into the buffer, no open
// data command on the card.
void stop_data_path() {
    // Interrupts are masked first so the handler cannot run while the path is being torn down.
    vesk_mmio_modify32(kMask, kDataInterrupts, 0);
    vesk_mmio_write32(kIdmaCtrl, 0);
    vesk_mmio_write32(kDctrl, kDctrlFifoReset);
    vesk_mmio_modify32(kCmd, kCmdTrans, 0);
    // CMD12 is sent only while an operation is still marked started; dma_operation clears the
    // state after a successful completion.
    if(sdmmc_dma_context.state != 0) {
        (void)sdmmc_cmd::r1(12, 0, kCmdStop);
        vesk_mmio_modify32(kCmd, kCmdStop, 0);
    }
    vesk_mmio_write32(kDctrl, 0);
    sdmmc_cmd::clear_static_flags();
    sdmmc_dma_context.state = 0;
}

bool start_dma(bool write, const uint8_t* buffer, uint32_t block, uint32_t count) {
    // transfer routes misaligned buffers through its aligned bounce block, so this crash is
    // reached only by a caller that skips that routing.
    if(reinterpret_cast<uintptr_t>(buffer) & 3u) {
        vesk_crash(write ? "sdmmc_write_blocks_dma: data pointer is not aligned"
                         : "sdmmc_read_blocks_dma: data pointer is not aligned");
    }
    vesk_mmio_write32(kDctrl, 0);
    const size_t bytes = size_t{count} * kBlockSize;
    if(write) {
        sdmmc_dma_context.tx_buffer = buffer;
        sdmmc_dma_context.tx_size = bytes;
    } else {
        sdmmc_dma_context.rx_buffer = const_cast<uint8_t*>(buffer);
        sdmmc_dma_context.rx_size = bytes;
    }
    // Range checked by the caller: byte addresses of standard-capacity cards fit 32 bits.
    const uint32_t argument = high_capacity(sdmmc1.info.type) ? block : block * kBlockSize;
    sdmmc_cmd::config_data(kDataTimeoutClocks, static_cast<uint32_t>(bytes), kBlockSize, !write, false);
    // kCmdTrans is set before the command because send keeps that bit while writing the rest of
    // the command register.
    vesk_mmio_modify32(kCmd, 0, kCmdTrans);
    vesk_mmio_write32(kIdmaBase, vesk_hal_sdmmc_dma_address(buffer));
    vesk_mmio_write32(kIdmaCtrl, kIdmaEnable);
    // The state is set before the command is sent, so a completion interrupt that arrives early
    // already sees an enabled operation.
    sdmmc_dma_context.state = SdMmcDmaStateEnabled | (count > 1 ? SdMmcDmaStateRxMulti : SdMmcDmaStateRxSingle);
    // The command index is 17/18 for single/multiple-block reads and 24/25 for writes.
    const uint32_t index = write ? (count > 1 ? 25 : 24) : (count > 1 ? 18 : 17);
    const VeskHalSdError error = sdmmc_cmd::r1(index, argument);
    if(error) {
        sdmmc_cmd::clear_static_flags();
        if(write) {
            VESK_LOG_E(TAG, "sdmmc_write_blocks_dma failed with error 0x%08lx", (unsigned long)error);
        } else if(count > 1) {
            VESK_LOG_E(TAG, "SDMMC_CmdReadMultiBlock failed with error 0x%08lx", (unsigned long)error);
        } else {
            VESK_LOG_E(TAG, "SDMMC_CmdReadSingleBlock failed with error 0x%08lx", (unsigned long)error);
        }
        return false;
    }
    // Data interrupts are enabled only after the card accepted the command. Writes watch for TX
    // underrun and reads for RX overrun.
    vesk_mmio_modify32(kMask, 0, kDcrcFail | kDtimeout | kDataEnd | (write ? kTxUnderrun : kRxOverrun));
    return true;
}

// One DMA operation of `count` blocks, aligned buffer.
bool dma_operation(bool write, const uint8_t* buffer, uint32_t block, uint32_t count, size_t timeout_ms) {
    clear_completion();
    if(!start_dma(write, buffer, block, count)) {
        VESK_LOG_E(TAG,
                   write ? "sdmmc_write_blocks_dma call failed for %lu blocks at 0x%08lx"
                         : "sdmmc_read_blocks_dma call failed for %lu blocks at 0x%08lx",
                   (unsigned long)count, (unsigned long)block);
        return false;
    }
    const uint32_t events = wait_completion(timeout_ms);
    if(events == 0) {
        VESK_LOG_E(TAG, "DMA operation timeout for %lu blocks at 0x%08lx", (unsigned long)count, (unsigned long)block);
        return false;
    }
    // The error bit wins even when the completion bit arrived with it.
    if(events & SdMmcDmaEventError) {
        VESK_LOG_E(TAG, "DMA operation error 0x%08lx for %lu blocks at 0x%08lx", (unsigned long)sdmmc_dma_context.error,
                   (unsigned long)count, (unsigned long)block);
        return false;
    }
    // Cleared so that a later stop_data_path does not send CMD12 for an operation that has already
    // finished.
    sdmmc_dma_context.state = 0;
    // A read whose card does not return to the transfer state is logged but still counts as done.
    if(!wait_for_transfer_state(uint64_t{timeout_ms} * 1000)) {
        VESK_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx",
                   (unsigned long)count, (unsigned long)block);
        // Data the card never finished programming is not written.
        if(write) return false;
    }
    return true;
}

// Blocks a transfer may reach: the card's, and for byte-addressed cards no further than
// 32-bit byte addresses go.
uint64_t addressable_blocks() {
    const uint64_t blocks = sdmmc1.info.logical_block_count;
    constexpr uint64_t kByteAddressable = (uint64_t{1} << 32) / kBlockSize;
    // Example: a byte-addressed card reporting 10,000,000 blocks is capped at 8,388,608. One
    // reporting 4,000,000 keeps its own count, and block-addressed cards always keep theirs.
    return high_capacity(sdmmc1.info.type) || blocks < kByteAddressable ? blocks : kByteAddressable;
}

} // namespace

bool transfer(bool write, uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    // A zero count succeeds without touching the hardware, even when the card is not alive.
    if(count == 0) return true;
    if(!sdmmc1.card_alive) return false;
    // The sum is done in 64 bits so it cannot wrap: address 0xFFFFFFFF with count 2 gives
    // 4,294,967,297 rather than 1.
    if(uint64_t{address} + count > addressable_blocks()) {
        VESK_LOG_E(TAG, "Address out of range");
        return false;
    }
    // Interrupts are masked and stale flags cleared before the handler is installed, so leftover
    // status cannot fire into it.
    vesk_mmio_modify32(kMask, kDataInterrupts, 0);
    sdmmc_cmd::clear_static_flags();
    vesk_hal_interrupt_set_isr(VeskHalInterruptIdSdMmc1, sdmmc_isr, &sdmmc_dma_context);

    // Lives until the data path is stopped below, so a late DMA never lands in a dead frame.
    alignas(4) uint8_t bounce[kBlockSize];
    bool ok = true;
    uint32_t block = address;
    uint32_t remaining = count;
    while(ok && remaining > 0) {
        uint32_t moved = 1;
        if((reinterpret_cast<uintptr_t>(buffer) & 3u) == 0) {
            // The 25-bit length allows 33,554,431 / 512 = 65,535 blocks per operation, so a count
            // of 70,000 runs as 65,535 blocks and then 4,465.
            moved = remaining < kMaxBlocksPerOperation ? remaining : kMaxBlocksPerOperation;
            ok = dma_operation(write, buffer, block, moved, timeout_ms);
        } else {
            if(write) memcpy(bounce, buffer, kBlockSize);
            ok = dma_operation(write, bounce, block, 1, timeout_ms);
            if(ok && !write) memcpy(buffer, bounce, kBlockSize);
        }
        if(!ok) break;
        block += moved;
        // After a misaligned block the buffer stays misaligned, so the rest of the transfer also
        // goes block by block.
        buffer += size_t{moved} * kBlockSize;
        remaining -= moved;
    }

    // The handler goes first: stopping the path must not race with it.
    vesk_hal_interrupt_set_isr(VeskHalInterruptIdSdMmc1, nullptr, nullptr);
    // On failure the path is stopped and the card marked dead, so every later transfer fails until
    // vesk_hal_sdmmc_init_card succeeds again.
    if(!ok) {
        stop_data_path();
        sdmmc1.card_alive = false;
    }
    return ok;
}

void dma_init(bool have_rtos) {
    // With an RTOS the event flag is allocated once and kept across repeated calls. Without one,
    // completion falls back to the polled word.
    if(have_rtos) {
        if(sdmmc_dma_context.event == nullptr) sdmmc_dma_context.event = vesk_event_flag_alloc();
    } else {
        sdmmc_dma_context.event = nullptr;
        sdmmc_dma_context.event_flags = 0;
    }
}

} // namespace sdmmc_card
