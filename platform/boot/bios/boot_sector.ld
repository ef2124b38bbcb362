/* The boot sector: the BIOS loads it at 0000:7C00. */
OUTPUT_FORMAT(binary)
ENTRY(_start)
SECTIONS
{
    . = 0x7c00;
    .text : { *(.text) }
    /DISCARD/ : { *(.note .note.*) }
}
ASSERT(. == 0x7e00, "the boot sector is not one sector")
