// libFuzzer target: the resources manifest read forward and backward, and the update task's
// cleanup of the old resources it lists. The backward walk gives the forward entries in
// reverse order, and the cleanup removes nothing outside "/ext", nor "/ext" itself.
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <resource_manifest.h>
#include <update_task_i.h>

#include "fuzz_support.hpp"

namespace {

void require(bool condition) {
    if(!condition) std::abort();
}

struct Seen {
    int type;
    std::string name;
    uint32_t size;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> walk(ResourceManifestReader* reader, bool forward) {
    std::vector<Seen> seen;
    for(ResourceManifestEntry* entry;
        seen.size() < 100000 &&
        (entry = forward ? resource_manifest_reader_next(reader) : resource_manifest_reader_previous(reader));) {
        require(std::strlen(vesk_string_get_cstr(entry->name)) == vesk_string_size(entry->name));
        seen.push_back({entry->type, vesk_string_get_cstr(entry->name), entry->size});
    }
    return seen;
}

} // namespace

// The worker is not part of this target.
extern "C" {
int32_t update_task_worker_general(void*) {
    std::abort();
}
void update_task_worker_thread_cb(VeskThread*, VeskThreadState, void*) {
    std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size > (256u << 10)) return 0;
    fuzz::reset_storage();
    fuzz::put_file("/ext/Manifest", std::vector<uint8_t>(data, data + size));
    ResourceManifestReader* reader = resource_manifest_reader_alloc(fuzz::storage());
    require(resource_manifest_reader_open(reader, "/ext/Manifest"));
    const std::vector<Seen> forward = walk(reader, true);
    std::vector<Seen> backward = walk(reader, false);
    std::reverse(backward.begin(), backward.end());
    require(backward == forward);

    resource_manifest_reader_free(reader);

    // The cleanup itself, on a card where every listed name exists (and /bkp beside /ext).
    for(const Seen& entry : forward) {
        if(entry.type != ResourceManifestEntryTypeFile || entry.name.find('\0') != std::string::npos) continue;
        const std::string target = "/ext/" + entry.name;
        if(!fuzz::has_file(target)) fuzz::put_file(target, {});
    }
    fuzz::put_file("/bkp/backup.txt", {1});
    UpdateTask task{};
    task.storage = fuzz::storage();
    task.state.status = vesk_string_alloc();
    update_task_cleanup_resources(&task);
    for(const std::string& removed : fuzz::removed_paths()) require(fuzz::strictly_inside(removed, "/ext"));
    require(fuzz::has_file("/bkp/backup.txt") && fuzz::has_file("/ext"));
    vesk_string_free(task.state.status);
    return 0;
}
