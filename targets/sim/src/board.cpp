#include <dlfcn.h>

#include <cstdio>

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
    // One copy per process: the device starts every boot from the image's initial data, and so
    // does a load here, by putting its statics back instead of loading the file again.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if(handle != nullptr) {
        dlclose(handle); // the first load's reference keeps it mapped for the process
    } else {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    }
    if(handle == nullptr) {
        std::fprintf(stderr, "vesk_sim: cannot load image %s: %s\n", path, dlerror());
        return nullptr;
    }
    const void* marker = dlsym(handle, "vesk_sim_image_marker");
    if(marker == nullptr) {
        std::fprintf(stderr, "vesk_sim: %s is not an image\n", path);
        return nullptr;
    }
    // The first load takes the load-time contents; a later one puts them back (the previous
    // boot of it has stopped: a load is for the next boot).
    vesk::sim::images_track_loaded();
    vesk::sim::images_restore(marker);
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
    // The image itself stays mapped for the next load.
    delete image;
}

} // extern "C"
