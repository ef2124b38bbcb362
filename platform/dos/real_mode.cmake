# Real-mode code for a 386 or later, as ZOBRIX.COM, the boot image's BIOS
# path and the emulator tests' fixtures are: compiled by an x86 host's g++
# or clang with -m16, linked by GNU ld into a flat image.
#
# The flags of the programs written in C++ (ZOBRIX.COM, the boot image's
# BIOS path). -fcf-protection=none: the end-branch markers some compilers
# add by default are instructions a 386 does not know.
set(REAL_MODE_FLAGS
    -m16 -march=i386 -fno-pic -fno-stack-protector -fcf-protection=none
    -ffunction-sections -fdata-sections)

# dos_image(OUT SCRIPT OBJECTS...): the flat real-mode image OUT, laid out
# by the linker script SCRIPT.
function(dos_image out script)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_LINKER} -m elf_i386 -nostdlib --gc-sections -T ${script} -o ${out} ${ARGN}
    DEPENDS ${ARGN} ${script}
    COMMENT "Linking ${out}"
    VERBATIM)
endfunction()

# dos_assembly_image(OUT SCRIPT SOURCE): real-mode code written in
# assembly alone (the boot image's boot sector, the tests' STDERR.COM and
# DOSBOOT.IMG), linked as dos_image does.
function(dos_assembly_image out script src)
  add_custom_command(
    OUTPUT ${out}.o
    COMMAND ${CMAKE_CXX_COMPILER} -m16 -c ${src} -o ${out}.o
    DEPENDS ${src}
    VERBATIM)
  dos_image(${out} ${script} ${out}.o)
endfunction()
