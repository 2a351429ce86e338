// The file checksum over the storage service and the simulated card.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crc32_calc.h"
#include "storage_world.hpp"

using storage_test::StorageWorld;

namespace {

std::vector<uint8_t> content(size_t length) {
    std::vector<uint8_t> data(length);
    for(size_t i = 0; i < length; i++) data[i] = static_cast<uint8_t>(i * 251 + (i >> 10));
    return data;
}

void write_file(Storage* storage, const char* path, const std::vector<uint8_t>& data) {
    File* file = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS));
    ASSERT_EQ(storage_file_write(file, data.data(), data.size()), data.size());
    storage_file_close(file);
    storage_file_free(file);
}

struct Progress {
    std::vector<int> reports;
    std::function<void()> on_report;
};

void record_progress(uint8_t percent, void* context) {
    auto* progress = static_cast<Progress*>(context);
    progress->reports.push_back(percent);
    if(progress->on_report) progress->on_report();
}

class FileCrc : public StorageWorld {};

} // namespace

// Reports come after every block that ends on a multiple of 512 bytes, before the file's end
// if need be; the position is left after the data read.
TEST_F(FileCrc, ChecksumAndProgressOfWholeFiles) {
    struct Case {
        size_t length;
        std::vector<int> reports;
    };
    const std::vector<Case> cases = {
        {1536, {33, 66, 100}},
        {1000, {51}},
        {512, {100}},
        {5000, {10, 20, 30, 40, 51, 61, 71, 81, 92}},
    };
    make_card();
    boot();
    in_app([&](Storage* storage) {
        for(const Case& c : cases) {
            SCOPED_TRACE(c.length);
            const std::vector<uint8_t> data = content(c.length);
            write_file(storage, "/ext/crc.bin", data);
            File* file = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(file, "/ext/crc.bin", FSAM_READ, FSOM_OPEN_EXISTING));
            // Somewhere in the middle: the checksum starts from the beginning anyway.
            storage_file_seek(file, static_cast<uint32_t>(c.length / 2), true);
            Progress progress;
            const uint32_t crc = crc32_calc_file(file, record_progress, &progress);
            EXPECT_EQ(crc, crc32_calc_buffer(0, data.data(), data.size()));
            EXPECT_EQ(progress.reports, c.reports);
            EXPECT_EQ(storage_file_tell(file), c.length);
            EXPECT_EQ(crc32_calc_file(file, nullptr, nullptr), crc);
            storage_file_close(file);
            storage_file_free(file);
        }
    });
}

// A card that stops answering part-way ends the checksum early: the result is the CRC of
// what was read, the position stays short of the size and the handle holds the error.
TEST_F(FileCrc, ReadFailureEndsEarly) {
    make_card();
    boot();
    const std::vector<uint8_t> data = content(64 * 1024);
    in_app([&](Storage* storage) {
        write_file(storage, "/ext/big.bin", data);
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/big.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        Progress progress;
        progress.on_report = [&] {
            if(progress.reports.size() == 20)
                vesk::sim::sdmmc::faults().data_timeouts = vesk::sim::CardFaults::kForever;
        };
        const uint32_t crc = crc32_calc_file(file, record_progress, &progress);
        EXPECT_NE(storage_file_get_error(file), FSE_OK);
        const uint64_t read = storage_file_tell(file);
        EXPECT_LT(read, data.size());
        EXPECT_GE(read, 20u * 512);
        EXPECT_EQ(crc, crc32_calc_buffer(0, data.data(), read));
        EXPECT_FALSE(world.halted());
        vesk::sim::sdmmc::faults().data_timeouts = 0;
        storage_file_close(file);
        storage_file_free(file);
    });
}
