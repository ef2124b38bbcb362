# Makes zobrix.img (cmake -P, from platform/boot/CMakeLists.txt): a 1.44 MB
# FAT12 volume whose reserved sectors hold the BIOS path's program behind
# the boot sector, as many as it needs, and \EFI\BOOT\BOOTX64.EFI where
# BOOTX64 names one.  The volume's serial number is fixed, so that the
# same files make the same image.
file(SIZE ${PROGRAM} program_size)
math(EXPR reserved "1 + (${program_size} + 511) / 512")
file(REMOVE ${IMAGE})
set(ENV{MTOOLS_SKIP_CHECK} 1)
execute_process(
  COMMAND ${MFORMAT} -i ${IMAGE} -C -f 1440 -R ${reserved} -N 5A0B1A00 -v ZOBRIX -B ${BOOT_SECTOR} ::
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND dd if=${PROGRAM} of=${IMAGE} bs=512 seek=1 conv=notrunc status=none
  COMMAND_ERROR_IS_FATAL ANY)
if(BOOTX64)
  execute_process(COMMAND ${MMD} -i ${IMAGE} ::/EFI ::/EFI/BOOT COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${MCOPY} -i ${IMAGE} ${BOOTX64} ::/EFI/BOOT/BOOTX64.EFI
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
