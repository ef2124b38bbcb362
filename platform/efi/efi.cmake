# The x86-64 UEFI applications (ZOBRIX.EFI here, the boot image's
# BOOTX64.EFI in platform/boot): the tool and the freestanding runtime
# compiled by clang for the PE/COFF target that UEFI uses, linked by lld
# with no library at all (the firmware is reached only through the tables
# it hands to efi_main).  clang++ is the build's ZOBRIX_CLANGXX.
find_program(ZOBRIX_LLD_LINK NAMES lld-link lld-link-14)
if(NOT ZOBRIX_CLANGXX OR NOT ZOBRIX_LLD_LINK)
  message(FATAL_ERROR "ZOBRIX.EFI needs clang++ and lld-link (Debian: clang, lld), "
          "or configure with -DZOBRIX_EFI=OFF")
endif()
include(${PROJECT_SOURCE_DIR}/platform/freestanding/freestanding.cmake)
set(EFI_DIR ${CMAKE_CURRENT_LIST_DIR})
# Clang's Windows target makes the PE/COFF objects an EFI image is linked
# from; the firmware's calling convention is marked on each call (EFIAPI,
# uefi.h), whatever the target's default.  Firmware interrupt handlers run
# on the application's stack, so no red zone; UEFI stacks are committed up
# front, so no stack probes (__chkstk).
set(UEFI_FLAGS -target x86_64-unknown-windows -mno-red-zone -mno-stack-arg-probe)

# efi_application(FILE TARGET [NO_TOOL] [FLAGS...] SOURCES...): the
# application FILE, made by TARGET, of the shared objects with the hold of
# both UEFI programs, the text output of the UEFI console and the
# program's own SOURCES, compiled with UEFI_FLAGS and FLAGS besides;
# NO_TOOL leaves the tool, its runtime and the hold out, for a test's own
# application.
function(efi_application file target)
  cmake_parse_arguments(arg "NO_TOOL" "" "FLAGS;SOURCES" ${ARGN})
  set(tool)
  set(hold ${EFI_DIR}/hold.cpp)
  if(arg_NO_TOOL)
    set(tool NO_TOOL)
    set(hold)
  endif()
  freestanding_objects(objects efi ${ZOBRIX_CLANGXX} ${tool}
    FLAGS ${UEFI_FLAGS} -I${EFI_DIR} ${arg_FLAGS}
    SOURCES ${EFI_DIR}/text_output.cpp ${hold} ${arg_SOURCES})
  get_filename_component(name ${file} NAME)
  add_custom_command(
    OUTPUT ${file}
    COMMAND ${ZOBRIX_LLD_LINK} -subsystem:efi_application -entry:efi_main -nodefaultlib -Brepro
            -out:${file} ${objects}
    DEPENDS ${objects}
    COMMENT "Linking ${name}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${file})
endfunction()
