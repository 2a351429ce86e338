/*
 * Checks VeskString inside a booted image before the scheduler: short texts kept off the heap and
 * long ones on it, searching and cutting, formatting and editing, operations whose source is the
 * string itself, and an out-of-range index crash. Each result is copied into a host std::string
 * before the string is freed.
 */
#include <gtest/gtest.h>

#include <string>

#include <vesk/core/vesk_memmgr.h>
#include <vesk/core/vesk_string.h>

#include "runtime_boot.hpp"

using namespace vesk::test;

TEST(String, ShortTextsStayOffTheHeap) {
    bool six_short = false, seven_long = false, reset_short = false;
    size_t heap_with_six = 0, heap_after_reset = 0;
    run_before_scheduler([&] {
        // Six characters fit without the heap; pushing a seventh makes the string long, so the
        // limit in this build lies between 6 and 7.
        VeskString* s = vesk_string_alloc_set_str("abcdef");
        six_short = !vesk_string_is_long(s);
        heap_with_six = memmgr_get_free_heap();
        vesk_string_push_back(s, 'g');
        seven_long = vesk_string_is_long(s) && vesk_string_cmp_str(s, "abcdefg") == 0;
        vesk_string_reset(s);
        reset_short = !vesk_string_is_long(s) && vesk_string_empty(s);
        heap_after_reset = memmgr_get_free_heap();
        vesk_string_free(s);
    });
    EXPECT_TRUE(six_short);
    EXPECT_TRUE(seven_long);
    EXPECT_TRUE(reset_short);
    // Both figures are read while the string is short, so equal values show that reset gave the
    // long buffer back.
    EXPECT_EQ(heap_after_reset, heap_with_six);
}

TEST(String, SearchesAndCuts) {
    size_t absent = 0, at_end = 0, found = 0, rfound = 0, needle = 0;
    std::string right0, right_all, left_all, left2, trimmed;
    run_before_scheduler([&] {
        VeskString* s = vesk_string_alloc_set_str("path/to/file");
        // A missed search returns SIZE_MAX; starting at the size (12) also misses, even though 'e'
        // sits at index 11.
        absent = vesk_string_search_char(s, 'x', 0);
        at_end = vesk_string_search_char(s, 'e', vesk_string_size(s));
        // In "path/to/file" the slashes are at 4 and 7; from index 5 the next one is 7, the
        // reverse search also finds the last one at 7, and "to" from 2 starts at 5.
        found = vesk_string_search_char(s, '/', 5);
        rfound = vesk_string_search_rchar(s, '/', 0);
        needle = vesk_string_search_str(s, "to", 2);
        // right drops the first n characters, so n = 0 keeps everything and n = size empties the
        // string; left keeps the first n.
        vesk_string_right(s, 0);
        right0 = vesk_string_get_cstr(s);
        vesk_string_left(s, vesk_string_size(s));
        left_all = vesk_string_get_cstr(s);
        vesk_string_left(s, 2);
        left2 = vesk_string_get_cstr(s);
        vesk_string_right(s, vesk_string_size(s));
        right_all = vesk_string_get_cstr(s);
        vesk_string_set_str(s, " \r\na b\r\n ");
        // Characters in the set are removed at both ends only, so the inner space stays.
        vesk_string_trim(s, " \r\n");
        trimmed = vesk_string_get_cstr(s);
        vesk_string_free(s);
    });
    EXPECT_EQ(absent, SIZE_MAX);
    EXPECT_EQ(at_end, SIZE_MAX);
    EXPECT_EQ(found, 7u);
    EXPECT_EQ(rfound, 7u);
    EXPECT_EQ(needle, 5u);
    EXPECT_EQ(right0, "path/to/file");
    EXPECT_EQ(left_all, "path/to/file");
    EXPECT_EQ(left2, "pa");
    EXPECT_EQ(right_all, "");
    EXPECT_EQ(trimmed, "a b");
}

TEST(String, FormattingAndEditing) {
    int appended = 0;
    std::string cat, replaced, long_text;
    run_before_scheduler([&] {
        VeskString* s = vesk_string_alloc_set_str("x");
        // Returns the number of characters appended: 2 for "42".
        appended = vesk_string_cat_printf(s, "%d", 42);
        cat = vesk_string_get_cstr(s);
        vesk_string_set_str(s, "/ext/old/file");
        // Index 5 is the 'o' of "old"; three characters are replaced by five, so the text grows by
        // 2.
        vesk_string_replace_at(s, 5, 3, "newer");
        replaced = vesk_string_get_cstr(s);
        // The padded result is 100 characters, far past the short limit, so it needs a heap
        // buffer.
        vesk_string_printf(s, "%0100d", 7);
        long_text = vesk_string_get_cstr(s);
        vesk_string_free(s);
    });
    EXPECT_EQ(appended, 2);
    EXPECT_EQ(cat, "x42");
    EXPECT_EQ(replaced, "/ext/newer/file");
    EXPECT_EQ(long_text, std::string(99, '0') + "7");
}

// A source inside the destination: the text must come out right, not from freed memory.
TEST(String, OperationsOnItself) {
    std::string doubled, formatted, appended, long_formatted;
    run_before_scheduler([&] {
        VeskString* s = vesk_string_alloc_set_str("abcdefgh");
        // The source points into the destination's own buffer, which may move as the text grows.
        vesk_string_cat_str(s, vesk_string_get_cstr(s));
        doubled = vesk_string_get_cstr(s);
        vesk_string_printf(s, "[%s]", vesk_string_get_cstr(s));
        formatted = vesk_string_get_cstr(s);
        // Appending the string to itself doubles it, using the length it had before the append.
        vesk_string_cat(s, s);
        appended = vesk_string_get_cstr(s);
        vesk_string_set_str(s, std::string(80, 'y').c_str());
        // 80 characters are already long; the 160-character result needs a bigger buffer while
        // both arguments point into the old one.
        vesk_string_printf(s, "%s%s", vesk_string_get_cstr(s), vesk_string_get_cstr(s));
        long_formatted = vesk_string_get_cstr(s);
        vesk_string_free(s);
    });
    EXPECT_EQ(doubled, "abcdefghabcdefgh");
    EXPECT_EQ(formatted, "[abcdefghabcdefgh]");
    EXPECT_EQ(appended, "[abcdefghabcdefgh][abcdefghabcdefgh]");
    EXPECT_EQ(long_formatted, std::string(160, 'y'));
}

TEST(String, IndexPastTheEndCrashesWithTheCondition) {
    ImageWorld world([] {
        start_runtime();
        VeskString* s = vesk_string_alloc_set_str("ab");
        // Index 2 is one past the end of "ab"; the crash message is the checked condition's text.
        vesk_string_get_char(s, 2);
    });
    EXPECT_EQ(world.run_ms(100), VeskSimStopHalted);
    EXPECT_NE(ImageWorld::log().find(crash_head("[main] ", "index < length(s)")), std::string::npos);
}
