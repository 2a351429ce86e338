/*
 * Turns a resources folder into a ustar archive with a manifest. entries walks the folder into a
 * sorted list, and resources_manifest lists each folder plus each file's MD5 and size.
 * resources_archive writes the Manifest first, then every entry in walk order, then two zero
 * blocks. Headers carry zero owner and time fields, so the same tree yields the same bytes. md5
 * pads its input and feeds 64-byte blocks to Md5::block, whose four words hold the running state.
 */
#include "resources.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "volume.hpp"

namespace package_builder {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBlock = 512;
// Only a top-level file of this name counts as the manifest: it is left out of its own listing and
// out of the entry loop, while a nested sub/Manifest is an ordinary file.
constexpr const char* kManifestName = "Manifest";

// The folder's entries, each folder before what it holds, siblings in name order.
struct Entry {
    std::string name; // relative, "/"-separated
    bool folder;
    fs::path path;
};

void walk(const fs::path& root, const fs::path& at, std::vector<Entry>& out) {
    std::vector<fs::directory_entry> children(fs::directory_iterator(at), fs::directory_iterator{});
    // Sorting by full path makes the order independent of directory iteration. Each child is
    // listed before being recursed into, which puts every folder ahead of its contents.
    std::sort(children.begin(), children.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for(const fs::directory_entry& child : children) {
        const std::string name = fs::relative(child.path(), root).generic_string();
        // is_symlink is tested first, so a link to a folder or file is refused rather than
        // followed; sockets, devices and the like are refused too.
        if(child.is_symlink() || !(child.is_directory() || child.is_regular_file())) {
            throw std::runtime_error("resources: " + name + " is neither a folder nor a regular file");
        }
        out.push_back({name, child.is_directory(), child.path()});
        if(child.is_directory()) walk(root, child.path(), out);
    }
}

std::vector<Entry> entries(const fs::path& folder) {
    if(!fs::is_directory(folder)) throw std::runtime_error("resources: no folder " + folder.string());
    std::vector<Entry> out;
    walk(folder, folder, out);
    return out;
}

// Two lowercase hex digits per byte, 32 characters for an MD5 digest.
std::string hex(const std::array<uint8_t, 16>& digest) {
    std::string text;
    char pair[3];
    for(uint8_t byte : digest) {
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        text += pair;
    }
    return text;
}

void octal(char* field, size_t width, uint64_t value) {
    // width - 1 digits and the terminating NUL.
    std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
}

// One ustar header; the name goes into the prefix field and the name field, split at a "/".
void append_header(std::vector<uint8_t>& tar, const std::string& name, bool folder, uint64_t size) {
    const std::string stored = folder ? name + "/" : name;
    std::string prefix, rest = stored;
    // A stored name of up to 100 bytes fits the name field alone; a folder's name counts its added
    // "/".
    if(rest.size() > 100) {
        // The last "/" that leaves at most 155 bytes in front and at most 100 behind.
        size_t split = stored.rfind('/', std::min<size_t>(155, stored.size() - 2));
        while(split != std::string::npos && stored.size() - split - 1 > 100) split = std::string::npos;
        // Searching from size - 2 keeps the split off a folder's trailing "/", so the tail is
        // never empty. The latest "/" gives the shortest tail, so if that tail is over 100 bytes
        // no earlier "/" helps, and a split at 0 would leave an empty prefix. A 180-byte path
        // whose last "/" is at 150 gives a 150-byte prefix and 29 bytes behind.
        if(split == std::string::npos || split == 0)
            throw std::runtime_error("resources: name too long for tar: " + name);
        prefix = stored.substr(0, split);
        rest = stored.substr(split + 1);
    }
    // The 12-byte size field holds 11 octal digits, so sizes must stay below 8^11 = 2^33 bytes.
    if(size >= (1ull << 33)) throw std::runtime_error("resources: file too large for tar: " + name);
    std::array<char, kBlock> h{};
    std::memcpy(&h[0], rest.data(), rest.size());
    octal(&h[100], 8, folder ? 0755 : 0644);
    octal(&h[108], 8, 0);
    octal(&h[116], 8, 0);
    octal(&h[124], 12, folder ? 0 : size);
    octal(&h[136], 12, 0);
    // The checksum is summed with its own field set to spaces.
    std::memset(&h[148], ' ', 8);
    // Type '5' marks a folder, '0' a regular file; folders get size 0 and mode 0755.
    h[156] = folder ? '5' : '0';
    std::memcpy(&h[257], "ustar", 6);
    std::memcpy(&h[263], "00", 2);
    std::memcpy(&h[345], prefix.data(), prefix.size());
    unsigned sum = 0;
    for(char c : h) sum += static_cast<unsigned char>(c);
    // Stored as six octal digits; snprintf's NUL lands at 154, and the space at 155 follows.
    std::snprintf(&h[148], 8, "%06o", sum);
    h[155] = ' ';
    tar.insert(tar.end(), h.begin(), h.end());
}

void append_file(std::vector<uint8_t>& tar, const std::string& name, const std::vector<uint8_t>& bytes) {
    append_header(tar, name, false, bytes.size());
    tar.insert(tar.end(), bytes.begin(), bytes.end());
    // Zero-pads the data to a whole 512-byte block: a 700-byte file takes 1024 bytes after its
    // header, and an empty file adds only the header.
    tar.resize((tar.size() + kBlock - 1) / kBlock * kBlock, 0);
}

// MD5 as RFC 1321 gives it.
struct Md5 {
    uint32_t a = 0x67452301, b = 0xefcdab89, c = 0x98badcfe, d = 0x10325476;

    static uint32_t rotate(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

    // Reads the 64-byte block as sixteen little-endian words. It runs four rounds of 16 steps,
    // each round with its own mixing function and word order, then adds the results into a to d.
    void block(const uint8_t* p) {
        static constexpr unsigned kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        // Computed once, on the first call, from |sin(i + 1)| scaled by 2^32.
        static const auto kSine = [] {
            std::array<uint32_t, 64> k{};
            for(size_t i = 0; i < 64; ++i) k[i] = static_cast<uint32_t>(std::abs(std::sin(i + 1.0)) * 4294967296.0);
            return k;
        }();
        uint32_t m[16];
        for(size_t i = 0; i < 16; ++i) {
            m[i] = p[4 * i] | p[4 * i + 1] << 8 | p[4 * i + 2] << 16 | static_cast<uint32_t>(p[4 * i + 3]) << 24;
        }
        uint32_t aa = a, bb = b, cc = c, dd = d;
        for(unsigned i = 0; i < 64; ++i) {
            uint32_t f;
            unsigned g;
            if(i < 16) {
                f = (bb & cc) | (~bb & dd), g = i;
            } else if(i < 32) {
                f = (dd & bb) | (~dd & cc), g = (5 * i + 1) % 16;
            } else if(i < 48) {
                f = bb ^ cc ^ dd, g = (3 * i + 5) % 16;
            } else {
                f = cc ^ (bb | ~dd), g = (7 * i) % 16;
            }
            const uint32_t next = bb + rotate(aa + f + kSine[i] + m[g], kShift[i]);
            aa = dd, dd = cc, cc = bb, bb = next;
        }
        a += aa, b += bb, c += cc, d += dd;
    }
};

} // namespace

std::array<uint8_t, 16> md5(const std::vector<uint8_t>& bytes) {
    Md5 state;
    // Padding is 0x80, then zeros up to 56 mod 64, then the bit count little-endian: a 3-byte
    // input becomes one block ending in the count 24.
    std::vector<uint8_t> padded(bytes);
    const uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
    padded.push_back(0x80);
    while(padded.size() % 64 != 56) padded.push_back(0);
    for(unsigned i = 0; i < 8; ++i) padded.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    for(size_t at = 0; at < padded.size(); at += 64) state.block(&padded[at]);
    std::array<uint8_t, 16> digest{};
    const uint32_t words[4] = {state.a, state.b, state.c, state.d};
    // The digest is a, b, c, d in turn, each little-endian.
    for(size_t i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    return digest;
}

std::string resources_manifest(const fs::path& folder, const std::string& version) {
    // One line per item, for example "V:1", then "D:img" and "F:<32 hex digits>:1234:img/logo.png"
    // in walk order.
    std::string text = "V:" + version + "\n";
    for(const Entry& e : entries(folder)) {
        if(e.folder) {
            text += "D:" + e.name + "\n";
        } else if(e.name != kManifestName) {
            const std::vector<uint8_t> bytes = read_file(e.path);
            text += "F:" + hex(md5(bytes)) + ":" + std::to_string(bytes.size()) + ":" + e.name + "\n";
        }
    }
    return text;
}

std::vector<uint8_t> resources_archive(const fs::path& folder, const std::string& version) {
    // The manifest comes first: a run cut short after it still leaves the list of what the
    // archive brings, so the next run's cleanup removes the part that got unpacked.
    std::vector<uint8_t> tar;
    // A Manifest already in the folder goes in unchanged, and version is not used.
    if(fs::is_regular_file(folder / kManifestName)) {
        append_file(tar, kManifestName, read_file(folder / kManifestName));
    } else {
        const std::string manifest = resources_manifest(folder, version);
        append_file(tar, kManifestName, std::vector<uint8_t>(manifest.begin(), manifest.end()));
    }
    // The folder is walked and its files read again here, after resources_manifest's pass, so the
    // listed MD5s match only if nothing changed in between.
    for(const Entry& e : entries(folder)) {
        if(e.folder) {
            append_header(tar, e.name, true, 0);
        } else if(e.name != kManifestName) {
            append_file(tar, e.name, read_file(e.path));
        }
    }
    // Two zero blocks end the archive.
    tar.resize(tar.size() + 2 * kBlock, 0);
    return tar;
}

} // namespace package_builder
