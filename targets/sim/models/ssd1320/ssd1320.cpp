// The back display's panel controller: commands and display data from SPI1 (mode 3, 8-bit
// frames, chip select PA6, data/command PC4), its memory, the panel scan on virtual time with
// the frame signal FR on PC5, and the picture each complete frame showed. A write into a
// memory row that the scan of the current frame has already passed shows only in the next
// frame; a frame that showed both rows written before their scan and rows written after it
// is torn. See vesk_sim_ssd1320.h for the panel wiring.

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <string>

#include "vesk_sim.h"
#include "vesk_sim_gpio.h"
#include "vesk_sim_spi.h"
#include "vesk_sim_ssd1320.h"

namespace {

constexpr uint32_t kRows = 160;   // the controller's memory rows
constexpr uint32_t kColumns = 80; // bytes a row (two pixels each)
constexpr uint32_t kPanelRows = VESK_SIM_SSD1320_HEIGHT;
constexpr uint32_t kPanelFirstLine = 40; // the panel's first row on the controller's row lines
constexpr uint8_t kPortA = 0, kPortC = 2;
constexpr uint8_t kSupplyPin = 0, kFrPin = 5;
constexpr uint8_t kSpiMode = 3;

struct Parser {
    uint8_t command = 0;
    uint8_t needed = 0;
    uint8_t count = 0;
    std::array<uint8_t, 16> parameters{};
    bool active = false;
};

struct Controller {
    std::array<uint8_t, kRows * kColumns> memory{};
    Parser parser;
    bool locked = false;
    bool display_on = false;
    bool all_on = false;
    bool inverse = false;
    bool column_remap = true; // 0xA1: columns as written
    bool row_remap = false;   // 0xC8: rows bottom to top
    uint8_t contrast = 0x7F;
    uint8_t mux = 0x9F;
    uint8_t offset = 0;
    uint8_t start_line = 0;
    uint8_t clock_div = 0x10;
    uint8_t phase = 0x22;
    uint8_t memory_mode = 0;
    uint8_t column_start = 0, column_end = kColumns - 1, row_start = 0, row_end = kRows - 1;
    uint8_t column = 0, row = 0;
    std::array<uint8_t, 15> grey_table{};
};

// One frame of the scan: which panel rows took their memory row before a write reached it
// (kept as they were), which were written before their scan.
struct Scan {
    VeskSimActionId action = 0;
    bool running = false;
    bool fr_high = false;
    uint64_t start_ns = 0;
    uint64_t frame_ns = 0;
    std::bitset<kPanelRows> kept;
    std::bitset<kPanelRows> written_before;
    std::array<std::array<uint8_t, kColumns>, kPanelRows> kept_rows{};
};

// Where the scan stands for the memory row being written: worked out once per row and scan
// frame, not per byte. Any command or a new scan frame makes it stale.
struct RowScan {
    bool valid = false;
    uint8_t row = 0;
    uint32_t panel_row = 0; // kPanelRows: no panel row shows it
    uint64_t scan_ns = 0;
};

struct Model {
    Controller controller;
    Scan scan;
    RowScan row_scan;
    VeskSimSsd1320Picture picture{};
    bool changed_since_compose = true; // memory or settings
    uint64_t changes = 0;
    uint64_t frames = 0;
    uint64_t torn = 0;
    uint32_t violations = 0;
    std::string last_violation;
};

Model model;

void violation(const char* format, unsigned value) {
    char text[96];
    std::snprintf(text, sizeof(text), format, value);
    model.violations++;
    model.last_violation = text;
}

// The commands the controller knows, with the number of parameters each takes.
struct Command {
    uint8_t code;
    uint8_t parameters;
};
constexpr Command kCommands[] = {
    {0x20, 1}, {0x21, 2}, {0x22, 2}, {0x25, 1}, {0x81, 1}, {0xA0, 0}, {0xA1, 0}, {0xA2, 1},  {0xA4, 0}, {0xA5, 0},
    {0xA6, 0}, {0xA7, 0}, {0xA8, 1}, {0xAD, 1}, {0xAE, 0}, {0xAF, 0}, {0xBC, 1}, {0xBE, 15}, {0xBF, 0}, {0xC0, 0},
    {0xC8, 0}, {0xD3, 1}, {0xD5, 1}, {0xD8, 3}, {0xD9, 1}, {0xDA, 1}, {0xDB, 1}, {0xFD, 1},
};

const Command* find_command(uint8_t code) {
    for(const Command& command : kCommands) {
        if(command.code == code) return &command;
    }
    return nullptr;
}

bool supply_on() {
    return vesk_sim_gpio_level(kPortA, kSupplyPin);
}

uint32_t panel_lines() {
    const uint32_t lines = model.controller.mux + 1u;
    return lines < kPanelRows ? lines : kPanelRows;
}

// The memory row a panel row shows.
uint32_t memory_row_of(uint32_t panel_row) {
    const Controller& c = model.controller;
    const uint32_t line = c.row_remap ? kPanelRows - 1 - panel_row : panel_row;
    return (kPanelFirstLine + line + c.offset + c.start_line) % kRows;
}

// The panel row that shows a memory row; kPanelRows when none does.
uint32_t panel_row_of(uint32_t memory_row) {
    const Controller& c = model.controller;
    const uint32_t line = (memory_row + 3 * kRows - kPanelFirstLine - c.offset - c.start_line) % kRows;
    if(line >= kPanelRows) return kPanelRows;
    return c.row_remap ? kPanelRows - 1 - line : line;
}

uint64_t row_ns() {
    const Controller& c = model.controller;
    const uint64_t divide = (c.clock_div & 0x0Fu) + 1u;
    const uint64_t oscillator_hz = 1000000u + 50000u * (c.clock_div >> 4);
    const uint64_t clocks = 50u + (c.phase & 0x0Fu) + (c.phase >> 4);
    return divide * clocks * 1000000000ull / oscillator_hz;
}

// When the scan of the current frame reaches a panel row (the middle of its time).
uint64_t scan_time(uint32_t panel_row) {
    return model.scan.start_ns + (2 * panel_row + 1) * (model.scan.frame_ns / kPanelRows) / 2;
}

// The frame just scanned becomes the picture.
void compose() {
    Scan& s = model.scan;
    const Controller& c = model.controller;
    if(s.written_before.any() && s.kept.any()) model.torn++;
    const bool lit = c.display_on && supply_on();
    // Most frames show what the last one showed: nothing reached the controller since.
    if(!model.changed_since_compose && lit == model.picture.lit) return;
    // A row kept from before a write shows the write only in the next frame.
    model.changed_since_compose = s.kept.any();
    VeskSimSsd1320Picture next;
    std::memset(&next, 0, sizeof(next));
    next.contrast = c.contrast;
    next.lit = lit;
    // What a memory level shows: all on and inverse apply to every pixel.
    std::array<uint8_t, 16> shown{};
    for(uint8_t level = 0; level < 16; level++) {
        const uint8_t on = c.all_on ? 15 : level;
        shown[level] = c.inverse ? 15 - on : on;
    }
    for(uint32_t r = 0; lit && r < kPanelRows; r++) {
        const uint8_t* row = s.kept[r] ? s.kept_rows[r].data() : &c.memory[memory_row_of(r) * kColumns];
        uint8_t* out = next.grey[r];
        if(r >= panel_lines()) {
            std::memset(out, shown[0], VESK_SIM_SSD1320_WIDTH);
            continue;
        }
        // Two pixels a byte, the low nibble first; without the column remap the row runs
        // backwards.
        for(uint32_t i = 0; i < kColumns; i++) {
            const uint8_t low = shown[row[i] & 0x0Fu], high = shown[row[i] >> 4];
            if(c.column_remap) {
                out[2 * i] = low;
                out[2 * i + 1] = high;
            } else {
                out[VESK_SIM_SSD1320_WIDTH - 1 - 2 * i] = low;
                out[VESK_SIM_SSD1320_WIDTH - 2 - 2 * i] = high;
            }
        }
    }
    if(std::memcmp(&next, &model.picture, sizeof(next)) != 0) {
        model.picture = next;
        model.changes++;
    }
    s.kept.reset();
    s.written_before.reset();
}

void drive_fr(bool high) {
    model.scan.fr_high = high;
    vesk_sim_gpio_set_external(kPortC, kFrPin, high ? VeskSimGpioExternalHigh : VeskSimGpioExternalLow);
}

void frame_edge(void*);

void start_frame() {
    Scan& s = model.scan;
    s.start_ns = vesk_sim_now_ns();
    s.frame_ns = row_ns() * kPanelRows;
    model.row_scan.valid = false;
    drive_fr(true);
    s.action = vesk_sim_schedule_ns(s.frame_ns / 2, frame_edge, nullptr);
}

// FR falls half way through a frame and rises again at the start of the next one.
void frame_edge(void*) {
    // The frame shows what reached the controller before its edge.
    vesk_sim_spi_catch_up(VeskSimSpi1);
    Scan& s = model.scan;
    s.action = 0;
    if(s.fr_high) {
        drive_fr(false);
        s.action = vesk_sim_schedule_ns(s.start_ns + s.frame_ns - vesk_sim_now_ns(), frame_edge, nullptr);
        return;
    }
    model.frames++;
    compose();
    start_frame();
}

void set_display(bool on) {
    Scan& s = model.scan;
    model.controller.display_on = on;
    if(on && !s.running) {
        s.running = true;
        start_frame();
    } else if(!on && s.running) {
        if(s.action != 0) vesk_sim_cancel(s.action);
        s.action = 0;
        s.running = false;
        drive_fr(false);
        compose();
    }
}

void execute(uint8_t command, const uint8_t* p) {
    Controller& c = model.controller;
    if(c.locked && command != 0xFD) return;
    model.changed_since_compose = true;
    model.row_scan.valid = false;
    switch(command) {
    case 0x20:
        c.memory_mode = p[0] & 0x03u;
        break;
    case 0x21:
    case 0x22: {
        const uint32_t limit = command == 0x21 ? kColumns : kRows;
        if(p[0] >= limit || p[1] >= limit || p[0] > p[1]) {
            violation("window 0x%02X out of range", command);
            break;
        }
        if(command == 0x21) {
            c.column_start = c.column = p[0];
            c.column_end = p[1];
        } else {
            c.row_start = c.row = p[0];
            c.row_end = p[1];
        }
        break;
    }
    case 0x81:
        c.contrast = p[0];
        break;
    case 0xA0:
    case 0xA1:
        c.column_remap = command == 0xA1;
        break;
    case 0xA2:
        c.start_line = p[0] % kRows;
        break;
    case 0xA4:
    case 0xA5:
        c.all_on = command == 0xA5;
        break;
    case 0xA6:
    case 0xA7:
        c.inverse = command == 0xA7;
        break;
    case 0xA8:
        c.mux = p[0];
        break;
    case 0xAE:
    case 0xAF:
        set_display(command == 0xAF);
        break;
    case 0xBE:
        std::memcpy(c.grey_table.data(), p, c.grey_table.size());
        break;
    case 0xC0:
    case 0xC8:
        c.row_remap = command == 0xC8;
        break;
    case 0xD3:
        c.offset = p[0] % kRows;
        break;
    case 0xD5:
        c.clock_div = p[0];
        break;
    case 0xD9:
        c.phase = p[0];
        break;
    case 0xFD:
        c.locked = p[0] == 0x16;
        break;
    default:
        break; // settings of the analogue side: no effect on the picture
    }
}

void command_byte(uint8_t byte) {
    Parser& p = model.controller.parser;
    if(!p.active) {
        const Command* command = find_command(byte);
        if(command == nullptr) {
            violation("unknown command 0x%02X", byte);
            return;
        }
        p = Parser{};
        p.command = byte;
        p.needed = command->parameters;
        p.active = true;
    } else {
        p.parameters[p.count++] = byte;
    }
    if(p.count == p.needed) {
        p.active = false;
        execute(p.command, p.parameters.data());
    }
}

const RowScan& row_scan_of(uint8_t row) {
    RowScan& rs = model.row_scan;
    if(!rs.valid || rs.row != row) {
        rs.valid = true;
        rs.row = row;
        rs.panel_row = panel_row_of(row);
        rs.scan_ns = rs.panel_row < kPanelRows ? scan_time(rs.panel_row) : 0;
    }
    return rs;
}

// A write into the current memory row, shown on panel row r, before or after the scan reached
// that row in this frame.
void note_write(uint32_t r, bool after_scan) {
    Scan& s = model.scan;
    if(s.kept[r]) return;
    if(after_scan) {
        // The scan has shown this row already: the frame keeps what it showed.
        std::memcpy(s.kept_rows[r].data(), &model.controller.memory[model.controller.row * kColumns], kColumns);
        s.kept[r] = true;
    } else {
        s.written_before[r] = true;
    }
}

void data_byte(uint8_t byte, uint64_t time_ns) {
    Controller& c = model.controller;
    if(c.parser.active) {
        violation("display data inside command 0x%02X", c.parser.command);
        c.parser.active = false;
    }
    if(const RowScan& rs = row_scan_of(c.row); model.scan.running && rs.panel_row < kPanelRows) {
        note_write(rs.panel_row, time_ns >= rs.scan_ns);
    }
    c.memory[c.row * kColumns + c.column] = byte;
    model.changed_since_compose = true;
    // Horizontal addressing walks the columns of a row; vertical the rows of a column.
    const bool vertical = c.memory_mode == 1;
    uint8_t& first = vertical ? c.row : c.column;
    uint8_t& second = vertical ? c.column : c.row;
    const uint8_t first_end = vertical ? c.row_end : c.column_end;
    const uint8_t first_start = vertical ? c.row_start : c.column_start;
    const uint8_t second_end = vertical ? c.column_end : c.row_end;
    const uint8_t second_start = vertical ? c.column_start : c.row_start;
    if(first < first_end) {
        first++;
    } else {
        first = first_start;
        second = second < second_end ? second + 1 : second_start;
    }
}

void take(const VeskSimSpiFrame& frame) {
    if(frame.cs) return;
    if(frame.bits != 8 || frame.mode != kSpiMode) {
        violation("frame of %u bits or a wrong clock mode", frame.bits);
        return;
    }
    const auto byte = static_cast<uint8_t>(frame.mosi);
    if(frame.dc) {
        data_byte(byte, frame.time_ns);
    } else {
        command_byte(byte);
    }
}

bool on_frame(void*, const VeskSimSpiFrame* frame, uint32_t*) {
    take(*frame);
    return false;
}

bool is_data(const VeskSimSpiFrame& frame) {
    return !frame.cs && frame.dc && frame.bits == 8 && frame.mode == kSpiMode;
}

// Display data in horizontal addressing, a row's part at a time: the scan's position is looked
// at once for each part (a part written across the scan of its row goes byte by byte).
void data_run(const VeskSimSpiFrame* frames, size_t count) {
    Controller& c = model.controller;
    size_t i = 0;
    while(i < count) {
        if(c.memory_mode == 1 || c.parser.active || c.column > c.column_end) {
            data_byte(static_cast<uint8_t>(frames[i].mosi), frames[i].time_ns);
            i++;
            continue;
        }
        const size_t n = std::min<size_t>(count - i, c.column_end - c.column + 1u);
        if(const RowScan& rs = row_scan_of(c.row); model.scan.running && rs.panel_row < kPanelRows) {
            const bool before = frames[i + n - 1].time_ns < rs.scan_ns, after = frames[i].time_ns >= rs.scan_ns;
            if(!before && !after) {
                for(size_t k = 0; k < n; k++)
                    data_byte(static_cast<uint8_t>(frames[i + k].mosi), frames[i + k].time_ns);
                i += n;
                continue;
            }
            note_write(rs.panel_row, after);
        }
        uint8_t* out = &c.memory[c.row * kColumns + c.column];
        for(size_t k = 0; k < n; k++) out[k] = static_cast<uint8_t>(frames[i + k].mosi);
        model.changed_since_compose = true;
        i += n;
        if(c.column + n <= c.column_end) {
            c.column = static_cast<uint8_t>(c.column + n);
        } else {
            c.column = c.column_start;
            c.row = c.row < c.row_end ? c.row + 1 : c.row_start;
        }
    }
}

void on_frames(void*, const VeskSimSpiFrame* frames, size_t count) {
    for(size_t i = 0; i < count;) {
        size_t end = i;
        while(end < count && is_data(frames[end])) end++;
        if(end > i) {
            data_run(frames + i, end - i);
            i = end;
        } else {
            take(frames[i++]);
        }
    }
}

void on_chip_select(void*, bool level) {
    Parser& p = model.controller.parser;
    if(level && p.active) {
        violation("command 0x%02X cut short", p.command);
        p.active = false;
    }
}

// A reset of the microcontroller does not reach the controller; only its scheduled frame
// edge is lost with every other action and starts again.
void on_reset(void*) {
    Scan& s = model.scan;
    s.action = 0;
    if(s.running) start_frame();
}

void attach() {
    model = Model{};
    // Memory holds noise at power-up, so a frame not cleared shows.
    uint32_t seed = 0x2545F491u;
    for(uint8_t& byte : model.controller.memory) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    drive_fr(false);
    static const VeskSimSpiDevice device = {"ssd1320", nullptr, on_frame, on_chip_select, on_frames};
    vesk_sim_spi_attach(VeskSimSpi1, &device);
    vesk_sim_on_reset(on_reset, nullptr);
}

} // namespace

extern "C" {

void vesk_sim_ssd1320_picture(VeskSimSsd1320Picture* out) {
    *out = model.picture;
}

uint64_t vesk_sim_ssd1320_changes(void) {
    return model.changes;
}

void vesk_sim_ssd1320_state(VeskSimSsd1320State* out) {
    vesk_sim_spi_catch_up(VeskSimSpi1);
    *out = VeskSimSsd1320State{};
    out->frames = model.frames;
    out->torn_frames = model.torn;
    out->frame_ns = row_ns() * kPanelRows;
    out->last_fr_ns = model.scan.start_ns;
    out->violations = model.violations;
    out->display_on = model.controller.display_on;
    out->supply_on = supply_on();
    std::memcpy(out->grey_table, model.controller.grey_table.data(), sizeof(out->grey_table));
}

const char* vesk_sim_ssd1320_last_violation(void) {
    return model.last_violation.c_str();
}

uint8_t vesk_sim_ssd1320_memory(uint32_t row, uint32_t column) {
    vesk_sim_spi_catch_up(VeskSimSpi1);
    return row < kRows && column < kColumns ? model.controller.memory[row * kColumns + column] : 0;
}

} // extern "C"

// After the SPI buses: models attach in name order, and a bus's attach empties its table.
VESK_SIM_MODEL(ssd1320, attach)
