/* The smoke-test image on the emulated MPS2 AN505 board (a Cortex-M33 that boots Secure
 * from 0x10000000, the Secure alias of its first SSRAM): the same sections as the updater
 * image, in a RAM of the same size. */

MEMORY
{
    RAM (rwx) : ORIGIN = 0x10000000, LENGTH = 0x270000
}

VESK_MAIN_STACK_SIZE = 1K;

INCLUDE image_sections.ld
