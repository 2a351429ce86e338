// Test support: whole files on the simulated card, through the storage API, from a thread of
// the image (an application thread of the storage world).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <storage.h>

namespace display_test {

inline void write_file(Storage* storage, const std::string& path, const std::string& bytes) {
    File* file = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS)) << path;
    ASSERT_EQ(storage_file_write(file, bytes.data(), bytes.size()), bytes.size());
    storage_file_close(file);
    storage_file_free(file);
}

// The file's bytes; none when it does not exist.
inline std::optional<std::string> read_file(Storage* storage, const std::string& path) {
    File* file = storage_file_alloc(storage);
    std::optional<std::string> bytes;
    if(storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        bytes.emplace(storage_file_size(file), '\0');
        bytes->resize(storage_file_read(file, bytes->data(), bytes->size()));
    }
    storage_file_free(file);
    return bytes;
}

} // namespace display_test
