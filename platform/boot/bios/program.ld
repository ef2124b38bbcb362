/* The BIOS path's program: one flat image that boot_sector.S loads at
   offset 0 of its segment, from the volume's reserved sectors. */
OUTPUT_FORMAT(binary)
ENTRY(_start)

SECTIONS
{
    . = 0;
    .text : { *(.text.start) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    /* No start-up code runs constructors: every object must be constant-initialised. */
    .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
    .bss : { __bss_start = .; *(.bss .bss.* COMMON) _end = .; }
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
ASSERT(SIZEOF(.init_array) == 0, "the boot program has global constructors, and nothing would run them")
/* What is left of the 64 KiB segment is the stack.  The file itself,
   smaller still, fits the reserved sectors a boot sector's single load
   reaches (127 at most). */
ASSERT(_end <= 0xC000, "the boot program leaves too little of its 64 KiB segment for the stack")
