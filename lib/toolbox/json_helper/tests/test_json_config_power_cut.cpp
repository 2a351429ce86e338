// A power cut at any point of a save leaves the old or the new setting on the card, never a
// damaged file that would fall back to the default.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include <display_config.h>

#include "card_files.hpp"
#include "storage_world.hpp"

namespace {

using storage_test::AppBody;

// The write commands (single and multiple block) the card has received so far.
size_t card_writes() {
    const auto& log = vesk::sim::sdmmc::command_log();
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [](const vesk::sim::sdmmc::CommandRecord& c) {
        return c.index == 24 || c.index == 25;
    }));
}

class PowerCut : public storage_test::StorageWorld {
protected:
    // A fresh board on the same card: the world before it is gone, as after a power cut.
    vesk::sim::World& power_up() {
        board_.reset();
        board_.emplace();
        EXPECT_TRUE(vesk::sim::sdmmc::insert_card(vesk::sim::CardKind::Sdhc, card_));
        storage_test::route_card_interrupt();
        board_->start(storage_test::start_system);
        return *board_;
    }

    // Starts `body` as the front display's thread on the current board; it runs as the board runs.
    void start_app(AppBody body) {
        body_ = std::move(body);
        ASSERT_TRUE(board_->run_in_task(VeskThreadPriorityNormal, [this] {
            VeskThread* thread = vesk_thread_alloc_ex("app", 8192, storage_test::app_thread, &body_);
            vesk_thread_set_appid(thread, "front_display");
            vesk_thread_start(thread);
        }));
    }

    int32_t brightness_after_power_up() {
        power_up();
        std::optional<int32_t> brightness;
        start_app([&](Storage*) { brightness = display_config_read_brightness(); });
        board_->run_until([&] { return brightness.has_value(); }, 60000);
        EXPECT_TRUE(brightness.has_value()) << board_->log();
        return brightness.value_or(-1);
    }

    // Saves `brightness`; the number of card writes it took when the power stays on.
    size_t save(int32_t brightness, std::optional<size_t> cut_after_writes = std::nullopt) {
        power_up();
        bool saved = false;
        start_app([&, brightness](Storage*) {
            EXPECT_EQ(display_config_write_brightness(brightness), JsonConfigStatusOk) << board_->log();
            saved = true;
        });
        const size_t before = card_writes();
        if(cut_after_writes) {
            board_->run_until([&] { return saved || card_writes() >= before + *cut_after_writes; }, 60000);
            vesk_sim_request_reset();
            board_->run_for(1);
        } else {
            board_->run_until([&] { return saved; }, 60000);
            EXPECT_TRUE(saved) << board_->log();
        }
        return card_writes() - before;
    }

    std::optional<vesk::sim::World> board_;
    AppBody body_;
};

// Each cut starts from the same card, saved once with the old setting: a cut can leave the
// volume's own tables in a state the next rewrite of that file trips over, which is the file
// system's matter, not the setting's.
TEST_F(PowerCut, AtEveryWriteOfASaveLeavesTheOldOrTheNewSetting) {
    make_card();
    save(30);
    const std::string saved_card = path("saved.img");
    ASSERT_EQ(storage_test::run_command("cp --sparse=always " + card_ + " " + saved_card).status, 0);
    const size_t writes = save(60);
    ASSERT_GT(writes, 2u);
    std::set<int32_t> seen;
    for(size_t cut = 0; cut <= writes; cut++) {
        ASSERT_EQ(storage_test::run_command("cp --sparse=always " + saved_card + " " + card_).status, 0);
        save(60, cut);
        const int32_t brightness = brightness_after_power_up();
        EXPECT_TRUE(brightness == 30 || brightness == 60) << "cut after " << cut << " writes: " << brightness;
        seen.insert(brightness);
    }
    // The cuts span the save: early ones keep the old setting, late ones find the new one.
    EXPECT_EQ(seen, (std::set<int32_t>{30, 60}));
}

} // namespace
