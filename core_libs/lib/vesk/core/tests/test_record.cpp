/*
 * Checks the named record registry: create binds a name to an object pointer, open returns that
 * pointer and adds a holder, and close removes one. The tests run in threads under boot_thread:
 * one shows that open waits until another thread creates the name, one that names match by content
 * and holders balance, and parameterised cases that misuse ends in a failed check naming the
 * thread "User".
 */
#include <gtest/gtest.h>

#include <string>

#include <vesk/core/vesk_kernel.h>
#include <vesk/core/vesk_record.h>

#include "runtime_boot.hpp"

using namespace vesk::test;

namespace {
// Only its address matters; the tests compare it with what open returns.
int gui_object = 42;
}

TEST(Record, OpenBeforeCreateWaitsForTheObject) {
    void* opened = nullptr;
    uint32_t opened_at = 0;
    size_t holders = 0;
    Body creator_body = [&] {
        vesk_delay_tick(15);
        vesk_record_create("gui", &gui_object);
        return int32_t{0};
    };
    Body body = [&] {
        // Creator runs at low priority and sleeps 15 ticks before creating, so Opener blocks in
        // open until at least tick 15.
        start_thread("Creator", &creator_body, VeskThreadPriorityLow);
        opened = vesk_record_open("gui");
        opened_at = vesk_get_tick();
        // The one open above leaves exactly one holder.
        holders = vesk_record_get_holders_count("gui");
        return int32_t{0};
    };
    ImageWorld world([&] { boot_thread("Opener", &body); });
    world.run_ms(50);
    EXPECT_EQ(opened, &gui_object);
    EXPECT_GE(opened_at, 15u);
    EXPECT_EQ(holders, 1u);
}

TEST(Record, NamesCompareByContentAndHoldersBalance) {
    void* first = nullptr;
    void* second = nullptr;
    size_t holders_after = 99;
    Body body = [&] {
        // A writable array, a std::string and a literal give three different pointers with the
        // same text, so only a content match finds the record each time.
        char name[] = "power";
        vesk_record_create(name, &gui_object);
        const std::string other = "power";
        first = vesk_record_open(other.c_str());
        second = vesk_record_open("power");
        vesk_record_close("power");
        vesk_record_close(other.c_str());
        // Two opens balanced by two closes leave zero holders.
        holders_after = vesk_record_get_holders_count("power");
        return int32_t{0};
    };
    ImageWorld world([&] { boot_thread("User", &body); });
    world.run_ms(20);
    EXPECT_EQ(first, &gui_object);
    EXPECT_EQ(second, &gui_object);
    EXPECT_EQ(holders_after, 0u);
}

// Each misuse runs in its own process: a crash halts the board for good.
struct Misuse {
    const char* what;
    void (*misuse)();
};

class RecordMisuse : public ::testing::TestWithParam<Misuse> {};

// Each case is expected to halt with a failed vesk_check in the "User" thread, not a vesk_assert.
TEST_P(RecordMisuse, CrashesWithFailedCheck) {
    Body body = [&] {
        GetParam().misuse();
        return int32_t{0};
    };
    ImageWorld world([&] { boot_thread("User", &body); });
    EXPECT_EQ(world.run_ms(20), VeskSimStopHalted);
    EXPECT_NE(ImageWorld::log().find(crash_head("[User] ", "vesk_check failed")), std::string::npos);
}

// The cases are a second create of one name, a close of a name never created, a close with no
// holder because nothing opened it, and an open with a null name.
INSTANTIATE_TEST_SUITE_P(Cases, RecordMisuse,
                         ::testing::Values(Misuse{"SecondCreate",
                                                  [] {
                                                      vesk_record_create("storage", &gui_object);
                                                      vesk_record_create("storage", &gui_object);
                                                  }},
                                           Misuse{"CloseNeverCreated", [] { vesk_record_close("nothing"); }},
                                           Misuse{"CloseWithoutHolder",
                                                  [] {
                                                      vesk_record_create("storage", &gui_object);
                                                      vesk_record_close("storage");
                                                  }},
                                           Misuse{"MissingName", [] { vesk_record_open(nullptr); }}),
                         [](const ::testing::TestParamInfo<Misuse>& info) { return std::string(info.param.what); });
