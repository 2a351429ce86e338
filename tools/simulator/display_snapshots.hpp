// PNG files of both displays: the matrix scaled up with visible pixels (each LED a square with
// a gap around it), the panel at its own size in grey. One file per display per change of
// what its glass shows, named by virtual time ("front_000123456us.png"), and one at the end.
#pragma once

#include <cstdint>
#include <string>

#include "vesk_sim_led_chain.h"
#include "vesk_sim_ssd1320.h"

namespace tambrel_sim {

// The matrix's PNG: LED (x, y) fills kLedSize x kLedSize pixels from (1 + x * kLedPitch,
// 1 + y * kLedPitch); the gap colour (display_pixels.hpp) is all around.
constexpr int kLedSize = 4;
constexpr int kLedPitch = kLedSize + 1;
constexpr int kFrontPngWidth = VESK_SIM_LED_WIDTH * kLedPitch + 1;
constexpr int kFrontPngHeight = VESK_SIM_LED_HEIGHT * kLedPitch + 1;

// Each writes one PNG file; false (with the reason on stderr) when it cannot.
bool write_front_png(const std::string& path, const VeskSimLedPicture& picture);
bool write_back_png(const std::string& path, const VeskSimSsd1320Picture& picture);

// Follows the models' change counters and writes a file for each change it sees.
class DisplaySnapshots {
public:
    explicit DisplaySnapshots(std::string folder);

    // Writes what changed since the last look (`force`: both, whatever changed: the end).
    // False once a file could not be written.
    bool take(bool force);

private:
    std::string name(const char* display) const;

    std::string folder_;
    uint64_t front_changes_ = 0; // nothing shown yet: the first file is the first change
    uint64_t back_changes_ = 0;
    bool ok_ = true;
};

} // namespace tambrel_sim
