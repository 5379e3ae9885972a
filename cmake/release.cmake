# The Windows release zip (target release_zip, built by tools/release.sh):
# tarnhook_win-acme-<version>-windows-x64.zip in TARNHOOK_DIST_DIR, holding the
# .exe, README.txt made from README.md, the sample credentials file, LICENSE
# and SHA256SUMS, with its .sha256 beside it. The entries carry the build time,
# so the zip follows from the commit as the .exe does.
set(TARNHOOK_PYTHON /usr/bin/python3 CACHE FILEPATH "Python 3 of the release tools and their tests")
set(TARNHOOK_RELEASE_NAME tarnhook_win-acme-${TARNHOOK_RELEASE_VERSION}-windows-x64)
set(_release_files ${CMAKE_BINARY_DIR}/release-files)
# CR LF line ends for Notepad; the production host as the sample's base_url.
configure_file(${CMAKE_SOURCE_DIR}/windows/marlo_client.ini.sample.in
               ${_release_files}/marlo_client.ini.sample @ONLY NEWLINE_STYLE CRLF)

if(WIN32)
  set(TARNHOOK_DIST_DIR ${CMAKE_BINARY_DIR}/dist CACHE PATH "Where target release_zip writes the zip")
  set(_zip ${TARNHOOK_DIST_DIR}/${TARNHOOK_RELEASE_NAME}.zip)
  add_custom_command(
    OUTPUT ${_release_files}/README.txt
    COMMAND ${TARNHOOK_PYTHON} ${TARNHOOK_TOOLS_LIB}/windows_readme.py
            ${CMAKE_SOURCE_DIR}/README.md ${_release_files}/README.txt
    DEPENDS ${CMAKE_SOURCE_DIR}/README.md ${TARNHOOK_TOOLS_LIB}/windows_readme.py
    COMMENT "README.txt from README.md" VERBATIM)
  add_custom_command(
    OUTPUT ${_zip} ${_zip}.sha256
    COMMAND ${TARNHOOK_PYTHON} ${TARNHOOK_TOOLS_LIB}/release_zip.py
            --time ${_build_time} --out ${_zip}
            tarnhook_win-acme.exe=$<TARGET_FILE:tarnhook_win-acme>
            README.txt=${_release_files}/README.txt
            marlo_client.ini.sample=${_release_files}/marlo_client.ini.sample
            LICENSE=${CMAKE_SOURCE_DIR}/LICENSE
    DEPENDS tarnhook_win-acme ${_release_files}/README.txt
            ${_release_files}/marlo_client.ini.sample ${CMAKE_SOURCE_DIR}/LICENSE
            ${TARNHOOK_TOOLS_LIB}/release_zip.py
    COMMENT "${TARNHOOK_RELEASE_NAME}.zip" VERBATIM)
  add_custom_target(release_zip DEPENDS ${_zip} ${_zip}.sha256)
endif()

# The release tools' own tests, on the host.
if(TARNHOOK_HOST_TESTS)
  add_test(NAME release.tools
           COMMAND ${TARNHOOK_PYTHON} -m pytest -q -p no:cacheprovider
                   ${TARNHOOK_TOOLS_LIB}/release_tools_test.py)
  set_tests_properties(release.tools PROPERTIES ENVIRONMENT
                       "TARNHOOK_RELEASE_SAMPLE=${_release_files}/marlo_client.ini.sample")
endif()
