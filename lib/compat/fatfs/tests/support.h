// Test helpers: scratch images, running peer tools, whole-file helpers over the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ff.h"
#include "host_disk.h"

namespace fat_test {

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a shell command, capturing stdout and stderr together.
CommandResult run(const std::string& command);

// A private scratch directory, removed with the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// Deterministic test data.
std::vector<uint8_t> pattern(size_t size, uint32_t seed);

// Whole-file helpers; they fail the test on an error.
void write_file(const char* path, const std::vector<uint8_t>& data, BYTE mode = FA_WRITE | FA_CREATE_ALWAYS);
std::vector<uint8_t> read_file(const char* path);
std::vector<uint8_t> read_host_file(const std::string& path);

// Formats drive "0:" of the attached disk as a single volume without partition table.
void format_whole(BYTE fmt, DWORD au_bytes = 0);

// The volume table for raw (unpartitioned) images: drive 0 takes the first volume found.
void use_unpartitioned();

} // namespace fat_test
