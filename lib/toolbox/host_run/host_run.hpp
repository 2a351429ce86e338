// Running outside programs from host tests and tools: one way, one rule for the result.
// run() starts the program itself (found on PATH, no shell, so no argument is ever parsed
// again); run_shell() is the same through "sh -c" for the tests that want a pipeline or a
// "cd DIR && ...". Both give standard output and standard error apart and together (in the
// order written), and the exit status: the program's exit code, 128 + the signal that ended
// it, or -1 when it could not be started.
#pragma once

#include <string>
#include <vector>

namespace host_run {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
    std::string output; // both streams, interleaved as they were read

    bool ok() const { return status == 0; }
};

Result run(const std::vector<std::string>& argv, const std::string& input = {});
Result run_shell(const std::string& script, const std::string& input = {});

} // namespace host_run
