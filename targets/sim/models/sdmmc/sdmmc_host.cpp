// SDMMC1: the SD/MMC host controller of the board with its internal DMA and its interrupt,
// over the card model. Commands and data blocks take their bus time at the programmed clock
// (kernel clock 160 MHz); the data path moves whole blocks between the card and memory (DMA)
// or the receive FIFO (polled reads, with hardware flow control). The model checks what a
// real bus would punish: a bus clock above the card's mode, a bus width or data rate that
// differs from the card's, a block size the card does not send.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <fcntl.h>

#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "vesk_sim.h"
#include "vesk_sim_run.h"
#include "vesk_sim_sdmmc.hpp"

namespace vesk::sim::sdmmc {
namespace {

constexpr uint32_t kBase = 0x420C8000u;
constexpr uint32_t kSize = 0x400u;
constexpr uint32_t kIrq = 78;
constexpr uint32_t kKernelClockHz = 160000000u;
constexpr uint64_t kDefaultImageBytes = uint64_t{1} << 30;

enum : uint32_t {
    kPower = 0x00,
    kClkcr = 0x04,
    kArg = 0x08,
    kCmd = 0x0C,
    kRespCmd = 0x10,
    kResp1 = 0x14,
    kDtimer = 0x24,
    kDlen = 0x28,
    kDctrl = 0x2C,
    kDcount = 0x30,
    kSta = 0x34,
    kIcr = 0x38,
    kMask = 0x3C,
    kIdmaCtrl = 0x50,
    kIdmaBsize = 0x54,
    kIdmaBase = 0x58,
    kFifo = 0x80,
    kFifoEnd = 0xC0,
};

// Status bits.
constexpr uint32_t kCcrcFail = 1u << 0, kDcrcFail = 1u << 1, kCtimeout = 1u << 2, kDtimeout = 1u << 3,
                   kTxUnderrun = 1u << 4, kRxOverrun = 1u << 5, kCmdRend = 1u << 6, kCmdSent = 1u << 7,
                   kDataEnd = 1u << 8, kDbckEnd = 1u << 10, kDabort = 1u << 11, kDpsmAct = 1u << 12,
                   kCpsmAct = 1u << 13, kRxFifoHf = 1u << 15, kRxFifoF = 1u << 17, kTxFifoE = 1u << 18,
                   kRxFifoE = 1u << 19, kBusyD0 = 1u << 20, kIdmaTe = 1u << 27;
constexpr uint32_t kStaticFlags = 0x1FE00FFFu & ~(kDpsmAct | kCpsmAct);

constexpr uint32_t kCmdIndexMask = 0x3Fu, kCmdTrans = 1u << 6, kCmdStop = 1u << 7, kCpsmEn = 1u << 12;
constexpr unsigned kWaitRespShift = 8;
constexpr uint32_t kDctrlDten = 1u << 0, kDctrlDtdir = 1u << 1, kDctrlFifoRst = 1u << 13;
constexpr uint32_t kIdmaEn = 1u << 0;
constexpr uint32_t kClkDivMask = 0x3FFu, kClkDdr = 1u << 18;
constexpr unsigned kWidbusShift = 14;
constexpr size_t kFifoWords = 16;

struct Host {
    uint32_t power = 0, clkcr = 0, arg = 0, cmd = 0, respcmd = 0, resp[4] = {}, dtimer = 0, dlen = 0, dctrl = 0,
             dcount = 0, sta = 0, mask = 0, idmactrl = 0, idmabsize = 0, idmabase = 0;
    // command path
    bool cpsm_busy = false;
    VeskSimActionId cmd_action = 0;
    // data path
    bool dpsm_active = false;
    bool dpsm_waiting = false; // enabled, waiting for the card's data
    bool to_host = false;
    uint32_t offset = 0; // bytes moved in this transfer
    VeskSimActionId data_action = 0;
    std::deque<uint32_t> fifo;
    std::vector<uint8_t> pending; // received bytes not yet in the FIFO
    bool fifo_mode = false;
};

std::unique_ptr<Card> the_card;
Host host;
std::unordered_map<uint32_t, uint8_t*> dma_windows;
std::vector<CommandRecord> log_of_commands;
uint32_t violations = 0;
uint64_t to_memory = 0, from_memory = 0;

int open_default_image() {
    if(const char* env = getenv("VESK_SIM_SDCARD_IMAGE"); env != nullptr && *env != '\0') {
        return ::open(env, O_RDWR | O_CLOEXEC);
    }
    FILE* file = tmpfile();
    if(file == nullptr) return -1;
    const int fd = ::dup(fileno(file));
    fclose(file);
    if(fd >= 0 && ::ftruncate(fd, static_cast<off_t>(kDefaultImageBytes)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint32_t bus_clock_hz() {
    const uint32_t div = host.clkcr & kClkDivMask;
    return div == 0 ? kKernelClockHz : kKernelClockHz / (2 * div);
}

unsigned host_width() {
    switch((host.clkcr >> kWidbusShift) & 3u) {
    case 1:
        return 4;
    case 2:
        return 8;
    default:
        return 1;
    }
}

uint64_t bus_ns(uint64_t clocks) {
    return clocks * 1000000000ull / bus_clock_hz();
}

void update_irq() {
    if(host.sta & host.mask) vesk_sim_irq_raise(kIrq);
}

void set_flags(uint32_t flags) {
    host.sta |= flags;
    update_irq();
}

uint8_t* dma_pointer() {
    if(host.idmabase & 3u) return nullptr;
    auto it = dma_windows.find(host.idmabase);
    return it == dma_windows.end() ? nullptr : it->second;
}

void stop_data(uint32_t flags) {
    if(host.data_action) vesk_sim_cancel(host.data_action);
    host.data_action = 0;
    host.dpsm_active = false;
    host.dpsm_waiting = false;
    if(flags) set_flags(flags);
}

size_t host_block_size() {
    return size_t{1} << ((host.dctrl >> 4) & 0xFu);
}

// What a real bus would corrupt: the host and the card disagreeing about the wire.
bool wire_mismatch(Card& card) {
    bool bad = false;
    if(bus_clock_hz() > card.max_clock_hz()) {
        ++violations;
        bad = true;
    }
    if(host_width() != card.bus_width() || ((host.clkcr & kClkDdr) != 0) != card.ddr()) bad = true;
    if(host_block_size() != card.data_block_size()) bad = true;
    return bad;
}

uint64_t block_ns() {
    const unsigned width = host_width();
    const uint64_t clocks = (host_block_size() * 8 + 16) / width + 32;
    return bus_ns((host.clkcr & kClkDdr) ? clocks / 2 : clocks);
}

void data_timeout(void*) {
    host.data_action = 0;
    stop_data(kDtimeout);
}

void fifo_refill() {
    while(host.fifo.size() < kFifoWords && host.pending.size() >= 4) {
        uint32_t word;
        std::memcpy(&word, host.pending.data(), 4);
        host.pending.erase(host.pending.begin(), host.pending.begin() + 4);
        host.fifo.push_back(word);
    }
    if(host.fifo_mode && host.fifo.empty() && host.pending.empty() && !host.dpsm_active && host.offset == host.dlen &&
       host.dlen != 0) {
        host.fifo_mode = false;
        set_flags(kDataEnd | kDbckEnd);
    }
}

void data_block(void*);

void schedule_block(uint64_t delay_ns) {
    host.data_action = vesk_sim_schedule_ns(delay_ns, data_block, nullptr);
}

void finish_transfer() {
    host.dpsm_active = false;
    host.data_action = 0;
    if(host.fifo_mode) {
        fifo_refill();
        return;
    }
    if(!the_card->faults().data_end_lost) set_flags(kDataEnd | kDbckEnd);
}

void data_block(void*) {
    host.data_action = 0;
    Card& card = *the_card;
    const size_t size = host_block_size();
    const bool dma = (host.idmactrl & kIdmaEn) != 0;
    if(!dma && !host.to_host) {
        stop_data(kTxUnderrun);
        return;
    }
    uint8_t* memory = nullptr;
    if(dma) {
        memory = dma_pointer();
        if(memory == nullptr) {
            stop_data(kIdmaTe);
            return;
        }
        memory += host.offset;
    }
    if(wire_mismatch(card) || card.take_data_crc_fault()) {
        // The block goes by but fails its check; the card's data phase stays open.
        stop_data(kDcrcFail);
        return;
    }
    std::vector<uint8_t> block(size);
    if(host.to_host) {
        if(!card.read_block(block)) {
            // Nothing more comes from the card: the data timer runs out.
            host.data_action = vesk_sim_schedule_ns(bus_ns(host.dtimer), data_timeout, nullptr);
            return;
        }
        if(dma) {
            std::memcpy(memory, block.data(), size);
            to_memory += size;
        } else {
            host.pending.insert(host.pending.end(), block.begin(), block.end());
            fifo_refill();
        }
    } else {
        std::memcpy(block.data(), memory, size);
        from_memory += size;
        if(!card.write_block(block)) {
            stop_data(kDcrcFail);
            return;
        }
    }
    host.offset += static_cast<uint32_t>(size);
    host.dcount = host.dlen - host.offset;
    if(host.offset >= host.dlen) {
        finish_transfer();
    } else {
        schedule_block(block_ns());
    }
}

// The card opened (or did not open) its data phase: start moving blocks.
void start_data_flow() {
    Card& card = *the_card;
    host.dpsm_waiting = false;
    if(host.data_action) vesk_sim_cancel(host.data_action);
    host.data_action = 0;
    const auto wanted = host.to_host ? DataDirection::ToHost : DataDirection::ToCard;
    const uint64_t timer_ns = bus_ns(host.dtimer);
    if(card.data_direction() != wanted || card.take_data_timeout_fault()) {
        host.data_action = vesk_sim_schedule_ns(timer_ns, data_timeout, nullptr);
        return;
    }
    const uint64_t delay = card.faults().data_delay_ns;
    if(delay > timer_ns) {
        host.data_action = vesk_sim_schedule_ns(timer_ns, data_timeout, nullptr);
        return;
    }
    schedule_block(delay + block_ns());
}

void start_dpsm(bool wait_for_command) {
    host.dpsm_active = true;
    host.to_host = (host.dctrl & kDctrlDtdir) != 0;
    host.offset = 0;
    host.dcount = host.dlen;
    host.fifo_mode = (host.idmactrl & kIdmaEn) == 0;
    host.pending.clear();
    if(wait_for_command) {
        host.dpsm_waiting = true;
        return;
    }
    // Enabled ahead of the command: the data timer runs until the card answers.
    host.dpsm_waiting = true;
    host.data_action = vesk_sim_schedule_ns(bus_ns(host.dtimer) + bus_ns(200), data_timeout, nullptr);
}

void command_done(void*) {
    host.cmd_action = 0;
    host.cpsm_busy = false;
    // The enable bit clears once the command path is idle again, so writing the register back
    // later (clearing CMDTRANS after the data, as the interrupt handler does) sends nothing.
    host.cmd &= ~kCpsmEn;
    Card& the = card();
    const uint32_t index = host.cmd & kCmdIndexMask;
    const uint32_t wait = (host.cmd >> kWaitRespShift) & 3u;
    const bool powered = (host.power & 3u) == 3u;
    if(powered && bus_clock_hz() > the.max_clock_hz()) ++violations;
    const CardResponse response = powered ? the.command(index, host.arg) : CardResponse{};
    if(vesk_sim_wire_records()) log_of_commands.push_back({index, host.arg, bus_clock_hz()});
    if(host.cmd & kCmdStop) {
        const bool was_active = host.dpsm_active;
        stop_data(0);
        host.fifo.clear();
        host.pending.clear();
        if(was_active) host.sta |= kDabort;
    }
    uint32_t flags = 0;
    if(wait == 0) {
        flags = kCmdSent;
    } else if(response.kind == CardResponse::None) {
        flags = kCtimeout;
    } else {
        host.respcmd = response.kind == CardResponse::Long ? 0x3Fu : index;
        if(response.kind == CardResponse::Long) {
            for(int i = 0; i < 4; ++i) host.resp[i] = response.words[i];
        } else {
            host.resp[0] = response.words[0];
        }
        // A response without a CRC read as one with it fails the check.
        const bool crc_bad = response.crc_error || (response.kind == CardResponse::ShortNoCrc && wait == 1);
        flags = crc_bad ? kCcrcFail : kCmdRend;
    }
    if(host.dpsm_waiting && flags != kCtimeout && the.data_direction() != DataDirection::None) start_data_flow();
    if((host.cmd & kCmdTrans) && host.dpsm_waiting && host.data_action == 0) start_data_flow();
    set_flags(flags);
}

void start_command() {
    if(host.cmd_action) vesk_sim_cancel(host.cmd_action);
    host.cpsm_busy = true;
    const uint32_t wait = (host.cmd >> kWaitRespShift) & 3u;
    // The command, then the response (or the 64 clocks the host waits for one).
    const uint64_t clocks = wait == 0 ? 48 + 8 : 48 + 64 + (wait == 3 ? 136 : 48);
    if(host.cmd & kCmdTrans) start_dpsm(true);
    host.cmd_action = vesk_sim_schedule_ns(bus_ns(clocks), command_done, nullptr);
}

uint32_t status() {
    uint32_t value = host.sta;
    if(host.cpsm_busy) value |= kCpsmAct;
    if(host.dpsm_active || host.dpsm_waiting) value |= kDpsmAct;
    if(host.fifo.size() >= kFifoWords / 2) value |= kRxFifoHf;
    if(host.fifo.size() >= kFifoWords) value |= kRxFifoF;
    if(host.fifo.empty()) value |= kRxFifoE | kTxFifoE;
    if(the_card && the_card->state() == card_state::kProgram) value |= kBusyD0;
    return value;
}

uint32_t read(void*, uint32_t offset, unsigned) {
    if(offset >= kFifo && offset < kFifoEnd) {
        if(host.fifo.empty()) return 0;
        const uint32_t word = host.fifo.front();
        host.fifo.pop_front();
        fifo_refill();
        return word;
    }
    switch(offset) {
    case kPower:
        return host.power;
    case kClkcr:
        return host.clkcr;
    case kArg:
        return host.arg;
    case kCmd:
        return host.cmd;
    case kRespCmd:
        return host.respcmd;
    case kResp1:
    case kResp1 + 4:
    case kResp1 + 8:
    case kResp1 + 12:
        return host.resp[(offset - kResp1) / 4];
    case kDtimer:
        return host.dtimer;
    case kDlen:
        return host.dlen;
    case kDctrl:
        return host.dctrl;
    case kDcount:
        return host.dcount;
    case kSta:
        vesk_sim_bus_read_steady(); // commands, blocks and busy end in actions
        return status();
    case kMask:
        return host.mask;
    case kIdmaCtrl:
        return host.idmactrl;
    case kIdmaBsize:
        return host.idmabsize;
    case kIdmaBase:
        return host.idmabase;
    default:
        return 0;
    }
}

void write(void*, uint32_t offset, uint32_t value, unsigned) {
    switch(offset) {
    case kPower:
        host.power = value & 0x1Fu;
        break;
    case kClkcr:
        host.clkcr = value & 0x003FF3FFu;
        break;
    case kArg:
        host.arg = value;
        break;
    case kCmd:
        host.cmd = value & 0x1FFFFu;
        if(value & kCpsmEn) start_command();
        break;
    case kDtimer:
        host.dtimer = value;
        break;
    case kDlen:
        host.dlen = value & 0x01FFFFFFu;
        break;
    case kDctrl:
        if(value & kDctrlFifoRst) {
            host.fifo.clear();
            host.pending.clear();
        }
        host.dctrl = value & 0x3FFFu & ~kDctrlFifoRst;
        if((value & kDctrlDten) && !host.dpsm_active) start_dpsm(false);
        break;
    case kIcr:
        host.sta &= ~(value & kStaticFlags);
        break;
    case kMask:
        host.mask = value;
        update_irq();
        break;
    case kIdmaCtrl:
        host.idmactrl = value & 3u;
        // Without its DMA the data path has nowhere to put data: nothing reaches memory any more.
        if(!(value & kIdmaEn) && host.dpsm_active && !host.fifo_mode) stop_data(0);
        break;
    case kIdmaBsize:
        host.idmabsize = value;
        break;
    case kIdmaBase:
        host.idmabase = value;
        break;
    default:
        break;
    }
}

void reset_host(void*) {
    if(host.cmd_action) vesk_sim_cancel(host.cmd_action);
    if(host.data_action) vesk_sim_cancel(host.data_action);
    host = Host{};
    dma_windows.clear();
    if(the_card) the_card->power_up();
}

void attach() {
    host = Host{};
    dma_windows.clear();
    log_of_commands.clear();
    violations = 0;
    to_memory = from_memory = 0;
    if(the_card) the_card->power_up();
    vesk_sim_bus_map("SDMMC1", kBase, kSize, read, write, nullptr);
    vesk_sim_on_reset(reset_host, nullptr);
}

} // namespace

bool insert_card(CardKind kind, const std::string& image_path) {
    const int fd = ::open(image_path.c_str(), O_RDWR | O_CLOEXEC);
    if(fd < 0) return false;
    the_card = std::make_unique<Card>(kind, fd);
    return the_card->open_ok();
}

void eject_card() {
    the_card.reset();
}

Card& card() {
    if(!the_card) the_card = std::make_unique<Card>(CardKind::Sdhc, open_default_image());
    return *the_card;
}

CardFaults& faults() {
    return card().faults();
}

const std::vector<CommandRecord>& command_log() {
    return log_of_commands;
}

uint32_t clock_violations() {
    return violations;
}

uint64_t dma_bytes_to_memory() {
    return to_memory;
}

uint64_t dma_bytes_from_memory() {
    return from_memory;
}

} // namespace vesk::sim::sdmmc

// The address the internal DMA is given for a buffer of the image: on the board the buffer's
// own address; here a 32-bit name the model turns back into the host pointer.
extern "C" uint32_t vesk_hal_sdmmc_dma_address(const void* buffer) {
    const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer));
    vesk::sim::sdmmc::dma_windows[address] = static_cast<uint8_t*>(const_cast<void*>(buffer));
    return address;
}

VESK_SIM_MODEL(sdmmc, vesk::sim::sdmmc::attach)
