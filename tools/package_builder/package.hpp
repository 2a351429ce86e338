// An update package on the card: the package folder with the DfuSe file, the manifest and
// the files it names, and the pointer file that leads the updater to the manifest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dfuse.hpp"
#include "volume.hpp"

namespace package_builder {

struct PackageSpec {
    std::string package = "pkg"; // folder under update/
    uint32_t version = 1;
    uint8_t target = 7;
    std::string name;                    // display name
    std::filesystem::path stage;         // required
    std::filesystem::path resources;     // optional: an archive, or a folder made into resources.tar
    std::string resources_version = "1"; // the resources manifest's version line (folder only)
    std::filesystem::path sil_fw;
    std::filesystem::path sil_radio_fw;
    std::vector<DfuTarget> dfu_targets; // no targets: no DFU file
    DfuIds dfu_ids;
};

struct ManifestFields {
    uint32_t version = 1;
    uint8_t target = 0;
    uint32_t stage_crc32 = 0;
    std::string stage, resources, sil_fw, sil_radio_fw, dfu, name;
};

// The manifest as JSON text; paths are relative to the manifest's folder.
std::string manifest_json(const ManifestFields& fields);

// Writes the package folder update/<package>/ onto the volume, then the pointer file; returns
// the storage path of the manifest (the pointer file's content). Files of the same names are
// replaced, other files are left alone. Every input is read and checked before the volume is
// touched; throws std::runtime_error with the reason.
std::string write_package(const PackageSpec& spec, Volume& volume);

// Where the package files are: the pointer file at the volume's root, and the manifest's name.
inline constexpr const char* kPointerName = ".sys_update.txt";
inline constexpr const char* kManifestName = "manifest.json";
// The device reads at most this many bytes of the pointer file.
inline constexpr size_t kPointerMaxPath = 255;

} // namespace package_builder
