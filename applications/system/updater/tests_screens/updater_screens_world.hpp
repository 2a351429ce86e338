// The updater's runs with their screens: a booted board with the storage service and a card
// (the updater tests' world), then the display services (stand-ins) and the GUI as the image
// starts them, and the updater itself, either as its service or built by a test thread that
// keeps the record and records every report before it is drawn.
#pragma once

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <updater_i.h>

#include "gui_world.hpp"
#include "updater_world.hpp"

namespace updater_screens_test {

using gui_test::Frame;
using gui_test::FrameLog;
using gui_test::Pixels;

// A progress report as the updater's callback received it.
struct Report {
    std::string status;
    uint8_t percent;
    bool failed;

    bool operator<(const Report& o) const {
        return std::tie(status, percent, failed) < std::tie(o.status, o.percent, o.failed);
    }
    bool operator==(const Report& o) const = default;
};

inline void PrintTo(const Report& report, std::ostream* os) {
    *os << "{\"" << report.status << "\", " << int{report.percent} << (report.failed ? ", failed}" : "}");
}

inline std::vector<Report>* reports = nullptr;

inline void recording_progress(const char* status, uint8_t percent, bool failed, void* state) {
    if(reports) reports->push_back({status ? status : "", percent, failed});
    updater_task_on_progress(status, percent, failed, state);
}

constexpr TambrelInternalApplication kUpdaterService = {updater_srv, "UpdaterSvc", "updater", 2048,
                                                        TambrelInternalApplicationFlagDefault};

class UpdaterScreens : public updater_test::UpdaterWorld {
protected:
    void SetUp() override {
        UpdaterWorld::SetUp();
        gui_test::frame_log = &frames;
        updater_screens_test::reports = &recorded;
    }

    void TearDown() override {
        gui_test::frame_log = nullptr;
        updater_screens_test::reports = nullptr;
        UpdaterWorld::TearDown();
    }

    // On the booted board: the display services and the GUI, up and showing their first frames.
    void start_gui() {
        ASSERT_TRUE(world.run_in_task(VeskThreadPriorityNormal, [&] {
            stand_in_displays_set_observer(gui_test::record_frame, nullptr);
            tambrel_init_services_from(gui_test::kDisplayServices, std::size(gui_test::kDisplayServices));
            gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
            vesk_record_close(RECORD_GUI);
        })) << world.log();
        world.run_for(40);
        frames.clear();
    }

    // The updater service, started as the service table starts it.
    void start_updater_service() {
        ASSERT_TRUE(world.run_in_task(VeskThreadPriorityNormal, [&] {
            tambrel_init_services_from(&kUpdaterService, 1);
        })) << world.log();
    }

    // The updater built by a test thread, which keeps its record, records its reports and
    // renders the start screen before the worker's first report can be drawn.
    void start_recording_updater() {
        ASSERT_TRUE(world.run_in_task(VeskThreadPriorityNormal, [&] {
            updater = updater_alloc(nullptr);
            update_task_set_progress_cb(updater->update_task, recording_progress, updater);
            gui_lock(gui);
            lv_refr_now(nullptr);
            gui_unlock(gui);
        })) << world.log();
        start_front = frames.front.empty() ? Frame{} : frames.front.back();
        start_back = frames.back.empty() ? Frame{} : frames.back.back();
    }

    // Runs until the task has reported its end and its worker has stopped.
    void run_to_the_end() {
        ASSERT_EQ(world.run_until(
                      [&] {
                          return !recorded.empty() &&
                                 (recorded.back().failed || recorded.back().status == "Restarting...") &&
                                 !update_task_is_running(updater->update_task);
                      },
                      120000),
                  VeskSimStopCondition)
            << world.log();
    }

    // Draws one report as the task would, and lets the GUI hand the screens over.
    void show(const Report& report) {
        ASSERT_TRUE(world.run_in_task(VeskThreadPriorityNormal, [&] {
            updater_task_on_progress(report.status.c_str(), report.percent, report.failed, updater);
        })) << world.log();
        world.run_for(40);
    }

    const lv_font_t* font_of(GuiDisplayId display) {
        const lv_font_t* font = nullptr;
        EXPECT_TRUE(world.run_in_task(VeskThreadPriorityNormal, [&] {
            gui_lock(gui);
            font = lv_theme_get_font_normal(
                reinterpret_cast<lv_obj_t*>(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display)));
            gui_unlock(gui);
        }));
        return font;
    }

    // The last frame each display was handed so far.
    const Frame& front() const { return frames.front.back(); }
    const Frame& back() const { return frames.back.back(); }

    Gui* gui = nullptr;
    Updater* updater = nullptr;
    FrameLog frames;
    std::vector<Report> recorded;
    Frame start_front;
    Frame start_back;
};

} // namespace updater_screens_test
