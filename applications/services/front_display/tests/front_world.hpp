// Test support of the front display: the board with the storage service, a stand-in for the
// power service's record and the front display service; the matrix model's picture next to a
// reference computed here from a frame.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <front_display_i.h>
#include <power_stand_in.h>

#include "display_world.hpp"
#include "vesk_core_regs.h"
#include "vesk_hal_tim_regs.h"
#include "vesk_sim_led_chain.h"

namespace front_test {

constexpr size_t kWidth = 72, kHeight = 16;

inline int32_t front_display_entry(void* arg) {
    return front_display_srv(arg);
}

inline const TambrelInternalApplication kPowerStandIn = {power_stand_in_srv, "PowerSrv", "power_srv", 2048,
                                                         TambrelInternalApplicationFlagDefault};
inline const TambrelInternalApplication kFrontDisplay = {front_display_entry, "FrontDisplaySrv", "front_display", 4096,
                                                         TambrelInternalApplicationFlagDefault};

// A frame with every channel value, dark pixels and pixels with one channel dark among them.
inline std::vector<uint8_t> test_frame(uint32_t seed) {
    std::vector<uint8_t> frame(kWidth * kHeight * 3);
    for(size_t pixel = 0; pixel < kWidth * kHeight; pixel++) {
        for(size_t channel = 0; channel < 3; channel++) {
            seed = seed * 1664525u + 1013904223u;
            frame[pixel * 3 + channel] = static_cast<uint8_t>(seed >> 24);
        }
        if(pixel % 7 == 0) frame[pixel * 3] = frame[pixel * 3 + 1] = frame[pixel * 3 + 2] = 0;
        if(pixel % 11 == 0) frame[pixel * 3 + pixel % 3] = 0;
    }
    return frame;
}

// The PWM value the chips get for a channel value at a brightness in per cent.
inline uint16_t reference_pwm(uint8_t value, uint32_t brightness) {
    const uint32_t top = std::min<uint32_t>(brightness, 100) * 65535u / 100;
    return static_cast<uint16_t>(static_cast<float>(top) * std::pow(static_cast<float>(value) / 255.0f, 1.0f / 0.35f));
}

using Picture = std::vector<uint16_t>; // rows, columns, red green blue

inline Picture expected_picture(const std::vector<uint8_t>& frame, uint32_t brightness) {
    Picture picture(kWidth * kHeight * 3);
    for(size_t pixel = 0; pixel < kWidth * kHeight; pixel++) {
        // The frame holds blue, green, red; the picture red, green, blue.
        for(size_t channel = 0; channel < 3; channel++) {
            picture[pixel * 3 + channel] = reference_pwm(frame[pixel * 3 + 2 - channel], brightness);
        }
    }
    return picture;
}

inline Picture shown_picture() {
    VeskSimLedPicture shown;
    vesk_sim_led_chain_picture(&shown);
    Picture picture(kWidth * kHeight * 3);
    for(size_t y = 0; y < kHeight; y++) {
        for(size_t x = 0; x < kWidth; x++) {
            for(size_t channel = 0; channel < 3; channel++) {
                picture[(y * kWidth + x) * 3 + channel] = shown.rgb[y][x][channel];
            }
        }
    }
    return picture;
}

inline bool matrix_lit() {
    VeskSimLedPicture shown;
    vesk_sim_led_chain_picture(&shown);
    return shown.lit;
}

inline VeskSimLedChainState chain_state() {
    VeskSimLedChainState state;
    vesk_sim_led_chain_state(&state);
    return state;
}

inline std::vector<VeskSimLedBurst> bursts() {
    std::vector<VeskSimLedBurst> out(1024);
    out.resize(std::min<size_t>(vesk_sim_led_chain_bursts(out.data(), out.size()), out.size()));
    return out;
}

class FrontWorld : public display_test::DisplayWorld {
protected:
    void SetUp() override {
        DisplayWorld::SetUp();
        make_card();
    }

    // The scan timer's interrupt, as the vector table routes it.
    void route_scan_timer() {
        vesk_sim_cpu_set_handler(
            VESK_EXCEPTION_FIRST_IRQ + static_cast<uint32_t>(VESK_TIM5_IRQN), [](void*) { TIM5_IRQHandler(); },
            nullptr);
    }

    // Storage, the power stand-in and the front display service (after `before_service` has
    // run as the front display's thread would, with the storage up).
    void start(bool battery_ready = true, const std::function<void()>& before_service = {}) {
        power_stand_in_set_battery_ready(battery_ready);
        boot_services({kPowerStandIn});
        route_scan_timer();
        if(before_service) in_thread(before_service, VeskThreadPriorityNormal, "front_display");
        start_service(kFrontDisplay);
        service_ = service<FrontDisplaySrv>(RECORD_FRONT_DISPLAY);
    }

    // The GUI's call.
    void draw(const std::vector<uint8_t>& frame) {
        in_thread([&] { front_display_draw(service_, frame.data()); });
    }

    // Runs until the chips have completed `frames` frames in all (looking once a millisecond).
    void run_to_frames(uint64_t frames, uint32_t max_ms = 1000) {
        for(uint32_t ms = 0; ms < max_ms && chain_state().frames < frames; ms++) world.run_for(1);
        ASSERT_GE(chain_state().frames, frames) << world.log();
    }

    FrontDisplaySrv* service_ = nullptr;
};

} // namespace front_test
