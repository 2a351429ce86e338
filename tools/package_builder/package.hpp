// An update package on the card: the package folder with the DfuSe file, the manifest and
// the files it names, and the pointer file that leads the updater to the manifest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dfuse.hpp"

namespace package_builder {

struct PackageSpec {
    std::filesystem::path root;          // the card's "/ext" as a host folder
    std::string package = "pkg";         // folder under update/
    uint32_t version = 1;
    uint8_t target = 7;
    std::string name;                    // display name
    std::filesystem::path stage;         // required
    std::filesystem::path resources;     // optional files
    std::filesystem::path sil_fw;
    std::filesystem::path sil_radio_fw;
    std::vector<DfuTarget> dfu_targets;  // no targets: no DFU file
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

// Writes the package; returns the storage path of the manifest (the pointer file's content).
// Throws std::runtime_error with the reason when an input cannot be read or written.
std::string write_package(const PackageSpec& spec);

std::vector<uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

} // namespace package_builder
