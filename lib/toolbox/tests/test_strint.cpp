/*
 * Checks strint_to_uint32 over a table of texts and bases. The cases cover prefix detection with
 * base 0, signs and leading blanks, overflow at 2^32, and texts with no digits. Outputs start at
 * known values so that a failing parse can be shown to leave them alone. A last test passes null
 * outputs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "strint.h"

namespace {

struct StrintCase {
    const char* text;
    uint8_t base;
    StrintParseError error;
    uint32_t value;    // on success
    size_t end_offset; // on success: where parsing stopped
};

// Starting value of the parsed number in every case; a failing case must end with it unchanged.
constexpr uint32_t kUntouched = 0xA5A5A5A5u;

// Rules the table fixes: with base 0, 0x selects 16, 0b selects 2, a leading 0 selects 8 and
// anything else 10. "4294967296" is one past UINT32_MAX and overflows. A minus, or any sign after
// a +, is a sign error. A text with no digit after its blanks, sign or prefix is absent.
const StrintCase kCases[] = {
    {"42", 0, StrintParseNoError, 42, 2},
    {"  +17x", 0, StrintParseNoError, 17, 5},
    {"\t\n\v\f\r 9", 0, StrintParseNoError, 9, 7},
    {"0x1F", 0, StrintParseNoError, 31, 4},
    {"0X1f", 0, StrintParseNoError, 31, 4},
    {"010", 0, StrintParseNoError, 8, 3},
    {"0b101", 0, StrintParseNoError, 5, 5},
    {"0B11", 0, StrintParseNoError, 3, 4},
    {"0", 0, StrintParseNoError, 0, 1},
    {"0;", 0, StrintParseNoError, 0, 1},
    {"09", 0, StrintParseNoError, 0, 1}, // 9 is no octal digit: the lone 0 counts
    {"0", 10, StrintParseNoError, 0, 1},
    {"4294967295", 0, StrintParseNoError, 4294967295u, 10},
    {"0xFFFFFFFF", 0, StrintParseNoError, 0xFFFFFFFFu, 10},
    {"0x10", 10, StrintParseNoError, 10, 4}, // the prefix is skipped even when the base is given
    {"ff", 16, StrintParseNoError, 255, 2},
    {"zz", 36, StrintParseNoError, 35 * 36 + 35, 2},
    {"12a", 10, StrintParseNoError, 12, 2},
    {"4294967296", 0, StrintParseOverflowError, 0, 0},
    {"99999999999999999999999", 0, StrintParseOverflowError, 0, 0},
    {"0x100000000", 0, StrintParseOverflowError, 0, 0},
    {"-1", 0, StrintParseSignError, 0, 0},
    {"-0", 0, StrintParseSignError, 0, 0},
    {"+-1", 0, StrintParseSignError, 0, 0},
    {"++1", 0, StrintParseSignError, 0, 0},
    {"", 0, StrintParseAbsentError, 0, 0},
    {"   ", 0, StrintParseAbsentError, 0, 0},
    {"+", 0, StrintParseAbsentError, 0, 0},
    {"abc", 10, StrintParseAbsentError, 0, 0},
    {"0x", 0, StrintParseAbsentError, 0, 0},
    {"0xg", 0, StrintParseAbsentError, 0, 0},
    {"0b2", 0, StrintParseAbsentError, 0, 0},
};

class StrintTable : public testing::TestWithParam<StrintCase> {};

void PrintTo(const StrintCase& c, std::ostream* os) {
    *os << '"' << c.text << "\" base " << int(c.base);
}

} // namespace

TEST_P(StrintTable, ParsesOrReportsWhyNot) {
    const StrintCase& c = GetParam();
    char* end = nullptr;
    uint32_t value = kUntouched;
    EXPECT_EQ(strint_to_uint32(c.text, &end, &value, c.base), c.error);
    if(c.error == StrintParseNoError) {
        EXPECT_EQ(value, c.value);
        // end_offset counts characters from the text's start: for "  +17x" it is 5, the x where
        // the digits stop.
        EXPECT_EQ(end, c.text + c.end_offset);
    } else {
        // Outputs are written on success only.
        EXPECT_EQ(value, kUntouched);
        EXPECT_EQ(end, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StrintTable, testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Null value and end pointers are both accepted. Only the result code comes back, and a given end
// pointer still points past the last digit.
TEST(Strint, OutputsAreOptional) {
    EXPECT_EQ(strint_to_uint32("123", nullptr, nullptr, 0), StrintParseNoError);
    char* end = nullptr;
    EXPECT_EQ(strint_to_uint32("7 ", &end, nullptr, 0), StrintParseNoError);
    EXPECT_STREQ(end, " ");
}
