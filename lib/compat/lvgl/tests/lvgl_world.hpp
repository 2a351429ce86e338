// A simulated board with the graphics library started, and displays whose frames land in
// host memory; test bodies run in a kernel task (the library's calls need the scheduler).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <lvgl.h>
#include <vesk/core/vesk_kernel.h>

#include "runtime_world.hpp"

namespace lvgl_test {

// A display and what its flush callback saw.
struct Panel {
    lv_display_t* disp = nullptr;
    std::vector<uint8_t> buf;
    std::vector<lv_area_t> flushed;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t px_size = 0;

    const uint8_t* px(int32_t x, int32_t y) const { return &buf[(static_cast<size_t>(y) * width + x) * px_size]; }
    uint8_t grey(int32_t x, int32_t y) const { return *px(x, y); }
    // 0xRRGGBB of an RGB888 pixel (stored blue, green, red).
    uint32_t rgb(int32_t x, int32_t y) const {
        const uint8_t* p = px(x, y);
        return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
};

inline void record_flush(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map) {
    auto* panel = static_cast<Panel*>(lv_display_get_user_data(disp));
    EXPECT_EQ(px_map, panel->buf.data());
    panel->flushed.push_back(*area);
    lv_display_flush_ready(disp);
}

// In a task: a display in direct mode over the panel's buffer.
inline void make_panel(Panel& panel, int32_t w, int32_t h, lv_color_format_t cf) {
    panel.width = w;
    panel.height = h;
    panel.px_size = lv_color_format_get_size(cf);
    panel.buf.assign(static_cast<size_t>(w) * h * panel.px_size, 0);
    panel.disp = lv_display_create(w, h);
    lv_display_set_user_data(panel.disp, &panel);
    lv_display_set_flush_cb(panel.disp, record_flush);
    lv_display_set_color_format(panel.disp, cf);
    lv_display_set_buffers(panel.disp, panel.buf.data(), nullptr, static_cast<uint32_t>(panel.buf.size()),
                           LV_DISPLAY_RENDER_MODE_DIRECT);
}

class LvglWorld : public vesk::test::RuntimeWorld {
protected:
    void SetUp() override {
        RuntimeWorld::SetUp();
        in_task([] {
            // A test that ended in a crash left the library as it was.
            if(lv_is_initialized()) lv_deinit();
            lv_init();
            lv_tick_set_cb(vesk_get_tick);
            lv_delay_set_cb(vesk_delay_ms);
        });
    }

    void TearDown() override {
        if(!world.halted()) in_task([] { lv_deinit(); });
    }

    // The two displays of the device: 72 × 16 RGB888 (default) and 160 × 80 L8.
    void make_panels() {
        in_task([this] {
            make_panel(front, 72, 16, LV_COLOR_FORMAT_RGB888);
            make_panel(back, 160, 80, LV_COLOR_FORMAT_L8);
        });
    }

    // Refreshes both displays now and forgets what was flushed before.
    void refresh() {
        front.flushed.clear();
        back.flushed.clear();
        in_task([] { lv_refr_now(nullptr); });
    }

    Panel front;
    Panel back;
};

} // namespace lvgl_test
