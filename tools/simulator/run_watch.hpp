// Follows the log port as the run goes: the stages the update task reports, its success
// ("Restarting...") or failure (the error text with its #[stage-percent] code), and the last
// lines for the live view.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace tambrel_sim {

class RunWatch {
public:
    // Called with the stage number whenever the task reports a new stage.
    std::function<void(int stage)> on_stage;

    void feed(uint8_t byte);

    bool completed() const { return completed_; }
    bool failed() const { return failed_; }
    // "No DFU file #[1-60]" after a failure.
    const std::string& error() const { return error_; }
    int last_stage() const { return last_stage_; }
    // The last complete log lines without tick, colours and line ends.
    const std::deque<std::string>& last_lines() const { return lines_; }
    // Complete lines seen so far (it moves whenever last_lines() does).
    size_t lines_seen() const { return lines_seen_; }
    // A new boot: the run starts over.
    void restart();

private:
    void line_done();

    std::string line_;
    std::deque<std::string> lines_;
    size_t lines_seen_ = 0;
    bool completed_ = false;
    bool failed_ = false;
    std::string error_;
    int last_stage_ = -1;
};

// A log line as a reader wants it: colour escapes and the line end dropped.
std::string plain_log_line(const std::string& raw);

} // namespace tambrel_sim
