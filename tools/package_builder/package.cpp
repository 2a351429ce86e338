/*
 * Assembles a package in memory before writing any of it. write_package collects each file as a
 * name and its bytes: the stage, the resources archive or file, the Si917 images, the built DfuSe
 * file and finally the manifest from manifest_json. It rejects duplicate names and an over-long
 * manifest path, and only then writes the package folder and, last, the pointer file. The manifest
 * names files by bare file name, since each file sits directly in the package folder.
 */
#include "package.hpp"

#include "resources.hpp"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace package_builder {
namespace {

constexpr const char* kDfuName = "firmware.dfu";
constexpr const char* kResourcesArchiveName = "resources.tar";

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for(unsigned char c : text) {
        if(c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if(c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

struct PackageFile {
    std::string name; // in the package folder
    std::vector<uint8_t> bytes;
};

// An optional package file under its own name; gives that name, or "" when absent.
std::string add(std::vector<PackageFile>& files, const std::filesystem::path& source) {
    // Only the file name is kept, so sources from different folders that share a name collide; the
    // duplicate check in write_package catches that.
    if(source.empty()) return "";
    files.push_back({source.filename().string(), read_file(source)});
    return files.back().name;
}

} // namespace

std::string manifest_json(const ManifestFields& f) {
    std::ostringstream json;
    // target is cast so it prints as a number rather than as a character; stage_crc32 prints as
    // unsigned decimal.
    json << "{\n"
         << "  \"version\": " << f.version << ",\n"
         << "  \"target\": " << static_cast<unsigned>(f.target) << ",\n"
         << "  \"updater_stage_crc32\": " << f.stage_crc32 << ",\n"
         << "  \"updater_stage\": " << json_string(f.stage) << ",\n"
         << "  \"updater_resources\": " << json_string(f.resources) << ",\n"
         << "  \"updater_sil_fw\": " << json_string(f.sil_fw) << ",\n"
         << "  \"updater_sil_radio_fw\": " << json_string(f.sil_radio_fw) << ",\n"
         << "  \"updater_dfu\": " << json_string(f.dfu) << ",\n"
         << "  \"update_name\": " << json_string(f.name) << "\n"
         << "}\n";
    return json.str();
}

std::string write_package(const PackageSpec& spec, Volume& volume) {
    if(spec.stage.empty()) throw std::runtime_error("the updater stage file is required");

    std::vector<PackageFile> files;
    ManifestFields fields;
    fields.version = spec.version;
    fields.target = spec.target;
    fields.name = spec.name;
    fields.stage = add(files, spec.stage);
    // files.back() is the stage here: spec.stage was checked to be non-empty, so add pushed it.
    fields.stage_crc32 = crc32(0, files.back().bytes);
    // An empty resources path is not a folder, so it goes to add, which returns "" and adds no
    // file.
    if(std::filesystem::is_directory(spec.resources)) {
        files.push_back({kResourcesArchiveName, resources_archive(spec.resources, spec.resources_version)});
        fields.resources = kResourcesArchiveName;
    } else {
        fields.resources = add(files, spec.resources);
    }
    fields.sil_fw = add(files, spec.sil_fw);
    fields.sil_radio_fw = add(files, spec.sil_radio_fw);
    if(!spec.dfu_targets.empty()) {
        files.push_back({kDfuName, dfuse_build(spec.dfu_targets, spec.dfu_ids)});
        fields.dfu = kDfuName;
    }
    const std::string json = manifest_json(fields);
    files.push_back({kManifestName, std::vector<uint8_t>(json.begin(), json.end())});

    // Two package files of one name would overwrite each other.
    for(auto file = files.begin(); file != files.end(); ++file) {
        // Each file is compared only with those before it. For example, --sil-fw a/fw.bin with
        // --sil-radio-fw b/fw.bin, or an input named manifest.json, fails before anything is
        // written.
        if(std::any_of(files.begin(), file, [&](const PackageFile& other) { return other.name == file->name; })) {
            throw std::runtime_error("two package files are named " + file->name);
        }
    }
    const std::string folder = "update/" + spec.package + "/";
    // The pointer holds the path and nothing else: no line end.
    const std::string manifest_path = "/ext/" + folder + kManifestName;
    // With the default package name, "/ext/update/pkg/manifest.json" is 29 bytes; a long --package
    // name can pass the limit.
    if(manifest_path.size() > kPointerMaxPath) throw std::runtime_error("the manifest path is longer than 255 bytes");

    // The pointer goes last, so it never names a manifest that is not on the volume yet.
    for(const PackageFile& file : files) volume.write(folder + file.name, file.bytes);
    volume.write(kPointerName, std::vector<uint8_t>(manifest_path.begin(), manifest_path.end()));
    return manifest_path;
}

} // namespace package_builder
