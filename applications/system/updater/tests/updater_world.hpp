// A booted board with a card on which the tests put packages made by the host's package
// builder, and an update task whose every progress report is recorded.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <update_task.h>
#include <vesk_hal_version.h>

#include "update_world.hpp"
#include "vesk_sim_flash.h"

namespace updater_test {

constexpr uint32_t kFlashBase = 0x08000000u;
constexpr uint32_t kPage = 8192;
constexpr const char* kPackageFolder = "/ext/update/pkg";

struct Report {
    std::string status;
    uint8_t overall;
    bool failed;
    uint8_t stage; // the task's stage when the report arrived
    uint8_t stage_progress;
    uint64_t at_ns;
};

// The test name of a case of a table whose rows have a `name`: letters and digits kept.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for(const char* p = info.param.name; *p; p++) name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// Deterministic contents of the firmware element number `seed`.
inline std::string element_bytes(size_t size, uint8_t seed) {
    std::string bytes(size, '\0');
    for(size_t i = 0; i < size; i++) bytes[i] = static_cast<char>(seed + i * 7 + (i >> 9));
    return bytes;
}

// Deterministic contents of a Si917 image: every byte value, in an order that differs
// between the radio and the application image.
inline std::string si917_image_bytes(bool radio, size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = radio ? 917u : 4u;
    for(char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 23);
    }
    return bytes;
}

struct Element {
    uint32_t address;
    std::string bytes;
};

// Options of the package builder beyond the stage file and the elements.
struct Package {
    std::vector<Element> elements;
    std::string options;
    bool with_radio = false; // an Si917 radio image file
    bool with_app = false;   // an Si917 application image file
    bool with_resources = false;
    size_t si917_image_size = 3000; // of each Si917 image (si917_image_bytes)
};

class UpdaterWorld : public update_test::UpdateWorld {
protected:
    // Builds the package on the host; its files land in host_package().
    void build(const Package& package) {
        std::filesystem::create_directories(path("in"));
        std::ofstream(path("in/stage.bin"), std::ios::binary) << "updater stage " << std::string(700, 's');
        std::string command = std::string(PACKAGE_BUILDER_TOOL) + " --out " + path("out") + " --stage " +
                              path("in/stage.bin") + " --target " + std::to_string(device_target_) + " " +
                              package.options;
        for(size_t i = 0; i < package.elements.size(); i++) {
            const std::string file = path("in/element" + std::to_string(i) + ".bin");
            std::ofstream(file, std::ios::binary) << package.elements[i].bytes;
            char address[16];
            snprintf(address, sizeof(address), "0x%08X", package.elements[i].address);
            command += std::string(" --element ") + address + ":" + file;
        }
        const std::pair<bool, const char*> images[] = {{package.with_radio, "--sil-radio-fw"},
                                                       {package.with_app, "--sil-fw"}};
        for(const auto& [wanted, option] : images) {
            if(!wanted) continue;
            const std::string file = path(std::string("in/") + (option + 2) + ".bin");
            std::ofstream(file, std::ios::binary)
                << si917_image_bytes(option == images[0].second, package.si917_image_size);
            command += std::string(" ") + option + " " + file;
        }
        // The resources are a real archive (GNU tar's) with one file, so the run can unpack them.
        if(package.with_resources) {
            std::filesystem::create_directories(path("in/resources_tree"));
            std::ofstream(path("in/resources_tree/readme.txt"), std::ios::binary) << "resources of the test package\n";
            const storage_test::CommandResult packed =
                storage_test::run_command("tar --format=ustar -cf " + path("in/resources.bin") + " -C " +
                                          path("in/resources_tree") + " readme.txt");
            ASSERT_EQ(packed.status, 0) << packed.output;
            command += " --resources " + path("in/resources.bin");
        }
        const storage_test::CommandResult built = storage_test::run_command(command);
        ASSERT_EQ(built.status, 0) << command << "\n" << built.output;
    }

    std::string host_package() const { return path("out/update/pkg"); }

    // Boots a fresh board, builds the package for its hardware target and copies it (and its
    // pointer file, unless `with_pointer` is false) onto the card. `edit` may change the
    // host copy of the package first.
    void install(const Package& package, bool with_pointer = true,
                 const std::function<void(const std::string& folder)>& edit = {}) {
        start();
        in_app([&](Storage*) { device_target_ = vesk_hal_version_get_hw_target(); });
        build(package);
        if(edit) edit(host_package());
        // The host files are read here, not in the application: its stack is the image's.
        std::vector<std::pair<std::string, std::string>> files;
        for(const auto& entry : std::filesystem::directory_iterator(host_package())) {
            files.emplace_back(std::string(kPackageFolder) + "/" + entry.path().filename().string(),
                               storage_test::read_host_file(entry.path().string()));
        }
        if(with_pointer) {
            files.emplace_back(UPDATE_CONFIG_POINTER_FILE, storage_test::read_host_file(path("out/.sys_update.txt")));
        }
        in_app([&](Storage* storage) {
            storage_simply_mkdir(storage, "/ext/update");
            storage_simply_mkdir(storage, kPackageFolder);
            for(const auto& [name, bytes] : files) update_test::write_file(storage, name, bytes);
        });
    }

    // Starts an update task with a recording callback, as the updater service does.
    void start_task() {
        ASSERT_TRUE(world.run_in_task(VeskThreadPriorityNormal, [&] {
            task_ = update_task_alloc();
            update_task_set_progress_cb(task_, record, this);
            update_task_start(task_);
        }));
    }

    // Runs until the task has reported its outcome and its worker has ended.
    void run_task() {
        start_task();
        ASSERT_EQ(world.run_until([&] { return finished(); }, 120000), VeskSimStopCondition) << world.log();
    }

    // Runs on for `ms` after the outcome; whether the board asked for a reset meanwhile.
    bool resets_within(uint32_t ms) { return world.run_for(ms) == VeskSimStopReset; }

    bool finished() {
        return !reports_.empty() && (reports_.back().failed || reports_.back().status == "Restarting...") &&
               !update_task_is_running(task_);
    }

    const Report& last() const { return reports_.back(); }

    static void record(const char* status, uint8_t overall, bool failed, void* context) {
        auto* self = static_cast<UpdaterWorld*>(context);
        const UpdateTaskState* state = update_task_get_state(self->task_);
        self->reports_.push_back({status, overall, failed, state->stage, state->stage_progress, self->world.now_ns()});
        if(self->on_report_) self->on_report_(self->reports_.back());
    }

    static std::string flash(uint32_t address, size_t size) {
        return std::string(reinterpret_cast<const char*>(vesk_sim_flash_contents(nullptr)) + (address - kFlashBase),
                           size);
    }

    uint8_t device_target_ = 7;
    UpdateTask* task_ = nullptr;
    std::vector<Report> reports_;
    std::function<void(const Report&)> on_report_;
};

} // namespace updater_test
