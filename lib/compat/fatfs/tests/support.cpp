/*
 * Shared helpers for the library's tests: running shell commands, a scratch directory per test
 * that also detaches the host disk, deterministic test bytes, and whole-file reads and writes
 * through the f_ calls that report any failure to gtest. The suites attach an image, choose the
 * volume table or partition it, format and mount before using the file helpers.
 */
#include "support.h"

#include "host_run.hpp"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fat_test {

CommandResult run(const std::string& command) {
    const host_run::Result result = host_run::run_shell(command);
    CommandResult r;
    r.status = result.status;
    r.output = result.output;
    return r;
}

ScratchDir::ScratchDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/fatfs_test_XXXXXX";
    const char* d = mkdtemp(tmpl);
    dir_ = d ? d : "/tmp";
}

ScratchDir::~ScratchDir() {
    // The disk is detached first, because the directory being removed can hold its image.
    fat_host::detach();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    // The multiply spreads nearby seeds apart. Because of the +1, seed 0 starts at 1 rather than
    // 0, which the xorshift steps would never leave.
    uint32_t x = seed * 2654435761u + 1;
    for(auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return v;
}

void write_file(const char* path, const std::vector<uint8_t>& data, BYTE mode) {
    FIL f;
    // ASSERT_ in a void helper returns from the helper only, and the calling test goes on.
    ASSERT_EQ(f_open(&f, path, mode), FR_OK) << path;
    UINT bw = 0;
    ASSERT_EQ(f_write(&f, data.data(), static_cast<UINT>(data.size()), &bw), FR_OK) << path;
    ASSERT_EQ(bw, data.size()) << path;
    ASSERT_EQ(f_close(&f), FR_OK) << path;
}

std::vector<uint8_t> read_file(const char* path) {
    FIL f;
    std::vector<uint8_t> out;
    FRESULT res = f_open(&f, path, FA_READ);
    // EXPECT rather than ASSERT, because the function must still return a value. It returns an
    // empty vector when the open fails.
    EXPECT_EQ(res, FR_OK) << path;
    if(res != FR_OK) return out;
    out.resize(static_cast<size_t>(f_size(&f)));
    UINT br = 0;
    EXPECT_EQ(f_read(&f, out.data(), static_cast<UINT>(out.size()), &br), FR_OK);
    EXPECT_EQ(br, out.size());
    EXPECT_EQ(f_close(&f), FR_OK);
    return out;
}

std::vector<uint8_t> read_host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void format_whole(BYTE fmt, DWORD au_bytes) {
    // FM_SFD formats without a partition table. The zero fields and au_bytes 0 leave those choices
    // to f_mkfs.
    MKFS_PARM opt = {static_cast<BYTE>(fmt | FM_SFD), 0, 0, 0, au_bytes};
    BYTE work[FF_MAX_SS];
    ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK);
}

void use_unpartitioned() {
    VolToPart[0] = {0, 0};
}

} // namespace fat_test
