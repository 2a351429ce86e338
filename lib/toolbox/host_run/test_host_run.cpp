// The runner of outside programs: arguments reach the program as given, the two output
// streams come back apart, and every way a program ends has its status.
#include <gtest/gtest.h>

#include "host_run.hpp"

TEST(HostRun, ArgumentsAreNotParsedAgain) {
    const host_run::Result result = host_run::run({"printf", "%s|", "a b", "$(echo no)", "*", "'q'"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "a b|$(echo no)|*|'q'|");
    EXPECT_EQ(result.err, "");
}

TEST(HostRun, StatusAndStreams) {
    const struct {
        const char* script;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {"echo out; echo err >&2; exit 3", 3, "out\n", "err\n"},
        {"exit 0", 0, "", ""},
        {"kill -TERM $$", 128 + 15, "", ""},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const host_run::Result result = host_run::run_shell(c.script);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.output, std::string(c.out) + c.err);
    }
    EXPECT_EQ(host_run::run({"/nonexistent/program"}).status, -1);
}

TEST(HostRun, InputAndLargeOutputsDoNotBlock) {
    const std::string input(1 << 20, 'x');
    const host_run::Result result = host_run::run_shell("cat; cat /dev/null >&2; head -c 200000 /dev/zero >&2", input);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, input);
    EXPECT_EQ(result.err.size(), 200000u);
    // A program that reads nothing of a large input still ends the run normally.
    EXPECT_EQ(host_run::run({"true"}, input).status, 0);
}
