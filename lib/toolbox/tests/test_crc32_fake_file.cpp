// The file checksum's loop, progress arithmetic and failure paths, over a stand-in file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crc32_calc.h"
#include "fake_storage_file.h"
#include "runtime_boot.hpp"

using namespace vesk::test;

namespace {

struct Result {
    uint32_t crc = 0;
    std::vector<int> reports;
    uint64_t position = 0;
    FS_Error error = FSE_OK;
};

void record(uint8_t percent, void* context) {
    static_cast<Result*>(context)->reports.push_back(percent);
}

// The checksum of a fake file of `size` bytes, started with the file at `position`; `fault`
// runs after the file is opened. Inside the image, with its runtime up.
Result checksum(uint64_t size, uint64_t position = 0, void (*fault)() = nullptr) {
    Result result;
    File* file = fake_file_open(size, position);
    if(fault) fault();
    result.crc = crc32_calc_file(file, record, &result);
    result.position = storage_file_tell(file);
    result.error = storage_file_get_error(file);
    return result;
}

void in_image(const std::function<void()>& body) {
    ImageWorld world([&] {
        start_runtime();
        body();
    });
    world.run_ms(1000);
    EXPECT_EQ(ImageWorld::log().find("[CRASH]"), std::string::npos) << ImageWorld::log();
}

uint32_t expected_crc(uint64_t length) {
    std::vector<uint8_t> chunk;
    uint32_t crc = 0;
    for(uint64_t at = 0; at < length; at += chunk.size()) {
        chunk.resize(static_cast<size_t>(std::min<uint64_t>(1 << 20, length - at)));
        for(size_t i = 0; i < chunk.size(); i++) chunk[i] = fake_file_byte(at + i);
        crc = crc32_calc_buffer(crc, chunk.data(), chunk.size());
    }
    return crc;
}

} // namespace

TEST(FileCrcLoop, ReportsAfterEveryWhole512Bytes) {
    struct Case {
        uint64_t size;
        std::vector<int> reports;
    };
    const Case cases[] = {
        {1536, {33, 66, 100}}, {1000, {51}}, // only the first block ends on a multiple of 512
        {512, {100}},          {0, {}},      {5000, {10, 20, 30, 40, 51, 61, 71, 81, 92}},
    };
    std::vector<Result> results;
    in_image([&] {
        for(const Case& c : cases) results.push_back(checksum(c.size, c.size / 2));
    });
    ASSERT_EQ(results.size(), std::size(cases));
    for(size_t i = 0; i < results.size(); i++) {
        const Case& c = cases[i];
        const Result& result = results[i];
        SCOPED_TRACE(c.size);
        EXPECT_EQ(result.crc, expected_crc(c.size));
        EXPECT_EQ(result.reports, c.reports);
        EXPECT_EQ(result.position, c.size);
    }
}

// 512-byte counts times 100 pass 2^32 beyond 41 MiB; the percentages must not wrap.
TEST(FileCrcLoop, LargeFilesKeepTheirPercentages) {
    const uint64_t size = 48ull << 20;
    Result result;
    in_image([&] { result = checksum(size); });
    ASSERT_EQ(result.reports.size(), size / 512);
    for(size_t k = 0; k < result.reports.size(); k++) {
        ASSERT_EQ(result.reports[k], static_cast<int>((k + 1) * 512 * 100 / size)) << "block " << k;
    }
    EXPECT_EQ(result.crc, expected_crc(size));
}

// A card that fails the rewind is a read failure: nothing read, no halt.
TEST(FileCrcLoop, FailedRewindReadsNothing) {
    Result result;
    in_image([&] { result = checksum(4096, 100, fake_file_fail_seek); });
    EXPECT_EQ(result.crc, 0u);
    EXPECT_TRUE(result.reports.empty());
    EXPECT_LT(result.position, 4096u);
    EXPECT_NE(result.error, FSE_OK);
}

TEST(FileCrcLoop, FailedReadEndsWithTheDataReadSoFar) {
    Result result;
    in_image([&] { result = checksum(4096, 0, [] { fake_file_fail_reads_from(2000); }); });
    EXPECT_EQ(result.crc, expected_crc(2000));
    EXPECT_EQ(result.reports, (std::vector<int>{12, 25, 37}));
    EXPECT_EQ(result.position, 2000u);
    EXPECT_NE(result.error, FSE_OK);
}

TEST(FileCrcLoop, FileNotOpenIsAFailedCheck) {
    ImageWorld world([] {
        start_runtime();
        File* file = fake_file_open(100, 0);
        fake_file_close();
        crc32_calc_file(file, nullptr, nullptr);
    });
    EXPECT_EQ(world.run_ms(50), VeskSimStopHalted);
    EXPECT_NE(ImageWorld::log().find(crash_head("[main] ", "vesk_check failed")), std::string::npos);
}
