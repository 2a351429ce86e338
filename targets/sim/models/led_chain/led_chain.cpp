// The front matrix: the LED driver chain decoding OCTOSPI1's two data lines clock by clock,
// the row selector on SPI2, and the picture they show with the scan timers. The bit stream is
// taken when it is written and decoded when its time has come: at an event at the end of each
// transfer, or when the picture is asked for. See vesk_sim_led_chain.h for the chips.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "../../../device/vesk_hal/front_display/vesk_hal_tim_regs.h"
#include "../../../device/vesk_hal/gpio/vesk_hal_gpio_regs.h"
#include "../../../device/vesk_hal/spi/vesk_hal_spi_regs.h"
#include "vesk_sim.h"
#include "vesk_sim_gpdma.h"
#include "vesk_sim_gpio.h"
#include "vesk_sim_led_chain.h"
#include "vesk_sim_octospi.h"
#include "vesk_sim_spi.h"
#include "vesk_sim_tim.h"

namespace {

constexpr uint32_t kChips = 3;
constexpr uint32_t kWords = 3;   // per chip: blue, green, red
constexpr uint32_t kSlots = 384; // pixel slots per chip
constexpr uint32_t kLines = 24;  // scan lines (columns per chip)
constexpr uint32_t kChainBits = kChips * kWords * 16;
constexpr uint32_t kClocksPerByte = 4;
constexpr size_t kBurstsKept = 1024;
constexpr uint8_t kRowsOff = 0x20;
constexpr uint8_t kPortA = 0, kPortB = 1;

constexpr uint8_t kLineCodes[kLines] = {17, 9,  25, 5,  21, 13, 29, 2,  18, 10, 26, 6,
                                        22, 14, 30, 64, 80, 72, 88, 68, 84, 76, 92, 1};

enum Command : uint32_t {
    DataLatch = 1,
    Vsync = 3,
    WriteCfg1 = 4,
    WriteCfg2 = 6,
    WriteCfg3 = 8,
    WriteCfg4 = 10,
    EnOp = 12,
    DisOp = 13,
    Preactive = 14,
    LastCommand = 15,
};

using Pixel = std::array<uint16_t, kWords>;

struct Chip {
    std::array<std::array<uint16_t, kWords>, 4> config{};
    std::array<Pixel, kSlots> written{};
    std::array<Pixel, kSlots> shown{};
};

// Bytes written to the data lines, decoded when their time has come.
struct Chunk {
    std::vector<uint8_t> bytes;
    uint64_t start_ns;
    uint64_t byte_ns;
    size_t next = 0;
    bool new_burst = false;
    int32_t scan_position = -1;
};

// The chain's shift registers: the last nine 16-bit words shifted in, word 0 the first of them
// (the farthest chip's). Every clock shifts the whole chain, so it is kept in two registers.
class ShiftChain {
public:
    static_assert(kChips * kWords == 9, "one top word and eight in 128 bits");
    // `count` (1 to 48) bits, the first shifted in the highest.
    void shift_in(uint64_t bits, uint32_t count) {
        top_ = static_cast<uint16_t>((uint64_t{top_} << count) | static_cast<uint64_t>(rest_ >> (128 - count)));
        rest_ = (rest_ << count) | bits;
    }
    uint16_t word(uint32_t i) const {
        return i == 0 ? top_ : static_cast<uint16_t>(rest_ >> (16 * (kChips * kWords - 1 - i)));
    }

private:
    uint16_t top_ = 0;
    unsigned __int128 rest_ = 0;
};

struct Model {
    ShiftChain chain;
    uint32_t latch_run = 0;
    uint32_t clocks_since_command = 0;
    uint32_t previous_command = 0;
    std::array<Chip, kChips> chips{};
    bool outputs_on = false;
    uint32_t slot = 0;
    uint32_t vsync_position = 0;

    std::deque<Chunk> pending;
    uint64_t pushed_end_ns = 0;
    uint64_t decoded_end_ns = 0; // end of the last clock decoded
    uint64_t clock_ns = 0;
    bool in_burst = false;
    VeskSimLedBurst burst{};
    std::deque<VeskSimLedBurst> bursts;

    std::array<uint8_t, kLines> row_codes{};

    VeskSimLedPicture picture{};
    uint64_t changes = 0;
    uint64_t frames = 0;
    uint64_t vsyncs = 0;
    uint32_t dark = 0;
    uint32_t violations = 0;
    std::string last_violation;
    bool lit_seen = false;
    uint64_t frames_before_lit = 0;
    bool dark_when_lit = false;
};

Model model;

void violation(const char* format, long long value) {
    char text[112];
    std::snprintf(text, sizeof(text), format, value);
    model.violations++;
    model.last_violation = text;
}

bool routed(uint8_t port, uint8_t pin, uint32_t alt_fn) {
    if(vesk_sim_gpio_mode(port, pin) != VeskSimGpioModeAlternate) return false;
    const uint32_t afr = vesk_sim_gpio_register(port, pin < 8 ? VESK_GPIO_AFRL : VESK_GPIO_AFRH);
    return ((afr >> ((pin % 8) * 4)) & 0xFu) == alt_fn;
}

uint32_t output_mode(VeskSimTim tim, uint32_t channel) {
    const uint32_t ccmr = vesk_sim_tim_register(tim, vesk_tim_ccmr_offset(channel));
    const uint32_t shift = vesk_tim_ocm_shift(channel);
    return ((ccmr >> shift) & 7u) | (((ccmr >> (shift + 12)) & 1u) << 3);
}

// The scan timer with its row latch: TIM5 counting, channel 2 in PWM on PA1, its update as
// trigger output.
bool scan_runs() {
    const uint32_t arr = vesk_sim_tim_register(VeskSimTim5, VESK_TIM_ARR);
    return vesk_sim_tim_counting(VeskSimTim5) &&
           (vesk_sim_tim_register(VeskSimTim5, VESK_TIM_CR2) & VESK_TIM_CR2_MMS) == VESK_TIM_CR2_MMS_UPDATE &&
           output_mode(VeskSimTim5, 2) == VESK_TIM_OCMODE_PWM1 &&
           (vesk_sim_tim_register(VeskSimTim5, VESK_TIM_CCER) & vesk_tim_ccer_e(2)) &&
           vesk_sim_tim_register(VeskSimTim5, vesk_tim_ccr(2)) <= arr && routed(kPortA, 1, 2);
}

// The grey-scale clock: TIM8 started by TIM5's trigger output for one burst of its repetition
// count, channel 4's complementary output in PWM on PB2, the burst inside a scan line.
bool grey_clock_runs() {
    const uint32_t smcr = vesk_sim_tim_register(VeskSimTim8, VESK_TIM_SMCR);
    const uint32_t cr1 = vesk_sim_tim_register(VeskSimTim8, VESK_TIM_CR1);
    if((smcr & VESK_TIM_SMCR_SMS) != VESK_TIM_SMCR_SMS_TRIGGER || (smcr & VESK_TIM_SMCR_TS) != VESK_TIM_SMCR_TS_ITR4 ||
       !(cr1 & VESK_TIM_CR1_OPM) || output_mode(VeskSimTim8, 4) != VESK_TIM_OCMODE_PWM1 ||
       !(vesk_sim_tim_register(VeskSimTim8, VESK_TIM_CCER) & vesk_tim_ccer_ne(4)) ||
       !(vesk_sim_tim_register(VeskSimTim8, VESK_TIM_BDTR) & VESK_TIM_BDTR_MOE) || !routed(kPortB, 2, 3)) {
        return false;
    }
    const uint64_t burst_ns =
        (uint64_t{vesk_sim_tim_register(VeskSimTim8, VESK_TIM_RCR)} + 1) * vesk_sim_tim_period_ns(VeskSimTim8);
    return burst_ns <= vesk_sim_tim_period_ns(VeskSimTim5);
}

int32_t column_of(uint8_t code) {
    for(uint32_t column = 0; column < kLines; column++) {
        if(kLineCodes[column] == code) return static_cast<int32_t>(column);
    }
    return -1;
}

uint32_t led_row(uint32_t channel) {
    return channel >= 8 ? channel - 8 : 15 - channel;
}

// What the matrix shows now; a change counts.
void compose() {
    uint32_t dark = 0;
    if(!vesk_sim_gpio_level(kPortB, 12)) dark |= VeskSimLedDarkSupply;
    if(!model.outputs_on) dark |= VeskSimLedDarkOutputs;
    if(!scan_runs()) dark |= VeskSimLedDarkScan;
    if(!grey_clock_runs()) dark |= VeskSimLedDarkGreyClock;
    if(std::none_of(model.row_codes.begin(), model.row_codes.end(), [](uint8_t c) { return column_of(c) >= 0; })) {
        dark |= VeskSimLedDarkRows;
    }
    model.dark = dark;
    VeskSimLedPicture next{};
    next.lit = dark == 0;
    if(next.lit && !model.lit_seen) {
        model.lit_seen = true;
        model.frames_before_lit = model.frames;
        model.dark_when_lit = std::all_of(model.chips.begin(), model.chips.end(), [](const Chip& chip) {
            return std::all_of(chip.shown.begin(), chip.shown.end(), [](const Pixel& p) { return p == Pixel{}; });
        });
    }
    for(uint32_t line = 0; next.lit && line < kLines; line++) {
        // The chips' line `line` goes out with the row byte of its place in the cycle.
        const int32_t column = column_of(model.row_codes[(line + model.vsync_position) % kLines]);
        if(column < 0) continue;
        for(uint32_t chip = 0; chip < kChips; chip++) {
            for(uint32_t channel = 0; channel < 16; channel++) {
                const Pixel& p = model.chips[chip].shown[line * 16 + channel];
                uint16_t* rgb = next.rgb[led_row(channel)][chip * kLines + static_cast<uint32_t>(column)];
                rgb[0] = p[2];
                rgb[1] = p[1];
                rgb[2] = p[0];
            }
        }
    }
    if(std::memcmp(&next, &model.picture, sizeof(next)) != 0) {
        model.picture = next;
        model.changes++;
    }
}

void command(uint32_t length) {
    const uint32_t clocks = model.clocks_since_command;
    const uint32_t previous = model.previous_command;
    model.clocks_since_command = 0;
    model.previous_command = length;
    switch(length) {
    case DataLatch:
        if(clocks < kChainBits || (previous == DataLatch && clocks != kChainBits)) {
            violation("data latch after %lld clocks", clocks);
        }
        for(uint32_t chip = 0; chip < kChips; chip++) {
            Pixel& pixel = model.chips[chip].written[model.slot];
            for(uint32_t w = 0; w < kWords; w++) pixel[w] = model.chain.word((kChips - 1 - chip) * kWords + w);
        }
        model.burst.data_latches++;
        if(++model.slot == kSlots) {
            model.slot = 0;
            model.frames++;
            for(Chip& chip : model.chips) chip.shown = chip.written;
        }
        return;
    case Vsync:
        model.slot = 0;
        model.vsyncs++;
        model.burst.vsync = true;
        model.vsync_position = model.burst.scan_position > 0 ? static_cast<uint32_t>(model.burst.scan_position) : 0;
        return;
    case WriteCfg1:
    case WriteCfg2:
    case WriteCfg3:
    case WriteCfg4:
        if(previous != Preactive) violation("register write %lld without preactive", length);
        for(uint32_t chip = 0; chip < kChips; chip++) {
            for(uint32_t w = 0; w < kWords; w++) {
                model.chips[chip].config[length / 2 - 2][w] = model.chain.word((kChips - 1 - chip) * kWords + w);
            }
        }
        return;
    case EnOp:
    case DisOp:
        model.outputs_on = length == EnOp;
        return;
    default:
        if(length > LastCommand) violation("latch held for %lld clocks", length);
        return;
    }
}

void shift_in(uint64_t bits, uint32_t count) {
    model.chain.shift_in(bits, count);
    model.clocks_since_command += count;
}

constexpr uint32_t data_nibble(uint32_t byte) {
    return ((byte >> 3) & 8u) | ((byte >> 2) & 4u) | ((byte >> 1) & 2u) | (byte & 1u);
}

// One byte: four clocks, the latch line in bits 7, 5, 3, 1 and the data in bits 6, 4, 2, 0.
void decode_byte(uint8_t byte) {
    if((byte & 0xAAu) == 0 && model.latch_run == 0) {
        shift_in(data_nibble(byte), 4);
        return;
    }
    for(int clock = 3; clock >= 0; clock--) {
        const bool latch = (byte >> (2 * clock + 1)) & 1u;
        if(!latch && model.latch_run > 0) {
            command(model.latch_run);
            model.latch_run = 0;
        }
        shift_in((byte >> (2 * clock)) & 1u, 1);
        if(latch) model.latch_run++;
    }
}

void end_burst() {
    if(!model.in_burst) return;
    if(model.latch_run > 0) command(model.latch_run);
    model.latch_run = 0;
    if(model.burst.data_latches > 0 && model.slot != 0) violation("frame cut after %lld pixel slots", model.slot);
    model.burst.end_ns = model.decoded_end_ns;
    model.bursts.push_back(model.burst);
    if(model.bursts.size() > kBurstsKept) model.bursts.pop_front();
    model.in_burst = false;
}

void begin_burst(const Chunk& chunk) {
    end_burst();
    model.in_burst = true;
    model.burst = VeskSimLedBurst{};
    model.burst.start_ns = chunk.start_ns;
    model.burst.scan_position = chunk.scan_position;
    model.clock_ns = chunk.byte_ns / kClocksPerByte;
    // The chips take a transfer in step with the scan: it starts in the last line of a cycle,
    // after the row selector's 24th byte.
    if(chunk.scan_position > 0) violation("transfer started %lld row bytes into a scan cycle", chunk.scan_position);
}

// Eight stream bytes, the first the highest, when none has its latch line high: their 32 data
// bits in order (bits 6, 4, 2, 0 of each byte are its four clocks).
std::optional<uint32_t> data_word(const uint8_t* bytes) {
    uint64_t x = 0;
    std::memcpy(&x, bytes, sizeof x);
    if constexpr(std::endian::native == std::endian::little) x = __builtin_bswap64(x);
    if((x & 0xAAAAAAAAAAAAAAAAull) != 0) return std::nullopt;
    x = (x | (x >> 1)) & 0x3333333333333333ull;
    x = (x | (x >> 2)) & 0x0F0F0F0F0F0F0F0Full;
    x = (x | (x >> 4)) & 0x00FF00FF00FF00FFull;
    x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
    return static_cast<uint32_t>(x | (x >> 16));
}

// Bytes [from, to) of a stream. Data bytes with the latch line low come in runs (a pixel's
// 144 bits between two latches): they go into the chain eight at a time, the rest of a run up
// to twelve at a time.
void decode_bytes(const uint8_t* bytes, size_t from, size_t to) {
    constexpr size_t kRun = 12;
    static constexpr auto kNibbles = [] {
        std::array<uint8_t, 256> nibbles{};
        for(uint32_t byte = 0; byte < 256; byte++) nibbles[byte] = static_cast<uint8_t>(data_nibble(byte));
        return nibbles;
    }();
    size_t i = from;
    while(i < to) {
        if((bytes[i] & 0xAAu) != 0 || model.latch_run != 0) {
            decode_byte(bytes[i++]);
            continue;
        }
        if(to - i >= 8) {
            if(const std::optional<uint32_t> word = data_word(bytes + i)) {
                shift_in(*word, 32);
                i += 8;
                continue;
            }
        }
        const size_t end = std::min(to, i + kRun);
        uint64_t bits = 0;
        size_t n = i;
        for(; n < end && (bytes[n] & 0xAAu) == 0; n++) bits = (bits << 4) | kNibbles[bytes[n]];
        shift_in(bits, static_cast<uint32_t>(4 * (n - i)));
        i = n;
    }
}

// Decodes what has gone out by `now_ns`; a transfer whose clock has stopped ends.
void decode_until(uint64_t now_ns) {
    while(!model.pending.empty()) {
        Chunk& chunk = model.pending.front();
        if(chunk.next < chunk.bytes.size()) {
            // The bytes whose last clock has passed.
            const size_t done = now_ns < chunk.start_ns + chunk.byte_ns
                                    ? 0
                                    : std::min<uint64_t>(chunk.bytes.size(), (now_ns - chunk.start_ns) / chunk.byte_ns);
            if(done <= chunk.next) return;
            if(chunk.next == 0 && chunk.new_burst) begin_burst(chunk);
            decode_bytes(chunk.bytes.data(), chunk.next, done);
            model.burst.bytes += done - chunk.next;
            chunk.next = done;
            model.decoded_end_ns = chunk.start_ns + done * chunk.byte_ns;
            if(done < chunk.bytes.size()) return;
        }
        model.pending.pop_front();
    }
    if(now_ns >= model.decoded_end_ns + 2 * model.clock_ns) end_burst();
}

// Brings everything up to now: the row selector's bytes (through the GPDMA), the chain's
// stream, and the picture.
void catch_up() {
    vesk_sim_gpdma_sync();
    decode_until(vesk_sim_now_ns());
    compose();
}

void decode_event(void*) {
    catch_up();
}

int32_t scan_channel() {
    return vesk_sim_gpdma_channel_to(VESK_SPI2_BASE + VESK_SPI_TXDR);
}

// Bytes on the data lines, taken as they are written; decoded once they have gone out.
void on_stream(void*, const uint8_t* bytes, size_t count, uint64_t start_ns, uint64_t byte_ns) {
    Chunk chunk;
    chunk.bytes.assign(bytes, bytes + count);
    chunk.start_ns = start_ns;
    chunk.byte_ns = byte_ns;
    chunk.new_burst = start_ns > model.pushed_end_ns + byte_ns / 2 || model.pushed_end_ns == 0;
    if(chunk.new_burst && vesk_sim_tim_counting(VeskSimTim5)) {
        const int32_t channel = scan_channel();
        uint32_t moved = 0;
        if(channel >= 0 && vesk_sim_gpdma_block_position(static_cast<uint32_t>(channel), start_ns, &moved)) {
            chunk.scan_position = static_cast<int32_t>(moved);
        }
    }
    const uint64_t end = start_ns + count * byte_ns;
    model.pushed_end_ns = end;
    model.pending.push_back(std::move(chunk));
    // Decoded after the clock has stopped.
    vesk_sim_schedule_ns(end + byte_ns - vesk_sim_now_ns(), decode_event, nullptr);
}

// The row selector: one byte per scan line, in the order of the cycle's row table.
bool on_row_byte(void*, const VeskSimSpiFrame* frame, uint32_t*) {
    if(frame->bits != 8 || frame->mode != 0) {
        violation("row byte of %lld bits or a wrong clock mode", frame->bits);
        return false;
    }
    const int32_t channel = scan_channel();
    uint32_t place = 0;
    if(channel >= 0 && vesk_sim_gpdma_block_position(static_cast<uint32_t>(channel), frame->time_ns, &place) &&
       place < kLines) {
        model.row_codes[place] = static_cast<uint8_t>(frame->mosi);
    }
    return false;
}

void attach() {
    model = Model{};
    model.row_codes.fill(kRowsOff);
    vesk_sim_octospi_set_listener(on_stream, nullptr);
    static const VeskSimSpiDevice rows = {"row selector", nullptr, on_row_byte, nullptr};
    vesk_sim_spi_attach(VeskSimSpi2, &rows);
}

} // namespace

extern "C" {

void vesk_sim_led_chain_picture(VeskSimLedPicture* out) {
    catch_up();
    *out = model.picture;
}

uint64_t vesk_sim_led_chain_changes(void) {
    catch_up();
    return model.changes;
}

void vesk_sim_led_chain_state(VeskSimLedChainState* out) {
    catch_up();
    *out = VeskSimLedChainState{};
    out->frames = model.frames;
    out->vsyncs = model.vsyncs;
    out->dark = model.dark;
    out->violations = model.violations;
    for(uint32_t chip = 0; chip < kChips; chip++) {
        for(uint32_t r = 0; r < 4; r++) {
            for(uint32_t w = 0; w < kWords; w++) out->config[chip][r][w] = model.chips[chip].config[r][w];
        }
    }
    out->lit_seen = model.lit_seen;
    out->frames_before_lit = model.frames_before_lit;
    out->dark_when_lit = model.dark_when_lit;
}

const char* vesk_sim_led_chain_last_violation(void) {
    return model.last_violation.c_str();
}

size_t vesk_sim_led_chain_bursts(VeskSimLedBurst* out, size_t max) {
    catch_up();
    for(size_t i = 0; i < max && i < model.bursts.size(); i++) out[i] = model.bursts[i];
    return model.bursts.size();
}

void vesk_sim_led_chain_row_codes(uint8_t out[24]) {
    catch_up();
    std::memcpy(out, model.row_codes.data(), kLines);
}

} // extern "C"

// After the SPI buses and OCTOSPI1: models attach in name order, and a bus's attach empties
// its device table.
VESK_SIM_MODEL(spi_led_chain, attach)
