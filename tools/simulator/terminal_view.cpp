// The live view: pictures to text, and drawing that text in place on the terminal.
#include "terminal_view.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "display_pixels.hpp"

namespace tambrel_sim {
namespace {

constexpr auto kMinInterval = std::chrono::milliseconds(50); // 20 views a second at most
constexpr const char* kUpperHalf = "\u2580";
constexpr size_t kLogWidth = 160;

// Writes cells, sending a colour only when it differs from the cell before.
class Cells {
public:
    explicit Cells(std::string& out) : out_(out) {}

    void cell(const Rgb& fg, const Rgb& bg, const char* glyph) {
        if(!fg_set_ || fg != fg_) set(38, fg), fg_ = fg, fg_set_ = true;
        if(!bg_set_ || bg != bg_) set(48, bg), bg_ = bg, bg_set_ = true;
        out_ += glyph;
    }

    void end_line() {
        out_ += "\033[0m\033[K\n";
        fg_set_ = bg_set_ = false;
    }

private:
    void set(int what, const Rgb& c) {
        char text[32];
        std::snprintf(text, sizeof(text), "\033[%d;2;%u;%u;%um", what, c[0], c[1], c[2]);
        out_ += text;
    }

    std::string& out_;
    Rgb fg_{}, bg_{};
    bool fg_set_ = false, bg_set_ = false;
};

void title(std::string& out, const char* text) {
    out += text;
    out += "\033[K\n";
}

} // namespace

std::string render_view(const VeskSimLedPicture& front, const VeskSimSsd1320Picture& back,
                        const std::deque<std::string>& log, size_t log_lines) {
    std::string out;
    Cells cells(out);
    title(out, front.lit ? "Front matrix (72 x 16)" : "Front matrix (72 x 16, dark)");
    for(int y = 0; y < VESK_SIM_LED_HEIGHT; ++y) {
        for(int x = 0; x < VESK_SIM_LED_WIDTH; ++x) {
            cells.cell(led_rgb(front, x, y), kMatrixGap, kUpperHalf);
            if(x + 1 < VESK_SIM_LED_WIDTH) cells.cell(kMatrixGap, kMatrixGap, " ");
        }
        cells.end_line();
    }
    title(out, back.lit ? "Back panel (160 x 80)" : "Back panel (160 x 80, dark)");
    for(int y = 0; y < VESK_SIM_SSD1320_HEIGHT; y += 2) {
        for(int x = 0; x < VESK_SIM_SSD1320_WIDTH; ++x) {
            const uint8_t top = panel_grey(back, x, y);
            const uint8_t bottom = panel_grey(back, x, y + 1);
            cells.cell({top, top, top}, {bottom, bottom, bottom}, kUpperHalf);
        }
        cells.end_line();
    }
    const size_t shown = std::min(log_lines, log.size());
    for(size_t i = log.size() - shown; i < log.size(); ++i) {
        out += log[i].substr(0, kLogWidth);
        out += "\033[K\n";
    }
    return out;
}

TerminalView::TerminalView() {
    winsize size{};
    if(ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) rows_ = size.ws_row;
    // Clear once, hide the cursor, and cut lines at the right margin rather than wrap them.
    std::fputs("\033[2J\033[H\033[?25l\033[?7l", stdout);
    std::fflush(stdout);
}

TerminalView::~TerminalView() {
    std::fputs("\033[?7h\033[?25h", stdout);
    std::fflush(stdout);
}

void TerminalView::refresh(const std::deque<std::string>& log, size_t log_serial, bool force) {
    const auto now = std::chrono::steady_clock::now();
    if(!force && now - last_draw_ < kMinInterval) return;
    const uint64_t front_changes = vesk_sim_led_chain_changes();
    const uint64_t back_changes = vesk_sim_ssd1320_changes();
    if(!force && front_changes == front_changes_ && back_changes == back_changes_ && log_serial == log_serial_) return;
    front_changes_ = front_changes;
    back_changes_ = back_changes;
    log_serial_ = log_serial;
    last_draw_ = now;

    static VeskSimLedPicture front;
    static VeskSimSsd1320Picture back;
    vesk_sim_led_chain_picture(&front);
    vesk_sim_ssd1320_picture(&back);
    // Titles, 16 matrix rows and 40 panel rows take 58 lines; the log gets what the terminal
    // has left (at least a few lines: a smaller terminal scrolls).
    constexpr size_t kDisplayLines = 58;
    const size_t log_lines = rows_ > kDisplayLines + 4 ? rows_ - kDisplayLines - 1 : 3;
    std::string text = render_view(front, back, log, std::min<size_t>(log_lines, 12));
    // A terminal lower than the view shows its top rather than scrolling at every redraw.
    if(rows_ > 1) {
        size_t at = 0;
        for(size_t line = 0; line + 1 < rows_ && at != std::string::npos; ++line) {
            at = text.find('\n', at);
            if(at != std::string::npos) ++at;
        }
        if(at != std::string::npos) text.resize(at);
    }
    std::fputs("\033[H", stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputs("\033[J", stdout);
    std::fflush(stdout);
}

} // namespace tambrel_sim
