// The image's heap region. On the device the linker places it after the static data; on
// the host it is a static array of the same size inside the image.
#include <stdint.h>

extern "C" {
alignas(8) uint8_t __heap_start__[2129400];
}

asm(".globl __heap_end__\n.set __heap_end__, __heap_start__ + 2129400");

// The start-up code's copy and clear ranges and constructor tables: empty on the host,
// where the dynamic loader has already done that work.
extern "C" {
uint32_t _sidata[1], _sdata[1], _sbss[1];
void (*__preinit_array_start[1])(void), (*__init_array_start[1])(void);
}
asm(".globl _edata\n.set _edata, _sdata\n"
    ".globl _ebss\n.set _ebss, _sbss\n"
    ".globl __preinit_array_end\n.set __preinit_array_end, __preinit_array_start\n"
    ".globl __init_array_end\n.set __init_array_end, __init_array_start\n");
