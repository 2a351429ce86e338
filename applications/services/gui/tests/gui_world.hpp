// A simulated board running the GUI service as the image starts it (after the power and
// display services, here their stand-ins, and with a "storage" record), recording every frame
// the GUI hands to the displays. Test bodies run in tasks; widget work holds the GUI lock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <iterator>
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

#include "gui_frames.hpp"
#include "image_world.hpp"
#include "runtime_boot.hpp"
#include "vesk_sim_harness.hpp"

extern "C" const lv_obj_class_t* gui_test_class(const char* name);

namespace gui_test {

inline uint8_t storage_record_object;

// In place of the storage service: the record the library's file driver opens.
inline int32_t storage_record_stand_in(void*) {
    vesk_record_create("storage", &storage_record_object);
    vesk_thread_flags_wait(1, VeskFlagWaitAny, VeskWaitForever);
    return 0;
}

inline int32_t gui_init_thread(void* context) {
    const auto* services = static_cast<const std::vector<TambrelInternalApplication>*>(context);
    tambrel_init_services_from(services->data(), services->size());
    vesk_background();
}

// The services the image starts between the storage service and the updater.
constexpr TambrelInternalApplication kDisplayServices[] = {
    {power_srv_app, "PowerSrv", "power_srv", 2048, TambrelInternalApplicationFlagDefault},
    {back_display_srv, "BackDisplaySrv", "back_display", 4096, TambrelInternalApplicationFlagDefault},
    {front_display_srv, "FrontDisplaySrv", "front_display", 4096, TambrelInternalApplicationFlagDefault},
    {gui_srv, "Gui", "gui", 8192, TambrelInternalApplicationFlagDefault},
};

// A storage record stand-in, then the display services and the GUI.
inline const std::vector<TambrelInternalApplication>& gui_services() {
    static const std::vector<TambrelInternalApplication> services = [] {
        std::vector<TambrelInternalApplication> all = {
            {storage_record_stand_in, "StorageSrv", "storage", 2048, TambrelInternalApplicationFlagDefault}};
        all.insert(all.end(), std::begin(kDisplayServices), std::end(kDisplayServices));
        return all;
    }();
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
