# The programs that run with no operating system library under them (DOS,
# UEFI) compile the tool's three modules, this runtime and their own
# platform files with a compiler and flags of their own, outside CMake's
# host set-up, whose flags (sanitizers included) are for the host.
set(FREESTANDING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(FREESTANDING_SOURCES
    ${PROJECT_SOURCE_DIR}/PCI/ZOBRIX.cpp ${PROJECT_SOURCE_DIR}/PCI/config_access.cpp
    ${PROJECT_SOURCE_DIR}/PCI/card_reports.cpp
    ${FREESTANDING_DIR}/format.cpp ${FREESTANDING_DIR}/stdio.cpp)
set(FREESTANDING_FLAGS
    -std=c++20 -Os -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
    -nostdinc++ -isystem ${FREESTANDING_DIR}/include -I${PROJECT_SOURCE_DIR}/PCI
    -I${FREESTANDING_DIR} ${ZOBRIX_WARNINGS})
# The real-mode programs (ZOBRIX.COM, the boot image's BIOS path): 386 code
# for real mode that an x86 host's g++ or clang makes with -m16.
# -fcf-protection=none: the end-branch markers some compilers add by
# default are instructions a 386 does not know.
set(REAL_MODE_FLAGS
    -m16 -march=i386 -fno-pic -fno-stack-protector -fcf-protection=none
    -ffunction-sections -fdata-sections)

# The x86-64 UEFI programs: clang's Windows target makes the PE/COFF
# objects an EFI image is linked from; the firmware's calling convention
# is marked on each call (EFIAPI, uefi.h), whatever the target's default.
# Firmware interrupt handlers run on the application's stack, so no red
# zone; UEFI stacks are committed up front, so no stack probes (__chkstk).
set(UEFI_FLAGS -target x86_64-unknown-windows -mno-red-zone -mno-stack-arg-probe)

# freestanding_objects(VAR DIR COMPILER [SIM_PORTS] [NO_TOOL] FLAGS... SOURCES...):
# compiles the shared sources, the bare port operations and the platform's
# SOURCES (its hold among them) into DIR under the build tree; VAR receives
# the object files. SIM_PORTS leaves the port operations out, for a host
# build that links the simulated PC's; NO_TOOL the tool and its runtime,
# for a test's own program.
function(freestanding_objects var dir compiler)
  cmake_parse_arguments(arg "SIM_PORTS;NO_TOOL" "" "FLAGS;SOURCES" ${ARGN})
  set(sources)
  if(NOT arg_NO_TOOL)
    set(sources ${FREESTANDING_SOURCES})
  endif()
  if(NOT arg_SIM_PORTS)
    list(APPEND sources ${PROJECT_SOURCE_DIR}/platform/x86_ports.cpp)
  endif()
  set(objects)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${dir})
  foreach(src IN LISTS sources arg_SOURCES)
    get_filename_component(stem ${src} NAME_WE)
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/${dir}/${stem}.o)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${compiler} ${FREESTANDING_FLAGS} ${arg_FLAGS} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "Compiling ${dir}/${stem}.o"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(${var} ${objects} PARENT_SCOPE)
endfunction()
