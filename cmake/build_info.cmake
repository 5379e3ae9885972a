# Build constants: release version, build time (UTC) and abbreviated commit,
# each overridable; the built-in API hosts and the release-page host.
set(TARNHOOK_RELEASE_VERSION "0.7.0")

set(TARNHOOK_BUILD_TIME "" CACHE STRING "Build time in UTC, as 2024-06-06T17:42:37Z (empty: now, or SOURCE_DATE_EPOCH)")
set(TARNHOOK_COMMIT "" CACHE STRING "Abbreviated commit, seven hex digits (empty: from git)")
set(TARNHOOK_PROD_HOST "holma.example.org" CACHE STRING "Production HOLMA API host")
set(TARNHOOK_TEST_HOST "holma-test.example.org" CACHE STRING "Test HOLMA API host")
set(TARNHOOK_DEVEL_HOST "holma-devel.example.org" CACHE STRING "Development HOLMA API host")
set(TARNHOOK_RELEASE_PAGE_HOST "www.example.org" CACHE STRING "Host of the release page")

set(_build_time "${TARNHOOK_BUILD_TIME}")
if(_build_time STREQUAL "")
  # string(TIMESTAMP) honours SOURCE_DATE_EPOCH by itself.
  string(TIMESTAMP _build_time "%Y-%m-%dT%H:%M:%SZ" UTC)
endif()

set(_commit "${TARNHOOK_COMMIT}")
if(_commit STREQUAL "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
                    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                    OUTPUT_VARIABLE _commit OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET RESULT_VARIABLE _git_result)
    if(NOT _git_result EQUAL 0)
      set(_commit "")
    endif()
  endif()
  if(_commit STREQUAL "")
    set(_commit "0000000")
  endif()
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_info.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/build_info.h @ONLY)
