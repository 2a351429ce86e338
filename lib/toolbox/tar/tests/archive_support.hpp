// Host-side helpers for tests that unpack archives on the simulated card: files in and out of
// the card through the storage API, and compressed stream files made with the host encoder.
#pragma once

#include <gtest/gtest.h>

#include <heatshrink_encoder.h>

#include <random>
#include <string>

#include <storage.h>

namespace archive_test {

// Each byte is the low 8 bits of one mt19937 output, and that sequence is fixed by the standard,
// so a given seed and size always give the same bytes.
inline std::string random_bytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for(char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// True only when the file opens (created or truncated) and the write reports every byte. The &&
// skips the write when the open fails, and the handle is freed in both cases.
inline bool put_file(Storage* storage, const std::string& path, const std::string& bytes) {
    File* file = storage_file_alloc(storage);
    const bool ok = storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
                    storage_file_write(file, bytes.data(), bytes.size()) == bytes.size();
    storage_file_free(file);
    return ok;
}

// The file's bytes, or "<missing>".
inline std::string get_file(Storage* storage, const std::string& path) {
    File* file = storage_file_alloc(storage);
    std::string bytes = "<missing>";
    if(storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        // The buffer is sized from the file first, then cut to the count the read returns, so a
        // short read gives fewer bytes rather than trailing zeros.
        bytes.resize(storage_file_size(file));
        bytes.resize(storage_file_read(file, bytes.data(), bytes.size()));
    }
    storage_file_free(file);
    return bytes;
}

inline bool exists(Storage* storage, const std::string& path) {
    FileInfo info;
    return storage_common_stat(storage, path.c_str(), &info) == FSE_OK;
}

// "HSDS", version 1, the two sizes, then `bytes` compressed.
inline std::string compressed_stream_file(const std::string& bytes, uint8_t window, uint8_t lookahead) {
    // Header layout: bytes 0 to 3 are the magic, byte 4 the version, byte 5 the window and byte 6
    // the lookahead.
    std::string out = "HSDS";
    out += char(1);
    out += char(window);
    out += char(lookahead);
    heatshrink_encoder* hse = heatshrink_encoder_alloc(window, lookahead);
    EXPECT_NE(hse, nullptr);
    uint8_t piece[4096];
    // Polls until the encoder stops reporting more output; each poll fills at most the 4096-byte
    // piece.
    auto drain = [&] {
        HSE_poll_res res;
        do {
            size_t n = 0;
            res = heatshrink_encoder_poll(hse, piece, sizeof(piece), &n);
            out.append(reinterpret_cast<char*>(piece), n);
        } while(res == HSER_POLL_MORE);
    };
    // The sink may take fewer bytes than offered. The loop therefore advances by what was taken
    // and drains after each sink, so the encoder has room for the next input.
    for(size_t done = 0; done < bytes.size();) {
        size_t taken = 0;
        heatshrink_encoder_sink(hse, reinterpret_cast<const uint8_t*>(bytes.data()) + done, bytes.size() - done,
                                &taken);
        done += taken;
        drain();
    }
    while(heatshrink_encoder_finish(hse) == HSER_FINISH_MORE) drain();
    heatshrink_encoder_free(hse);
    return out;
}

} // namespace archive_test
