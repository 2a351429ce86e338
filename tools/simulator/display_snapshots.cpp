// PNG snapshots of both displays through libpng's simplified interface.
#include "display_snapshots.hpp"

#include <png.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "display_pixels.hpp"
#include "vesk_sim.h"

namespace tambrel_sim {
namespace {

// The png_image is zeroed and then given only its version, size and format, as the simplified
// writer expects. A row stride of 0 makes libpng work out the row length from width and format, so
// `pixels` must hold exactly width × height × channels bytes in row order.
bool write_png(const std::string& path, uint32_t format, int width, int height, const std::vector<uint8_t>& pixels) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = format;
    if(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) == 0) {
        std::fprintf(stderr, "tambrel_sim: cannot write %s: %s\n", path.c_str(), image.message);
        return false;
    }
    return true;
}

} // namespace

// Column 0 and row 0 of each pitch are gap, and the other four show LED (px / kLedPitch, py /
// kLedPitch). Example: px 6 gives 6 % 5 = 1, so LED column 1; px 10 is gap. The last column, index
// VESK_SIM_LED_WIDTH × 5, is a multiple of 5, so it is gap and never reads an LED column past the
// matrix.
bool write_front_png(const std::string& path, const VeskSimLedPicture& picture) {
    std::vector<uint8_t> pixels;
    pixels.reserve(static_cast<size_t>(kFrontPngWidth) * kFrontPngHeight * 3);
    for(int py = 0; py < kFrontPngHeight; ++py) {
        for(int px = 0; px < kFrontPngWidth; ++px) {
            // Pixel 0 of each pitch is the gap before the next LED.
            const bool gap = px % kLedPitch == 0 || py % kLedPitch == 0;
            const Rgb c = gap ? kMatrixGap : led_rgb(picture, px / kLedPitch, py / kLedPitch);
            pixels.insert(pixels.end(), c.begin(), c.end());
        }
    }
    return write_png(path, PNG_FORMAT_RGB, kFrontPngWidth, kFrontPngHeight, pixels);
}

// One grey byte per panel pixel, row by row, at the panel's own size.
bool write_back_png(const std::string& path, const VeskSimSsd1320Picture& picture) {
    std::vector<uint8_t> pixels;
    pixels.reserve(VESK_SIM_SSD1320_WIDTH * VESK_SIM_SSD1320_HEIGHT);
    for(int y = 0; y < VESK_SIM_SSD1320_HEIGHT; ++y) {
        for(int x = 0; x < VESK_SIM_SSD1320_WIDTH; ++x) pixels.push_back(panel_grey(picture, x, y));
    }
    return write_png(path, PNG_FORMAT_GRAY, VESK_SIM_SSD1320_WIDTH, VESK_SIM_SSD1320_HEIGHT, pixels);
}

// If the folder cannot be made, ok_ becomes false and every later take() returns false without
// writing.
DisplaySnapshots::DisplaySnapshots(std::string folder) : folder_(std::move(folder)) {
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if(error) {
        std::fprintf(stderr, "tambrel_sim: cannot make the snapshot folder %s\n", folder_.c_str());
        ok_ = false;
    }
}

// Virtual time in microseconds, zero-padded to nine digits, so the names sort in time order up to
// 999 s. Example: 123456789 ns gives "front_000123456us.png".
std::string DisplaySnapshots::name(const char* display) const {
    char file[64];
    std::snprintf(file, sizeof(file), "%s_%09" PRIu64 "us.png", display, vesk_sim_now_ns() / 1000);
    return (std::filesystem::path(folder_) / file).string();
}

// A display's counter differing from the one seen at its last file means a change, and one file
// holds the latest picture however many changes came between. Both writes in this call are tried,
// because write_* is evaluated before `&& ok_`, but once one fails the next call returns false at
// once.
bool DisplaySnapshots::take(bool force) {
    if(!ok_) return false;
    const uint64_t front_changes = vesk_sim_led_chain_changes();
    if(force || front_changes != front_changes_) {
        // The picture is static, so this frame buffer is not on the stack and is reused by every
        // call.
        static VeskSimLedPicture front;
        vesk_sim_led_chain_picture(&front);
        ok_ = write_front_png(name("front"), front) && ok_;
        front_changes_ = front_changes;
    }
    const uint64_t back_changes = vesk_sim_ssd1320_changes();
    if(force || back_changes != back_changes_) {
        static VeskSimSsd1320Picture back;
        vesk_sim_ssd1320_picture(&back);
        ok_ = write_back_png(name("back"), back) && ok_;
        back_changes_ = back_changes;
    }
    return ok_;
}

} // namespace tambrel_sim
