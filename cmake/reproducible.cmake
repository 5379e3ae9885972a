# Builds that do not depend on where the checkout lies or when it is built.
# The build time comes from SOURCE_DATE_EPOCH (build_info.cmake) and the
# commit from git; here the compiler writes source and build paths relative
# (the fatal report line takes __FILE__), and the Windows linker leaves the PE
# time stamp at zero. Of several matching maps GCC applies the last one given,
# so the build directory, which may lie inside the source tree, comes second.
set(_c_cxx "$<COMPILE_LANGUAGE:C,CXX>")
add_compile_options("$<${_c_cxx}:-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=>"
                    "$<${_c_cxx}:-fmacro-prefix-map=${CMAKE_BINARY_DIR}/=>")
if(WIN32)
  # Debug information too (the release build carries none, other builds may).
  add_compile_options("$<${_c_cxx}:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>"
                      "$<${_c_cxx}:-ffile-prefix-map=${CMAKE_BINARY_DIR}/=>")
  add_link_options(-Wl,--no-insert-timestamp)
endif()
