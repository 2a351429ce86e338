// Update runs whose packages name the Si917 images, against the simulated Si917: what the
// microcontroller sent on its port, the reset and boot-select waveform, and the log lines of
// the dialogue.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "updater_world.hpp"
#include "vesk_sim_gpio.h"
#include "vesk_sim_si917.hpp"
#include "vesk_sim_usart.h"

namespace updater_test {

namespace si917 = vesk::sim::si917;

constexpr uint32_t kSi917Port = 1; // USART2
constexpr uint64_t kMsNs = 1000000;

// A log line as it reaches the log port.
inline std::string line(char level, const char* tag, const std::string& text) {
    return std::string("[") + level + "][" + tag + "] \033[0m" + text + "\r\n";
}

inline std::vector<uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// Every change of the microcontroller's drive on the Si917's reset line (PA4) and strap (PC7).
class PinTrace {
public:
    struct Change {
        bool reset; // else the strap
        VeskSimGpioDrive drive;
        uint64_t time_ns;
    };

    void start() { subscription_ = vesk_sim_gpio_subscribe(on_change, this); }

    const std::vector<Change>& changes() const { return changes_; }

    // The strap's drive at a time (released before any change).
    VeskSimGpioDrive strap_at(uint64_t time_ns) const {
        VeskSimGpioDrive drive = VeskSimGpioDriveReleased;
        for(const Change& change : changes_) {
            if(!change.reset && change.time_ns <= time_ns) drive = change.drive;
        }
        return drive;
    }

    // The reset pulses: times at which the reset line went low and came back up.
    std::vector<std::pair<uint64_t, uint64_t>> reset_pulses() const {
        std::vector<std::pair<uint64_t, uint64_t>> pulses;
        for(const Change& change : changes_) {
            if(!change.reset) continue;
            if(change.drive == VeskSimGpioDriveLow) {
                pulses.push_back({change.time_ns, 0});
            } else if(!pulses.empty() && pulses.back().second == 0) {
                pulses.back().second = change.time_ns;
            }
        }
        return pulses;
    }

private:
    static void on_change(void* context, const VeskSimGpioChange* change) {
        auto* self = static_cast<PinTrace*>(context);
        const bool reset = change->port == 0 && change->pin == 4;
        const bool strap = change->port == 2 && change->pin == 7;
        if(!reset && !strap) return;
        for(auto it = self->changes_.rbegin(); it != self->changes_.rend(); ++it) {
            if(it->reset != reset) continue;
            if(it->drive == change->drive) return; // a level-only change
            break;
        }
        self->changes_.push_back({reset, change->drive, change->time_ns});
    }

    uint32_t subscription_ = 0;
    std::vector<Change> changes_;
};

class Si917World : public UpdaterWorld {
protected:
    // Installs the package, lets `configure` change the Si917's settings and runs the update.
    void run(const Package& package, const std::function<void(si917::Settings&)>& configure = {}) {
        install(package);
        pins_.start();
        if(configure) configure(si917::settings());
        run_task();
    }

    static Package radio_package(size_t size = 3000) {
        Package package;
        package.with_radio = true;
        package.si917_image_size = size;
        return package;
    }

    bool logged(const std::string& text) const { return world.log().find(text) != std::string::npos; }

    size_t count(const std::string& text) const {
        const std::string log = world.log();
        size_t found = 0;
        for(size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) found++;
        return found;
    }

    // When a text was logged: the tick at the start of its line, in ms (-1: never).
    long logged_at(const std::string& text, size_t nth = 0) const {
        const std::string log = world.log();
        size_t at = log.find(text);
        while(at != std::string::npos && nth-- > 0) at = log.find(text, at + 1);
        if(at == std::string::npos) return -1;
        const size_t start = log.rfind('\n', at);
        return std::stol(log.substr(start == std::string::npos ? 0 : start + 1));
    }

    // What the microcontroller sent to the Si917, as the Si917 received it.
    static std::vector<VeskSimUsartByte> wire() {
        std::vector<VeskSimUsartByte> bytes(vesk_sim_usart_sent(kSi917Port, nullptr, 0));
        vesk_sim_usart_sent(kSi917Port, bytes.data(), bytes.size());
        return bytes;
    }

    // The rate menu's rate nearest to what the port really ran at (921600 comes out as 919540).
    static uint32_t menu_rate(uint32_t baud_rate) {
        uint32_t best = 0;
        for(uint32_t rate : {921600u, 460800u, 230400u, 115200u, 38400u, 9600u}) {
            const auto distance = [&](uint32_t r) { return r > baud_rate ? r - baud_rate : baud_rate - r; };
            if(best == 0 || distance(rate) < distance(best)) best = rate;
        }
        return best;
    }

    // The rates at which the leaders ("U") went out, one entry per change of rate.
    static std::vector<uint32_t> leader_rates() {
        std::vector<uint32_t> rates;
        for(const VeskSimUsartByte& byte : wire()) {
            if(byte.sent != 'U') continue;
            const uint32_t rate = menu_rate(byte.baud_rate);
            if(rates.empty() || rates.back() != rate) rates.push_back(rate);
        }
        return rates;
    }

    // The reports the task made in a stage, as stage percentages.
    std::vector<uint8_t> progress_in(uint8_t stage) const {
        std::vector<uint8_t> progress;
        for(const Report& report : reports_) {
            if(report.stage == stage) progress.push_back(report.stage_progress);
        }
        return progress;
    }

    PinTrace pins_;
};

} // namespace updater_test
