// What the package builder's tests share: input bytes, running the tool and its peers.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dfuse.hpp"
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

inline std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

struct Partition {
    uint64_t start = 0; // bytes
    uint64_t size = 0;
};

// Partition `number` as sfdisk reads the card's table.
inline Partition partition(const std::filesystem::path& image, int number) {
    std::string table;
    run("sfdisk -d " + quoted(image), &table);
    const size_t line = table.find(image.string() + std::to_string(number) + " :");
    if(line == std::string::npos) return {};
    const auto field = [&](const std::string& name) {
        return std::stoull(table.substr(table.find(name + "=", line) + name.size() + 1)) * 512;
    };
    return {field("start"), field("size")};
}

// A partition's bytes as a file of their own in `dir`, for the file system checkers.
inline std::filesystem::path extract_partition(const std::filesystem::path& card, int number,
                                               const std::filesystem::path& dir) {
    const Partition part = partition(card, number);
    const std::filesystem::path out = dir / ("partition" + std::to_string(number) + ".img");
    run("dd if=" + quoted(card) + " of=" + quoted(out) + " bs=1M iflag=skip_bytes,count_bytes skip=" +
        std::to_string(part.start) + " count=" + std::to_string(part.size) + " status=none");
    return out;
}

// The device's layout made by sfdisk and mkfs.fat: a small FAT16 backup volume in partition 1
// and a FAT32 "/ext" in partition 2 from sector 18432, so that mtools can read it back. The
// command's output on failure, else empty.
inline std::string make_fat_card(const std::filesystem::path& card) {
    std::string output;
    const int status = run("truncate -s 64M " + quoted(card) +
                               " && printf 'start=2048, size=16384, type=6\\nstart=18432, type=c\\n' | sfdisk -q " +
                               quoted(card) + " && mkfs.fat -F 16 -s 1 --offset 2048 " + quoted(card) +
                               " 8192 && mkfs.fat -F 32 -s 1 --offset 18432 " + quoted(card) + " 56320",
                           &output);
    return status == 0 ? std::string() : output + "\n(the card could not be made)";
}

// Every file of a folder tree with its size and CRC-32, by path inside the tree.
inline std::map<std::string, std::string> tree(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    for(const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if(!entry.is_regular_file()) continue;
        const std::vector<uint8_t> data = package_builder::read_file(entry.path());
        files[std::filesystem::relative(entry.path(), root).string()] =
            std::to_string(data.size()) + " bytes, CRC " + std::to_string(package_builder::crc32(0, data));
    }
    return files;
}
