// A simulated board running the GUI service as the image starts it (after the power and
// display services, here their stand-ins, and with a "storage" record), recording every frame
// the GUI hands to the displays. Test bodies run in tasks; widget work holds the GUI lock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <back_display.h>
#include <front_display.h>
#include <gui_i.h>
#include <lvgl.h>
#include <power.h>
#include <stand_in_displays.h>
#include <tambrel.h>
#include <vesk/core/vesk_kernel.h>
#include <vesk/core/vesk_record.h>
#include <vesk/core/vesk_thread.h>

#include "image_world.hpp"
#include "runtime_boot.hpp"
#include "vesk_sim_harness.hpp"

extern "C" const lv_obj_class_t* gui_test_class(const char* name);

namespace gui_test {

constexpr int kFrontWidth = 72;
constexpr int kFrontHeight = 16;
constexpr int kBackWidth = 160;
constexpr int kBackHeight = 80;

// One frame as a display took it, and when.
struct Frame {
    std::vector<uint8_t> bytes;
    uint64_t at_ns = 0;

    // 0xRRGGBB of a front pixel (stored blue, green, red).
    uint32_t rgb(int x, int y) const {
        const uint8_t* p = &bytes[(static_cast<size_t>(y) * kFrontWidth + x) * 3];
        return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
    uint8_t grey(int x, int y) const { return bytes[static_cast<size_t>(y) * kBackWidth + x]; }
};

using Pixels = std::set<std::pair<int, int>>;

// The pixels a line of text lights when its pen starts at (x0, y0), the top of its line,
// from the font's glyph metrics (1 bit per pixel): each glyph box sits ofs_x right of the pen
// and ofs_y above the base line, which lies base_line above the line's bottom.
inline Pixels text_pixels(const lv_font_t* font, const std::string& text, int x0, int y0) {
    Pixels lit;
    int pen = x0;
    for(size_t i = 0; i < text.size(); i++) {
        const uint32_t letter = static_cast<unsigned char>(text[i]);
        const uint32_t next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        lv_font_glyph_dsc_t g{};
        if(!lv_font_get_glyph_dsc(font, &g, letter, next)) continue;
        const uint8_t* bitmap = font->get_glyph_bitmap(&g);
        const int top = y0 + font->line_height - font->base_line - g.box_h - g.ofs_y;
        for(int row = 0; row < g.box_h; row++) {
            for(int col = 0; col < g.box_w; col++) {
                const uint32_t bit = static_cast<uint32_t>(row * g.box_w + col);
                if(bitmap[bit >> 3] & (0x80 >> (bit & 7))) lit.insert({pen + g.ofs_x + col, top + row});
            }
        }
        pen += g.adv_w;
    }
    return lit;
}

// Where a front frame has the colour `rgb` (within x in [x1, x2], y in [y1, y2]).
inline Pixels front_pixels_of(const Frame& frame, uint32_t rgb, int x1 = 0, int y1 = 0, int x2 = kFrontWidth - 1,
                              int y2 = kFrontHeight - 1) {
    Pixels found;
    for(int y = y1; y <= y2; y++) {
        for(int x = x1; x <= x2; x++) {
            if(frame.rgb(x, y) == rgb) found.insert({x, y});
        }
    }
    return found;
}

inline Pixels back_pixels_of(const Frame& frame, uint8_t grey, int x1 = 0, int y1 = 0, int x2 = kBackWidth - 1,
                             int y2 = kBackHeight - 1) {
    Pixels found;
    for(int y = y1; y <= y2; y++) {
        for(int x = x1; x <= x2; x++) {
            if(frame.grey(x, y) == grey) found.insert({x, y});
        }
    }
    return found;
}

inline Pixels rect_pixels(int x1, int y1, int x2, int y2) {
    Pixels pixels;
    for(int y = y1; y <= y2; y++) {
        for(int x = x1; x <= x2; x++) pixels.insert({x, y});
    }
    return pixels;
}

inline Pixels joined(std::initializer_list<Pixels> sets) {
    Pixels all;
    for(const Pixels& s : sets) all.insert(s.begin(), s.end());
    return all;
}

// Every frame handed over, per display.
struct FrameLog {
    std::vector<Frame> front;
    std::vector<Frame> back;

    void clear() {
        front.clear();
        back.clear();
    }
};

inline FrameLog* frame_log = nullptr;

inline void record_frame(StandInDisplay display, const uint8_t* frame, size_t size, void*) {
    if(!frame_log) return;
    Frame f{std::vector<uint8_t>(frame, frame + size), vesk_sim_now_ns()};
    (display == StandInDisplayFront ? frame_log->front : frame_log->back).push_back(std::move(f));
}

inline uint8_t storage_record_object;

// In place of the storage service: the record the library's file driver opens. A previous
// test of this process may have left the library initialised; the GUI starts it afresh.
inline int32_t storage_record_stand_in(void*) {
    if(lv_is_initialized()) lv_deinit();
    vesk_record_create("storage", &storage_record_object);
    vesk_thread_flags_wait(1, VeskFlagWaitAny, VeskWaitForever);
    return 0;
}

inline int32_t gui_init_thread(void* context) {
    const auto* services = static_cast<const std::vector<TambrelInternalApplication>*>(context);
    tambrel_init_services_from(services->data(), services->size());
    vesk_background();
}

// The services before the GUI in the image's order, then the GUI.
inline const std::vector<TambrelInternalApplication>& gui_services() {
    static const std::vector<TambrelInternalApplication> services = {
        {storage_record_stand_in, "StorageSrv", "storage", 2048, TambrelInternalApplicationFlagDefault},
        {power_srv_app, "PowerSrv", "power_srv", 2048, TambrelInternalApplicationFlagDefault},
        {back_display_srv, "BackDisplaySrv", "back_display", 4096, TambrelInternalApplicationFlagDefault},
        {front_display_srv, "FrontDisplaySrv", "front_display", 4096, TambrelInternalApplicationFlagDefault},
        {gui_srv, "Gui", "gui", 8192, TambrelInternalApplicationFlagDefault},
    };
    return services;
}

class GuiWorld : public ::testing::Test {
protected:
    void SetUp() override {
        frame_log = &frames;
        world.start([] {
            vesk::test::start_runtime();
            stand_in_displays_set_observer(record_frame, nullptr);
            VeskThread* init = vesk_thread_alloc_ex(
                "Init", 4096, gui_init_thread, const_cast<std::vector<TambrelInternalApplication>*>(&gui_services()));
            vesk_thread_set_priority(init, VeskThreadPriorityInit);
            vesk_thread_start(init);
        });
        in_task([this] {
            gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
            vesk_record_close(RECORD_GUI);
        });
        // The first refresh shows both (empty) screens.
        world.run_for(40);
    }

    void TearDown() override { frame_log = nullptr; }

    void in_task(std::function<void()> body) {
        ASSERT_TRUE(world.run_in_task(VeskThreadPriorityNormal, std::move(body)))
            << "stop " << world.last_stop() << " halted " << world.halted() << "\n"
            << world.log();
    }

    // Runs `body` in a task holding the GUI lock.
    void locked(const std::function<void()>& body) {
        in_task([&] {
            gui_lock(gui);
            body();
            gui_unlock(gui);
        });
    }

    // Runs `body` in a task named "test" and expects the image to crash with `message`.
    void expect_crash(std::function<void()> body, const std::string& message = "vesk_check failed") {
        world.run_in_task(VeskThreadPriorityNormal, std::move(body), 1000);
        EXPECT_TRUE(world.halted());
        EXPECT_NE(world.log().find(vesk::test::crash_head("[test] ", message)), std::string::npos) << world.log();
    }

    // Lets the GUI refresh what changed and hand it over.
    void settle() {
        frames.clear();
        world.run_for(40);
    }

    Widget* root(GuiLayerId layer, GuiDisplayId display) {
        return gui_layer_get_root_widget(gui_get_layer(gui, layer), display);
    }

    lv_obj_t* root_obj(GuiLayerId layer, GuiDisplayId display) {
        return reinterpret_cast<lv_obj_t*>(root(layer, display));
    }

    const Frame& last_front() const { return frames.front.back(); }
    const Frame& last_back() const { return frames.back.back(); }

    vesk::sim::World world;
    Gui* gui = nullptr;
    FrameLog frames;
};

} // namespace gui_test
