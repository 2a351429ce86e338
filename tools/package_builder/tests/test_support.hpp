// What the package builder's tests share: input bytes, running the tool and its peers.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_run.hpp"
#include "volume.hpp"

// Bytes that differ from one seed to the next and along the file.
inline std::vector<uint8_t> bytes(size_t length, uint8_t seed) {
    std::vector<uint8_t> data(length);
    for(size_t i = 0; i < length; i++) data[i] = static_cast<uint8_t>(seed * 31 + i * 13 + (i >> 9));
    return data;
}

// Runs a shell command; gives its exit status, and its output (standard error included).
inline int run(const std::string& command, std::string* output = nullptr) {
    const host_run::Result result = host_run::run_shell(command);
    if(output) *output = result.output;
    return result.status;
}

inline bool mentions(const std::vector<std::string>& problems, const std::string& text) {
    for(const std::string& problem : problems) {
        if(problem.find(text) != std::string::npos) return true;
    }
    return false;
}

inline void write_text(const std::filesystem::path& file, const std::string& text) {
    package_builder::write_file(file, std::vector<uint8_t>(text.begin(), text.end()));
}

// A new empty folder of the running test's own, named after it. Fixed names would be shared by
// every run on the machine at once (two builds of the suite, or two people): one run's card
// image or package would land in the middle of the other's.
inline std::filesystem::path scratch_folder(const std::string& prefix) {
    std::string pattern =
        testing::TempDir() + prefix + testing::UnitTest::GetInstance()->current_test_info()->name() + "_XXXXXX";
    if(!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make " << pattern;
    return pattern;
}
