// A booted board with a card for the package loader's tests, and helpers that put package
// files on the card through the storage API.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <update_config.h>
#include <update_manifest.h>
#include <vesk/core/vesk_log.h>

#include "storage_world.hpp"

namespace update_test {

inline void write_file(Storage* storage, const std::string& path, const std::string& bytes) {
    File* file = storage_file_alloc(storage);
    ASSERT_TRUE(storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS)) << path;
    ASSERT_EQ(storage_file_write(file, bytes.data(), bytes.size()), bytes.size());
    storage_file_close(file);
    storage_file_free(file);
}

inline std::string str(const VeskString* string) {
    return string ? std::string(vesk_string_get_cstr(string)) : std::string("<none>");
}

// The standard CRC-32 of `bytes`, as python3's zlib computes it.
inline uint32_t python_crc32(const std::string& bytes) {
    std::string hex;
    for(unsigned char c : bytes) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    const storage_test::CommandResult result =
        storage_test::run_command("python3 -c 'import zlib,sys; print(zlib.crc32(bytes.fromhex(sys.argv[1])))' " + hex);
    EXPECT_EQ(result.status, 0) << result.output;
    return static_cast<uint32_t>(std::stoul(result.output));
}

// An error line of the loader as it reaches the log port.
inline std::string log_line(char level, const std::string& text) {
    return std::string("[") + level + "][Updater] \033[0m" + text + "\r\n";
}

class UpdateWorld : public storage_test::StorageWorld {
protected:
    // Boots a fresh card; every test body runs with debug logging on.
    void start() {
        make_card();
        boot();
    }

    // Runs `body` in an application and returns what it logged.
    std::string logged_by(const storage_test::AppBody& body) {
        world.clear_log();
        in_app([&](Storage* storage) {
            vesk_log_set_level(VeskLogLevelDebug);
            body(storage);
        });
        world.run_for(20);
        return world.log();
    }
};

} // namespace update_test
