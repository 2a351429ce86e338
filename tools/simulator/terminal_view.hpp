// The live view in the terminal: both displays as truecolour half-block characters (two pixel
// rows per text row) with the last log lines below, redrawn in place while the run goes on.
#pragma once

#include <chrono>
#include <deque>
#include <string>

#include "vesk_sim_led_chain.h"
#include "vesk_sim_ssd1320.h"

namespace tambrel_sim {

// The text of one view: the matrix (each LED the upper half of a cell, the lower half and a
// cell to its right the gap), the panel (two rows a text row), then the newest `log_lines` of
// `log`. Lines end in "\033[K\n" so a redraw over an older view leaves nothing behind.
std::string render_view(const VeskSimLedPicture& front, const VeskSimSsd1320Picture& back,
                        const std::deque<std::string>& log, size_t log_lines);

// Draws the view on stdout from the chip models, at most 20 times a second of wall time and
// only when a display or the log changed.
class TerminalView {
public:
    TerminalView();
    ~TerminalView();
    TerminalView(const TerminalView&) = delete;
    TerminalView& operator=(const TerminalView&) = delete;

    // `force`: draw now whatever the time (the last view of a run).
    void refresh(const std::deque<std::string>& log, size_t log_serial, bool force);

private:
    std::chrono::steady_clock::time_point last_draw_{};
    uint64_t front_changes_ = UINT64_MAX;
    uint64_t back_changes_ = UINT64_MAX;
    size_t log_serial_ = SIZE_MAX;
    size_t rows_ = 0; // the terminal's height: the view is cut to fit
};

} // namespace tambrel_sim
