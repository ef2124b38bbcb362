/* ZOBRIX.COM: one flat image that DOS loads at offset 0x100 of its
   segment, behind the 256-byte program segment prefix at offset 0. */
OUTPUT_FORMAT(binary)
ENTRY(_start)

SECTIONS
{
    psp = 0;
    . = 0x100;
    .text : { *(.text.start) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    /* No start-up code runs constructors: every object must be constant-initialised. */
    .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
    .bss : { __bss_start = .; *(.bss .bss.* COMMON) _end = .; }
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
ASSERT(SIZEOF(.init_array) == 0, "ZOBRIX.COM has global constructors, and nothing would run them")
/* What is left of the 64 KiB segment is the stack. */
ASSERT(_end <= 0xC000, "ZOBRIX.COM leaves too little of its 64 KiB segment for the stack")
