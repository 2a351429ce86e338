// libFuzzer target: the update manifest and the pointer file. Whatever the text, every path
// of a parsed manifest is empty or the package folder joined with a name, every text is
// terminated, and the pointer file gives at most its first 255 bytes.
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <update_config.h>
#include <update_manifest.h>

#include "fuzz_support.hpp"

namespace {

void require(bool condition) {
    if(!condition) std::abort();
}

void check_text(const VeskString* text) {
    require(text != nullptr);
    require(std::strlen(vesk_string_get_cstr(text)) == vesk_string_size(text));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1 || size > (256u << 10)) return 0;
    UpdateManifest* manifest = updater_manifest_alloc();
    if(updater_manifest_init_from_memory(manifest, data, size)) {
        updater_manifest_prefix_paths(manifest, "/ext/update/pkg");
        for(int which = UpdateManifestPathStage; which <= UpdateManifestPathDfu; which++) {
            const VeskString* path = updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(which));
            check_text(path);
            const std::string text = vesk_string_get_cstr(path);
            require(text.empty() || text.rfind("/ext/update/pkg/", 0) == 0);
        }
        check_text(updater_manifest_get_name(manifest));
    }
    require(updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(5)) == nullptr);
    updater_manifest_free(manifest);

    // The same bytes as the pointer file.
    fuzz::reset_storage();
    fuzz::put_file(UPDATE_CONFIG_POINTER_FILE, std::vector<uint8_t>(data, data + size));
    VeskString* manifest_path = vesk_string_alloc();
    const bool read = update_config_read_pointer_file(fuzz::storage(), manifest_path);
    check_text(manifest_path);
    const size_t expected = std::min<size_t>(size, 255);
    if(read) {
        require(vesk_string_size(manifest_path) <= expected);
        require(std::memcmp(vesk_string_get_cstr(manifest_path), data, vesk_string_size(manifest_path)) == 0);
    }
    vesk_string_free(manifest_path);
    return 0;
}
