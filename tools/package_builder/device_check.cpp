#include "device_check.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include <storage.h>
#include <update_task_i.h>
#include <vesk/core/vesk_record.h>
#include <vesk/core/vesk_thread.h>

#include "board_interrupts.hpp"
#include "storage_boot.hpp"
#include "volume.hpp"
#include "vesk_sim.h"
#include "vesk_sim_harness.hpp"
#include "vesk_sim_sdmmc.hpp"

namespace package_builder {
namespace {

// Virtual time the run may take: a large firmware file is checked, written and compared.
constexpr uint32_t kRunLimitMs = 30 * 60 * 1000;

// A folder that is removed with everything in it when it goes out of scope.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "package_check_XXXXXX").string();
        if(!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Copies the card image, leaving its unwritten stretches unwritten (card images are mostly
// holes, and a copy of every byte of a large card would take long).
void copy_card(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if(in < 0) throw std::runtime_error("cannot read the card image " + from.string());
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const off_t size = ::lseek(in, 0, SEEK_END);
    bool ok = out >= 0 && size >= 0 && ::ftruncate(out, size) == 0;
    for(off_t data = 0; ok && (data = ::lseek(in, data, SEEK_DATA)) >= 0 && data < size;) {
        const off_t hole = ::lseek(in, data, SEEK_HOLE);
        for(off_t at = data; ok && at < hole;) {
            off_t in_at = at, out_at = at;
            const ssize_t n = ::copy_file_range(in, &in_at, out, &out_at, size_t(hole - at), 0);
            ok = n > 0;
            at += n;
        }
        data = hole;
    }
    ::close(in);
    if(out >= 0) ::close(out);
    if(!ok) throw std::runtime_error("cannot copy the card image " + from.string());
}

struct Run {
    DeviceVerdict verdict;
    bool finished = false;
};

void record_status(const char* status, uint8_t, bool, void* context) {
    static_cast<Run*>(context)->verdict.status = status;
}

int32_t check_thread(void* context) {
    auto* run = static_cast<Run*>(context);
    UpdateTask* task = update_task_alloc();
    update_task_set_progress_cb(task, record_status, run);
    // Every stage group, the Si917 images too: the simulated Si917 takes them over its bootloader.
    run->verdict.ok = update_task_run_stages(task, UINT8_MAX);
    if(!run->verdict.ok) update_task_set_progress(task, UpdateTaskStageError, 0);
    update_task_free(task);
    run->finished = true;
    return 0;
}

// "<tick> <colour>[E][Tag] <reset>text" lines of levels Error and Warn, without tick and colours.
std::vector<std::string> problem_lines(const std::string& log) {
    std::vector<std::string> lines;
    for(size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        if(end == std::string::npos) end = log.size();
        std::string line = log.substr(at, end - at);
        at = end + 1;
        std::string plain;
        for(size_t i = 0; i < line.size(); i++) {
            if(line[i] == '\033') {
                while(i < line.size() && line[i] != 'm') i++;
            } else if(line[i] != '\r') {
                plain += line[i];
            }
        }
        const size_t level = plain.find(" [");
        if(level == std::string::npos || level + 3 >= plain.size()) continue;
        const char letter = plain[level + 2];
        if((letter != 'E' && letter != 'W') || plain[level + 3] != ']') continue;
        // The host driver probes for an MMC card first; on an SD card that probe always fails.
        if(plain.find("[VeskHalSDMMC]", level) != std::string::npos &&
           (plain.find("mmc", level) != std::string::npos || plain.find("MMC", level) != std::string::npos)) {
            continue;
        }
        // The failed run's screen text: the verdict line says it.
        if(plain.find("[UpdWorker] Update failed: ", level) != std::string::npos) continue;
        lines.push_back(plain.substr(level + 1));
    }
    return lines;
}

} // namespace

DeviceVerdict check_card_on_device(const std::filesystem::path& card_image) {
    ScratchFolder scratch;
    const std::filesystem::path copy = scratch.path() / "card.img";
    copy_card(card_image, copy);
    if(!vesk::sim::sdmmc::insert_card(vesk::sim::CardKind::Sdhc, copy.string())) {
        throw std::runtime_error("the simulated card slot does not take " + card_image.string());
    }

    vesk::sim::World world;
    // The image carries no vector table: the driver interrupts and the tick go to their entries
    // directly.
    vesk::test::route_board_interrupts();
    world.start(storage_test::start_system);
    Run run;
    world.run_in_task(
        VeskThreadPriorityNormal,
        [&] {
            VeskThread* thread = vesk_thread_alloc_ex("PackageCheck", 8192, check_thread, &run);
            vesk_thread_set_appid(thread, "updater");
            vesk_thread_start(thread);
            vesk_thread_join(thread);
            vesk_thread_free(thread);
        },
        kRunLimitMs);
    run.verdict.lines = problem_lines(world.log());
    if(!run.finished) {
        run.verdict.ok = false;
        run.verdict.status = world.halted() ? "the device crashed" : "the device did not finish the check";
    }
    return run.verdict;
}

DeviceVerdict check_folder_on_device(const std::filesystem::path& folder) {
    ScratchFolder scratch;
    const std::filesystem::path card = scratch.path() / "folder.img";
    make_card_with_folder(card, folder);
    return check_card_on_device(card);
}

} // namespace package_builder
