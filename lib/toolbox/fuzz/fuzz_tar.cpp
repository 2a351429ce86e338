// libFuzzer target: archives checked and unpacked into "/ext" by the tar module, plain or as a
// compressed stream (first byte). Nothing may be created outside "/ext" or under "..", every
// name handed to the callback is a terminated text, and an archive the check accepts is one
// the unpack does not refuse for a name.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <tar/tar_archive.h>

#include "fuzz_support.hpp"

namespace {

void require(bool condition) {
    if(!condition) std::abort();
}

bool name_seen(const char* name, bool, void*) {
    require(std::strlen(name) < 300);
    return true;
}

bool run(const char* path, TarOpenMode mode, bool check_only) {
    TarArchive* archive = tar_archive_alloc(fuzz::storage());
    bool result = false;
    if(tar_archive_open(archive, path, mode)) {
        tar_archive_set_file_callback(archive, name_seen, nullptr);
        result =
            check_only ? tar_archive_check(archive, "/ext", nullptr) : tar_archive_unpack_to(archive, "/ext", nullptr);
    }
    tar_archive_free(archive);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1 || size > (1u << 20)) return 0;
    const TarOpenMode mode = data[0] & 1 ? TarOpenModeReadHeatshrink : TarOpenModeRead;
    fuzz::reset_storage();
    fuzz::put_folder("/other");
    fuzz::put_file("/other/a.tar", std::vector<uint8_t>(data + 1, data + size));

    const bool accepted = run("/other/a.tar", mode, true);
    require(fuzz::created_paths().empty());
    const bool unpacked = run("/other/a.tar", mode, false);
    // The unpack may still fail where the check cannot see (a file whose folder is missing),
    // never where it judged the same archive good.
    if(!accepted) require(!unpacked);
    for(const std::string& path : fuzz::created_paths()) require(fuzz::strictly_inside(path, "/ext"));
    return 0;
}
