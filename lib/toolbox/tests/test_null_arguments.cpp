/*
 * Checks that each toolbox function stops the simulated image through a failed vesk_check when
 * given a null pointer it needs, or a base above 36, instead of returning. Each case runs in its
 * own ImageWorld. The test expects a halt within 50 ms and the crash line in the log.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <vesk/core/vesk_string.h>

#include "crc32_calc.h"
#include "hex.h"
#include "path.h"
#include "runtime_boot.hpp"
#include "strint.h"

using namespace vesk::test;

namespace {

// name labels the instantiated test. call receives a freshly allocated VeskString for cases that
// need a valid argument beside the null one.
struct NullCase {
    const char* name;
    std::function<void(VeskString*)> call;
};

// A valid output target for the HexText case, so that only the text is null.
uint8_t byte;

const NullCase kCases[] = {
    {"PathAppendPath", [](VeskString*) { path_append(nullptr, "a"); }},
    {"PathAppendSuffix", [](VeskString* s) { path_append(s, nullptr); }},
    {"PathConcatPath", [](VeskString* s) { path_concat(nullptr, "a", s); }},
    {"PathConcatOut", [](VeskString*) { path_concat("/a", "b", nullptr); }},
    {"DirnamePath", [](VeskString* s) { path_extract_dirname(nullptr, s); }},
    {"DirnameOut", [](VeskString*) { path_extract_dirname("/a", nullptr); }},
    {"StrintText", [](VeskString*) { strint_to_uint32(nullptr, nullptr, nullptr, 0); }},
    {"HexNibble", [](VeskString*) { hex_char_to_hex_nibble('1', nullptr); }},
    {"HexByte", [](VeskString*) { hex_char_to_uint8('1', '2', nullptr); }},
    {"HexText", [](VeskString*) { hex_chars_to_uint8(nullptr, &byte); }},
    {"HexArray", [](VeskString*) { hex_chars_to_uint8("12", nullptr); }},
    {"Crc32Buffer", [](VeskString*) { crc32_calc_buffer(0, nullptr, 1); }},
    // Not a null argument, but the same contract: a base above 36 has no digits to read.
    {"StrintBaseAbove36", [](VeskString*) { strint_to_uint32("zz", nullptr, nullptr, 37); }},
};

class NullArgument : public testing::TestWithParam<NullCase> {};

void PrintTo(const NullCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

// The call runs inside the image after start_runtime. Halting is the only accepted outcome, so a
// function that returns or tolerates the null fails the test.
TEST_P(NullArgument, IsAFailedCheck) {
    ImageWorld world([] {
        start_runtime();
        VeskString* s = vesk_string_alloc();
        GetParam().call(s);
    });
    EXPECT_EQ(world.run_ms(50), VeskSimStopHalted);
    EXPECT_NE(ImageWorld::log().find(crash_head("[main] ", "vesk_check failed")), std::string::npos)
        << ImageWorld::log();
}

INSTANTIATE_TEST_SUITE_P(Calls, NullArgument, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
