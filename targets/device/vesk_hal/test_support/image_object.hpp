// Test support: the image's own object of a global the image defines. A test that names
// such a variable gets a copy of its own (the image binds its symbols to itself), so state
// the image keeps there (a bus's holder, a mutex) is reached through this instead.
#pragma once

#include <dlfcn.h>

#include <vesk_hal_interrupt.h>

namespace vesk::test {

template <typename T>
T* image_object(const char* name) {
    Dl_info info{};
    // Any function of the image names the image's file.
    if(dladdr(reinterpret_cast<void*>(&vesk_hal_interrupt_set_isr), &info) == 0) return nullptr;
    void* image = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if(image == nullptr) return nullptr;
    void* object = dlsym(image, name);
    dlclose(image);
    return static_cast<T*>(object);
}

} // namespace vesk::test
