/* The real-mode test's boot image: the BIOS loads its first sector at
   0000:7C00, that sector the next seven behind it. */
OUTPUT_FORMAT(binary)
ENTRY(_start)
SECTIONS
{
    . = 0x7c00;
    .text : { *(.text) }
    /DISCARD/ : { *(.note .note.*) }
}
