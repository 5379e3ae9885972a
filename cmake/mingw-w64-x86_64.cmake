# Cross build of the Windows executable with Debian's MinGW-w64 (posix thread
# model, so std::thread and std::mutex work):
#   cmake --preset mingw && cmake --build --preset mingw
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARNHOOK_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARNHOOK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNHOOK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNHOOK_MINGW_TRIPLET}-windres)

# Headers, libraries and packages come from the MinGW sysroot only; programs
# (python3, wrestool) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TARNHOOK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# nlohmann-json is header-only, so the host's copy serves the cross build too.
# Its own package config would put all of /usr/include on the include path,
# where glibc's headers would shadow MinGW's; instead a small config in the
# build tree offers an include directory that holds only nlohmann/.
set(TARNHOOK_HOST_NLOHMANN_JSON /usr/include/nlohmann CACHE PATH
    "The host's nlohmann-json headers (directory nlohmann/)")
set(_tarnhook_deps ${CMAKE_BINARY_DIR}/mingw-deps)
get_property(_tarnhook_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(EXISTS ${TARNHOOK_HOST_NLOHMANN_JSON}/json.hpp AND NOT _tarnhook_in_try_compile)
  file(MAKE_DIRECTORY ${_tarnhook_deps}/include ${_tarnhook_deps}/nlohmann_json)
  file(REMOVE ${_tarnhook_deps}/include/nlohmann)
  file(CREATE_LINK ${TARNHOOK_HOST_NLOHMANN_JSON} ${_tarnhook_deps}/include/nlohmann
       COPY_ON_ERROR SYMBOLIC)
  file(WRITE ${_tarnhook_deps}/nlohmann_json/nlohmann_jsonConfig.cmake
       "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
       "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
       "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES\n"
       "    INTERFACE_INCLUDE_DIRECTORIES \"${_tarnhook_deps}/include\")\n"
       "endif()\n")
  # The version comes from the headers' own version macros.
  set(_tarnhook_json_headers ${TARNHOOK_HOST_NLOHMANN_JSON}/detail/abi_macros.hpp
                             ${TARNHOOK_HOST_NLOHMANN_JSON}/json.hpp)
  set(_tarnhook_json_ver "")
  foreach(_part MAJOR MINOR PATCH)
    foreach(_header IN LISTS _tarnhook_json_headers)
      if(NOT EXISTS ${_header})
        continue()
      endif()
      file(STRINGS ${_header} _line REGEX "^#define NLOHMANN_JSON_VERSION_${_part} +[0-9]+")
      if(_line)
        string(REGEX MATCH "[0-9]+" _num "${_line}")
        list(APPEND _tarnhook_json_ver ${_num})
        break()
      endif()
    endforeach()
  endforeach()
  string(REPLACE ";" "." _tarnhook_json_ver "${_tarnhook_json_ver}")
  file(WRITE ${_tarnhook_deps}/nlohmann_json/nlohmann_jsonConfigVersion.cmake
       "set(PACKAGE_VERSION \"${_tarnhook_json_ver}\")\n"
       "string(REGEX MATCH \"^[0-9]+\" _major \"\${PACKAGE_VERSION}\")\n"
       "if(PACKAGE_VERSION VERSION_LESS PACKAGE_FIND_VERSION OR\n"
       "   NOT PACKAGE_FIND_VERSION_MAJOR STREQUAL _major)\n"
       "  set(PACKAGE_VERSION_COMPATIBLE FALSE)\n"
       "else()\n"
       "  set(PACKAGE_VERSION_COMPATIBLE TRUE)\n"
       "endif()\n")
  set(nlohmann_json_DIR ${_tarnhook_deps}/nlohmann_json)
endif()

# Self-contained: the C and C++ runtimes and winpthread are linked in, so the
# .exe needs only DLLs that every Windows has (KERNEL32, WINHTTP, WS2_32, ...).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Release builds carry no symbol tables.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
