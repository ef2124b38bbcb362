# gzip_for_install(GZ SOURCE): makes GZ, SOURCE compressed as Debian
# compresses manual pages and documentation (gzip -9n: no name or time
# stamp in the header, so a rebuild makes the same bytes).
function(gzip_for_install gz source)
  get_filename_component(dir ${gz} DIRECTORY)
  add_custom_command(OUTPUT ${gz}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
                     COMMAND gzip -9n -c ${source} > ${gz}
                     DEPENDS ${source} VERBATIM)
endfunction()
