#include "package.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace package_builder {
namespace {

constexpr const char* kManifestName = "manifest.json";
constexpr const char* kDfuName = "firmware.dfu";
constexpr const char* kPointerName = ".sys_update.txt";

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

// Copies an optional package file into the package folder; gives its name there.
std::string place(const std::filesystem::path& source, const std::filesystem::path& folder) {
    if(source.empty()) return "";
    const std::string name = source.filename().string();
    write_file(folder / name, read_file(source));
    return name;
}

} // namespace

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if(!in) throw std::runtime_error("cannot read " + path.string());
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if(!out) throw std::runtime_error("cannot write " + path.string());
}

std::string manifest_json(const ManifestFields& f) {
    std::ostringstream json;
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

std::string write_package(const PackageSpec& spec) {
    if(spec.stage.empty()) throw std::runtime_error("the updater stage file is required");
    const std::filesystem::path folder = spec.root / "update" / spec.package;
    std::filesystem::create_directories(folder);

    ManifestFields fields;
    fields.version = spec.version;
    fields.target = spec.target;
    fields.name = spec.name;
    const std::vector<uint8_t> stage = read_file(spec.stage);
    fields.stage_crc32 = crc32(0, stage);
    fields.stage = spec.stage.filename().string();
    write_file(folder / fields.stage, stage);
    fields.resources = place(spec.resources, folder);
    fields.sil_fw = place(spec.sil_fw, folder);
    fields.sil_radio_fw = place(spec.sil_radio_fw, folder);
    if(!spec.dfu_targets.empty()) {
        write_file(folder / kDfuName, dfuse_build(spec.dfu_targets, spec.dfu_ids));
        fields.dfu = kDfuName;
    }

    // Two package files of one name would overwrite each other.
    std::vector<std::string> names = {kManifestName, fields.stage};
    for(const std::string* name : {&fields.resources, &fields.sil_fw, &fields.sil_radio_fw, &fields.dfu}) {
        if(name->empty()) continue;
        if(std::find(names.begin(), names.end(), *name) != names.end()) {
            throw std::runtime_error("two package files are named " + *name);
        }
        names.push_back(*name);
    }
    if(fields.stage == kManifestName) throw std::runtime_error("the stage file may not be named manifest.json");

    const std::string json = manifest_json(fields);
    write_file(folder / kManifestName, std::vector<uint8_t>(json.begin(), json.end()));
    // The pointer holds the path and nothing else: no line end.
    const std::string manifest_path = "/ext/update/" + spec.package + "/" + kManifestName;
    if(manifest_path.size() > 255) throw std::runtime_error("the manifest path is longer than 255 bytes");
    write_file(spec.root / kPointerName, std::vector<uint8_t>(manifest_path.begin(), manifest_path.end()));
    return manifest_path;
}

} // namespace package_builder
