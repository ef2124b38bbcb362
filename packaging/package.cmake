# The copyright file and changelog every Debian package carries, and the
# Debian package itself: `cmake --build build --target package` writes
# build/zobrix_<version>_<arch>.deb with whatever the install() rules of
# this build install.

# Debian's machine-readable copyright format: the licence text indented by
# one space, an empty line as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" licence "${licence}")
string(REGEX REPLACE "\n$" "" licence "${licence}")
string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REGEX REPLACE "\n" "\n " licence " ${licence}")
file(WRITE ${CMAKE_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: zobrix

Files: *
Copyright: 2026 the zobrix authors
License: Expat
${licence}
")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

# Who answers for the package; a distributor sets their own address.
set(ZOBRIX_MAINTAINER "The zobrix authors <zobrix@zobrix.invalid>" CACHE STRING
    "Maintainer of the Debian package: Name <address>")
configure_file(packaging/changelog.in changelog @ONLY)
set(changelog ${CMAKE_BINARY_DIR}/changelog.gz)
gzip_for_install(${changelog} ${CMAKE_BINARY_DIR}/changelog)
add_custom_target(debian_changelog ALL DEPENDS ${changelog})
install(FILES ${CMAKE_BINARY_DIR}/copyright ${changelog} DESTINATION share/doc/zobrix)

# The README and the guides that a user of the installed programs reads,
# compressed as Debian compresses documentation, in the folders they have
# here so that their links keep their sense; the guides for working on the
# source stay with it.
set(user_docs README.md docs/dos.md docs/uefi.md docs/boot-image.md docs/reports.md)
foreach(doc IN LISTS user_docs)
  set(gz ${CMAKE_BINARY_DIR}/doc/${doc}.gz)
  gzip_for_install(${gz} ${PROJECT_SOURCE_DIR}/${doc})
  get_filename_component(folder ${doc} DIRECTORY)
  install(FILES ${gz} DESTINATION share/doc/zobrix/${folder})
  list(APPEND user_docs_gz ${gz})
endforeach()
add_custom_target(user_docs ALL DEPENDS ${user_docs_gz})
if(TARGET zobrix AND ZOBRIX_STATIC)
  install(FILES packaging/lintian-overrides DESTINATION share/lintian/overrides RENAME zobrix)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zobrix)
set(CPACK_PACKAGE_VENDOR "the zobrix authors")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZOBRIX_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"examine PCI configuration space through the x86 I/O ports
zobrix lists the cards on PCI bus 0, sizes their I/O, memory and expansion
ROM windows, dumps their configuration header or whole configuration space,
and reads or writes one register. It drives the host bridge directly through
the I/O ports, under both configuration mechanisms #1 and #2, with no
firmware or kernel service in between. It writes to live hardware.
.
zobrix-sim runs the same tool on a simulated PC, safely anywhere: the
built-in machine, the bundled machines (captures of QEMU guests among them)
or a machine file in lspci's text format, with a trace of every port
operation.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/strip.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
