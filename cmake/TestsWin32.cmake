# The Windows unit tests under Wine, and checks of the built Windows files.
#
# Wine runs in a prefix of its own inside the build directory, so that a fresh
# machine (CI) needs nothing prepared: the first test creates it. The prefix
# is 32-bit, its first start asks nothing (no Mono or Gecko installer) and
# shows nothing, and Wine's own debug output is off.

# The test program carries the same compression library as resource 1113.
set(testRc ${CMAKE_CURRENT_SOURCE_DIR}/resources/brevilon_tests.rc)
target_sources(brevilon_tests PRIVATE ${testRc})
get_filename_component(bvDir ${BREVILON_BV_DLL} DIRECTORY)
target_include_directories(brevilon_tests PRIVATE $<$<COMPILE_LANGUAGE:RC>:${bvDir}>)
set_source_files_properties(${testRc} PROPERTIES OBJECT_DEPENDS ${BREVILON_BV_DLL})
add_dependencies(brevilon_tests bv)

set(BREVILON_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix of the tests")
set(wineEnvironment
  WINEPREFIX=${BREVILON_WINEPREFIX}
  WINEARCH=win32
  WINEDEBUG=-all
  "WINEDLLOVERRIDES=mscoree,mshtml="
  DISPLAY=)

add_test(NAME wine.prefix COMMAND ${BREVILON_WINE} wineboot --init)
set_tests_properties(wine.prefix PROPERTIES
  ENVIRONMENT "${wineEnvironment}" FIXTURES_SETUP wine_prefix TIMEOUT 300)
set_tests_properties(unit PROPERTIES
  ENVIRONMENT "${wineEnvironment}" FIXTURES_REQUIRED wine_prefix TIMEOUT 900)

# The built files as they must ship: 16 MiB stack reserve, the runtime linked
# in, the library's plain export names, the resources in brevilon.exe.
add_test(NAME win32.binaries COMMAND ${CMAKE_COMMAND}
  -DOBJDUMP=${CMAKE_OBJDUMP} -DWINDRES=${CMAKE_RC_COMPILER}
  -DPROGRAM=$<TARGET_FILE:brevilon> -DCONSOLE_PROGRAM=$<TARGET_FILE:brevilon_console>
  -DTESTS=$<TARGET_FILE:brevilon_tests>
  -DLIBRARY=$<TARGET_FILE:bv>
  -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/CheckWin32Binaries.cmake)

# winspy: a test-only Win32 console program that the desktop end-to-end
# tests (tests/wine/desktop_e2e.sh) run in the program's Wine prefix to list
# its windows and controls and, where a test asks, send them a command.
add_executable(winspy tests/tools/winspy.c)
target_link_libraries(winspy PRIVATE shell32)
target_compile_options(winspy PRIVATE -Wall -Wextra)

# Images through pipes with the console build under Wine.
add_test(NAME wine.pipes COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/wine_pipes_test.sh
  $<TARGET_FILE:brevilon_console> ${BREVILON_WINEPREFIX})
set_tests_properties(wine.pipes PROPERTIES FIXTURES_REQUIRED wine_prefix SKIP_RETURN_CODE 77
  TIMEOUT 300)

# The storage port's devices on a drive letter that stands for a file of the
# test's own (the unit tests themselves map no letter, and skip these).
add_test(NAME wine.storage_drive COMMAND bash
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/wine_storage_drive_test.sh
  $<TARGET_FILE:brevilon_tests> ${BREVILON_WINEPREFIX})
set_tests_properties(wine.storage_drive PROPERTIES FIXTURES_REQUIRED wine_prefix
  SKIP_RETURN_CODE 77 TIMEOUT 300)
