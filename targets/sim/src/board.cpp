#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim_state.h"
#include "vesk_sim.h"
#include "vesk_sim_board.h"
#include "vesk_sim_run.h"

struct VeskSimImage {
    void* handle;
};

namespace {

void run_reset_entry(void* context) {
    auto entry = reinterpret_cast<VeskSimVector>(context);
    entry();
}

} // namespace

extern "C" {

VeskSimImage* vesk_sim_image_load(const char* path) {
    const int in = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if(in < 0 || fstat(in, &st) != 0) {
        std::fprintf(stderr, "vesk_sim: cannot read image %s\n", path);
        if(in >= 0) close(in);
        return nullptr;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string copy = std::string(tmp != nullptr ? tmp : "/tmp") + "/vesk_image_XXXXXX";
    int fd = mkstemp(copy.data());
    if(fd < 0) {
        std::perror("vesk_sim: image copy");
        close(in);
        return nullptr;
    }
    // Every boot loads its own copy; the kernel copies it, the bytes never pass through here.
    bool written = true;
    for(off_t left = st.st_size; left > 0 && written;) {
        const ssize_t n = copy_file_range(in, nullptr, fd, nullptr, static_cast<size_t>(left), 0);
        written = n > 0;
        left -= n;
    }
    close(in);
    close(fd);
    void* handle = written ? dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    unlink(copy.c_str());
    if(handle == nullptr) {
        std::fprintf(stderr, "vesk_sim: cannot load image %s: %s\n", path, written ? dlerror() : "write failed");
        return nullptr;
    }
    vesk::sim::images_track_loaded();
    return new VeskSimImage{handle};
}

void* vesk_sim_image_symbol(VeskSimImage* image, const char* name) {
    return dlsym(image->handle, name);
}

bool vesk_sim_image_boot(VeskSimImage* image) {
    auto* table = static_cast<const VeskSimVector*>(vesk_sim_image_symbol(image, "vesk_vector_table"));
    auto* size = static_cast<const uint32_t*>(vesk_sim_image_symbol(image, "vesk_vector_table_size"));
    if(table == nullptr || size == nullptr || *size < 2 || table[1] == nullptr) return false;
    vesk_sim_cpu_set_vectors(table, *size);
    vesk_sim_boot(run_reset_entry, reinterpret_cast<void*>(table[1]));
    return true;
}

void vesk_sim_image_unload(VeskSimImage* image) {
    if(image == nullptr) return;
    dlclose(image->handle);
    delete image;
}

} // extern "C"
