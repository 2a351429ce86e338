// libFuzzer target: mutated card images, mounted and walked with every call.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ff.h"
#include "fuzz_walk.h"
#include "host_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 512 || size > (8u << 20)) return 0;
    static std::vector<uint8_t> image;
    image.assign(data, data + size);
    // Seeds are trimmed images: the disk is larger than the data, the rest reads as zeros.
    fat_host::attach_memory(image.data(), image.size(), 0x20000);
    VolToPart[0] = {0, 0};
    VolToPart[1] = {0, 2};
    fat_fuzz::exercise_image();
    if(fat_host::stats().writes_outside) abort();
    fat_host::detach();
    return 0;
}
