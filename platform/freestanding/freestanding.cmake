# The programs that run with no operating system library under them (DOS,
# UEFI) compile the tool's three modules, this runtime and their own
# platform files with a compiler and flags of their own, outside CMake's
# host set-up, whose flags (sanitizers included) are for the host.
# The tool's sources and headers are those of the host's zobrix-tool
# (PCI/CMakeLists.txt), its language the build's.
set(FREESTANDING_DIR ${CMAKE_CURRENT_LIST_DIR})
get_target_property(FREESTANDING_SOURCES zobrix-tool SOURCES)
list(APPEND FREESTANDING_SOURCES ${FREESTANDING_DIR}/format.cpp ${FREESTANDING_DIR}/stdio.cpp)
get_target_property(tool_headers zobrix-tool INTERFACE_INCLUDE_DIRECTORIES)
set(FREESTANDING_FLAGS
    -std=c++${CMAKE_CXX_STANDARD} -Os -ffreestanding -fno-exceptions -fno-rtti
    -fno-asynchronous-unwind-tables -nostdinc++ -isystem ${FREESTANDING_DIR}/include
    -I${tool_headers} -I${FREESTANDING_DIR} ${ZOBRIX_WARNINGS})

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
