// What every image's reset entry does between its system init and main: initialised data,
// zero-filled data and static constructors, from the ranges the linker script places.
#pragma once

#include <stdint.h>

extern "C" uint32_t _sidata[], _sdata[], _edata[], _sbss[], _ebss[];
extern "C" void (*__preinit_array_start[])(void);
extern "C" void (*__preinit_array_end[])(void);
extern "C" void (*__init_array_start[])(void);
extern "C" void (*__init_array_end[])(void);

namespace vesk::startup {

inline void run_all(void (**begin)(void), void (**end)(void)) {
    for(void (**entry)(void) = begin; entry < end; entry++) (*entry)();
}

// The image runs where it was loaded, so .data is usually copied onto itself: harmless,
// and right again should an image ever be loaded elsewhere.
inline void prepare_image() {
    for(uint32_t *source = _sidata, *destination = _sdata; destination < _edata;) *destination++ = *source++;
    for(uint32_t* destination = _sbss; destination < _ebss;) *destination++ = 0;
    run_all(__preinit_array_start, __preinit_array_end);
    run_all(__init_array_start, __init_array_end);
}

} // namespace vesk::startup
