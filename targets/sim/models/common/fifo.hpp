// A peripheral's hardware FIFO: at most N entries, in place. Models push and pop one at every
// frame on the wire, so it never allocates.
#pragma once

#include <array>
#include <cstddef>

namespace vesk::sim {

template <typename T, size_t N>
class Fifo {
public:
    static constexpr size_t capacity() { return N; }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == N; }
    size_t size() const { return count_; }
    const T& front() const { return items_[head_]; }
    // The caller checks for room: a full hardware FIFO has its own rule (drop, overrun).
    void push_back(const T& value) {
        if(count_ == N) return;
        items_[(head_ + count_) % N] = value;
        ++count_;
    }
    void pop_front() {
        head_ = (head_ + 1) % N;
        --count_;
    }
    void pop_back() { --count_; }
    void clear() { head_ = count_ = 0; }

private:
    std::array<T, N> items_{};
    size_t head_ = 0;
    size_t count_ = 0;
};

} // namespace vesk::sim
