// What went over a wire, for tests and tools to read back: the newest N entries, oldest first.
// It grows with use up to N, then the oldest entry makes room for each new one. Nothing is kept
// while the process has switched wire records off.
#pragma once

#include <cstddef>
#include <vector>

#include "vesk_sim_run.h"

namespace vesk::sim {

template <typename T, size_t N>
class WireRecord {
public:
    void push(const T& entry) {
        if(!vesk_sim_wire_records()) return;
        if(entries_.size() < N) {
            entries_.push_back(entry);
            return;
        }
        entries_[oldest_] = entry;
        oldest_ = (oldest_ + 1) % N;
    }
    size_t size() const { return entries_.size(); }
    // Entry i from the oldest kept.
    const T& operator[](size_t i) const { return entries_[(oldest_ + i) % entries_.size()]; }
    void clear() {
        entries_.clear();
        oldest_ = 0;
    }

private:
    std::vector<T> entries_;
    size_t oldest_ = 0;
};

} // namespace vesk::sim
