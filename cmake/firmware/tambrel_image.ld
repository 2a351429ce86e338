/* The updater image on the STM32U5: linked to and run from SRAM at 0x20000000. The heap
 * ends 1 KiB below the top of the contiguous RAM, where the main (interrupt) stack lives;
 * the backup SRAM keeps the boot-mode record across resets. */

MEMORY
{
    RAM (rwx)    : ORIGIN = 0x20000000, LENGTH = 0x270000
    BKPSRAM (rw) : ORIGIN = 0x40036400, LENGTH = 2K
}

VESK_MAIN_STACK_SIZE = 1K;

/* Code, data and zero-filled data must end before this point: past it the heap is smaller
 * than the 2,129,400 bytes the system is built for. */
VESK_IMAGE_BUDGET = 425480;

INCLUDE image_sections.ld

SECTIONS
{
    .backup_sram (NOLOAD) : { *(.backup_sram .backup_sram.*) } > BKPSRAM
}

ASSERT(__main_stack_top__ == 0x20270000, "the main stack must end at the top of RAM")
ASSERT(__heap_end__ == 0x2026FC00, "the heap must end at the main stack")
ASSERT(_ebss - ORIGIN(RAM) <= VESK_IMAGE_BUDGET, "image code + data + bss exceed the RAM budget before the heap")
