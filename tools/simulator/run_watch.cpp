/*
 * Splits the log port's bytes into lines, keeps the last 64 with escapes and line ends removed,
 * and reads the update task's stage reports and failure text from them. restart() clears the run's
 * outcome but keeps the stored lines, the line count and any unfinished line.
 */
#include "run_watch.hpp"

#include <cstdlib>

namespace tambrel_sim {
namespace {

constexpr size_t kKeptLines = 64;
constexpr int kStageCompleted = 12;
constexpr int kStageError = 13;
constexpr const char* kStageTag = "[UpdWorker] Stage ";
constexpr const char* kFailedTag = "[E][UpdWorker] Update failed: ";

} // namespace

// Removes each escape from ESC up to and including the next 'm' (one with no 'm' runs to the end
// of the line), plus every CR and LF.
std::string plain_log_line(const std::string& raw) {
    std::string plain;
    for(size_t i = 0; i < raw.size(); ++i) {
        if(raw[i] == '\033') {
            while(i < raw.size() && raw[i] != 'm') ++i;
        } else if(raw[i] != '\r' && raw[i] != '\n') {
            plain += raw[i];
        }
    }
    return plain;
}

void RunWatch::restart() {
    completed_ = failed_ = false;
    error_.clear();
    last_stage_ = -1;
}

void RunWatch::feed(uint8_t byte) {
    if(byte == '\n') {
        line_done();
        line_.clear();
    } else {
        line_ += static_cast<char>(byte);
    }
}

void RunWatch::line_done() {
    const std::string plain = plain_log_line(line_);
    lines_.push_back(plain);
    ++lines_seen_;
    if(lines_.size() > kKeptLines) lines_.pop_front();
    // A failure line sets the error text and is not also read as a stage line.
    if(size_t at = plain.find(kFailedTag); at != std::string::npos) {
        error_ = plain.substr(at + std::char_traits<char>::length(kFailedTag));
        return;
    }
    // "<tick> [I][UpdWorker] Stage N, progress P"
    const size_t at = plain.find(kStageTag);
    if(at == std::string::npos) return;
    // atoi reads the number right after the tag, so "Stage 12, progress 100" gives 12.
    const int stage = std::atoi(plain.c_str() + at + std::char_traits<char>::length(kStageTag));
    last_stage_ = stage;
    if(stage == kStageCompleted) completed_ = true;
    if(stage == kStageError) failed_ = true;
    if(on_stage) on_stage(stage);
}

} // namespace tambrel_sim
