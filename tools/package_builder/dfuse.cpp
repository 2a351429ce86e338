/*
 * Serializes DfuSe files. dfuse_build writes the 11-byte prefix with a zero image size, then each
 * target through put_target. It then patches in the size and appends the 16-byte suffix, whose
 * last field is a CRC over every byte before it. The put_* helpers append little-endian integers
 * and zero-padded fixed-width text to one growing vector, so each field's offset follows only from
 * call order. read_le16 and read_le32 read fields back without bounds checks.
 */
#include "dfuse.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace package_builder {
namespace {

constexpr size_t kTargetNameSize = 255;
constexpr uint16_t kDfuSpecification = 0x011A;

// Built at compile time: entry n is the register after shifting byte value n through eight
// reflected steps, so crc32 handles a whole byte per table lookup.
constexpr std::array<uint32_t, 256> kCrcTable = [] {
    std::array<uint32_t, 256> table{};
    for(uint32_t byte = 0; byte < 256; byte++) {
        uint32_t crc = byte;
        for(int bit = 0; bit < 8; bit++) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        table[byte] = crc;
    }
    return table;
}();

void put_u8(std::vector<uint8_t>& out, uint8_t value) {
    out.push_back(value);
}

void put_u16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    put_u16(out, static_cast<uint16_t>(value));
    put_u16(out, static_cast<uint16_t>(value >> 16));
}

// Text longer than field_size is cut and the rest is zero-filled, so a target name of exactly 255
// bytes leaves no terminating zero.
void put_text(std::vector<uint8_t>& out, const std::string& text, size_t field_size) {
    std::vector<uint8_t> field(field_size, 0);
    std::copy_n(text.begin(), std::min(text.size(), field_size), field.begin());
    out.insert(out.end(), field.begin(), field.end());
}

void put_target(std::vector<uint8_t>& out, const DfuTarget& target) {
    // The target's declared element area counts each element's 8-byte header plus its data: one
    // 1000-byte element gives 1008.
    uint32_t target_size = 0;
    for(const DfuElement& element : target.elements) {
        target_size += static_cast<uint32_t>(kDfuElementHeaderSize + element.data.size());
    }
    const size_t start = out.size();
    put_text(out, "Target", 6);
    put_u8(out, target.alternate_setting);
    // This byte and the three zero bytes below form one 32-bit little-endian named flag, which
    // keeps the prefix at 6+1+4+255+4+4 = 274 bytes.
    put_u8(out, target.name.empty() ? 0 : 1);
    put_text(out, "", 3);
    put_text(out, target.name, kTargetNameSize);
    put_u32(out, target_size);
    put_u32(out, static_cast<uint32_t>(target.elements.size()));
    if(out.size() - start != kDfuTargetPrefixSize) throw std::logic_error("target prefix size");
    for(const DfuElement& element : target.elements) {
        put_u32(out, element.address);
        put_u32(out, static_cast<uint32_t>(element.data.size()));
        out.insert(out.end(), element.data.begin(), element.data.end());
    }
}

} // namespace

// The caller must keep at+1 inside data; operator[] does not check.
uint16_t read_le16(const std::vector<uint8_t>& data, size_t at) {
    return static_cast<uint16_t>(data[at] | data[at + 1] << 8);
}

uint32_t read_le32(const std::vector<uint8_t>& data, size_t at) {
    return read_le16(data, at) | static_cast<uint32_t>(read_le16(data, at + 2)) << 16;
}

// Inverting on entry and on exit lets calls chain: crc32(crc32(0, a), b) equals crc32(0, a
// followed by b), and empty data returns crc unchanged.
uint32_t crc32(uint32_t crc, std::span<const uint8_t> data) {
    crc = ~crc;
    for(uint8_t byte : data) crc = (crc >> 8) ^ kCrcTable[(crc ^ byte) & 0xFFu];
    return ~crc;
}

std::vector<uint8_t> dfuse_build(const std::vector<DfuTarget>& targets, const DfuIds& ids) {
    // The target count is stored in a single byte.
    if(targets.empty() || targets.size() > 255) throw std::invalid_argument("a DfuSe file holds 1 to 255 targets");
    std::vector<uint8_t> out;
    put_text(out, "DfuSe", 5);
    put_u8(out, 1);
    put_u32(out, 0); // image size, known at the end
    put_u8(out, static_cast<uint8_t>(targets.size()));
    for(const DfuTarget& target : targets) put_target(out, target);
    // Covers the prefix and the targets but not the suffix; its four bytes overwrite offsets 6 to
    // 9, which put_u32(out, 0) reserved.
    const uint32_t image_size = static_cast<uint32_t>(out.size());
    for(int i = 0; i < 4; i++) out[6 + i] = static_cast<uint8_t>(image_size >> (8 * i));

    put_u16(out, ids.device);
    put_u16(out, ids.product);
    put_u16(out, ids.vendor);
    put_u16(out, kDfuSpecification);
    put_u8(out, 'U');
    put_u8(out, 'F');
    put_u8(out, 'D');
    put_u8(out, static_cast<uint8_t>(kDfuSuffixSize));
    // The CRC register over everything before it, without the final inversion.
    put_u32(out, ~crc32(0, out));
    return out;
}

} // namespace package_builder
