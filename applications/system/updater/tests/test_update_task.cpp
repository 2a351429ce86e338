// The update task's reports driven directly: status texts, the error code and the rule that
// the first failure stays.

#include "updater_world.hpp"

namespace updater_test {
namespace {

class UpdateTaskReports : public UpdaterWorld {
protected:
    // Runs `body` with a fresh task whose reports are recorded; boots the board first.
    void with_task(const std::function<void(UpdateTask*)>& body) {
        if(!booted_) start();
        booted_ = true;
        in_app([&](Storage*) {
            task_ = update_task_alloc();
            update_task_set_progress_cb(task_, record, this);
            body(task_);
            update_task_free(task_);
        });
    }

    bool booted_ = false;
};

TEST_F(UpdateTaskReports, FirstErrorStaysAndLaterReportsAreIgnored) {
    with_task([](UpdateTask* task) {
        update_task_set_progress(task, UpdateTaskStageReadManifest, 0);
        update_task_set_progress(task, UpdateTaskStageProgress, 40);
        update_task_set_progress(task, UpdateTaskStageError, 0);
        update_task_set_progress(task, UpdateTaskStageError, 0);
        update_task_set_progress(task, UpdateTaskStageProgress, 90);
        update_task_set_progress(task, UpdateTaskStageFlashWrite, 0);
        const UpdateTaskState* state = update_task_get_state(task);
        EXPECT_EQ(state->stage, UpdateTaskStageError);
        EXPECT_EQ(state->stage_progress, 40);
    });
    ASSERT_EQ(reports_.size(), 3u);
    EXPECT_EQ(last().status, "Wrong package version\n#[1-40]");
    EXPECT_TRUE(last().failed);
    // A package with no stage groups has no points: 1 % throughout.
    EXPECT_EQ(last().overall, 1);
}

TEST_F(UpdateTaskReports, StatusTexts) {
    struct Case {
        UpdateTaskStage stage;
        uint8_t percent;
        const char* expected;
    };
    // Errors are named by the failed stage and its last percentage; a progress report keeps
    // the stage's description.
    const Case cases[] = {
        {UpdateTaskStage917RadioWrite, 5, "Unknown error\n#[5-5]"},
        {UpdateTaskStage917RadioWrite, 11, "Stack install: wait failed\n#[5-11]"},
        {UpdateTaskStageFlashWrite, 73, "Flash write error\n#[3-73]"},
        {UpdateTaskStageFlashValidate, 0, "Flash compare error\n#[4-0]"},
        {UpdateTaskStageValidateDFUImage, 1, "Failed to open DFU file\n#[2-1]"},
        {UpdateTaskStageValidateDFUImage, 2, "DFU file read error\n#[2-2]"},
        {UpdateTaskStageValidateDFUImage, 98, "DFU file CRC mismatch\n#[2-98]"},
        {UpdateTaskStageReadManifest, 13, "Wrong Updater HW\n#[1-13]"},
        {UpdateTaskStageReadManifest, 81, "Unknown error\n#[1-81]"},
        {UpdateTaskStageResourcesFileUnpack, 100, "SD I/O error\n#[11-100]"},
    };
    for(const Case& c : cases) {
        reports_.clear();
        with_task([&](UpdateTask* task) {
            update_task_set_progress(task, c.stage, 0);
            update_task_set_progress(task, UpdateTaskStageProgress, c.percent);
            update_task_set_progress(task, UpdateTaskStageError, 0);
        });
        ASSERT_EQ(reports_.size(), 3u);
        EXPECT_EQ(reports_[0].status, update_task_stage_descr(c.stage));
        EXPECT_FALSE(reports_[0].failed);
        EXPECT_EQ(reports_[1].status, update_task_stage_descr(c.stage)) << "a progress report shows no \"...\"";
        EXPECT_EQ(last().status, c.expected);
        EXPECT_TRUE(last().failed);
    }
}

} // namespace
} // namespace updater_test
