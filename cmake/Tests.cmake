# Unit tests: GoogleTest built from Debian's googletest source, so that the
# same sources build natively and with the Windows cross compiler.
set(BREVILON_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${BREVILON_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

if(NOT TARGET brevilon_test_bz2 AND NOT WIN32)
  # The tests call bzip2 directly (the scripted platform hands its entry
  # points to the engine), linked statically.
  find_library(BREVILON_BZ2_STATIC NAMES libbz2.a bz2 REQUIRED)
  add_library(brevilon_test_bz2 INTERFACE)
  target_link_libraries(brevilon_test_bz2 INTERFACE ${BREVILON_BZ2_STATIC})
endif()

file(GLOB BREVILON_TEST_SOURCES CONFIGURE_DEPENDS tests/unit/*.cpp)
# Tests of one platform's own implementation build only for that platform.
if(WIN32)
  list(FILTER BREVILON_TEST_SOURCES EXCLUDE REGEX ".*/linux_[^/]*\\.cpp$")
else()
  list(FILTER BREVILON_TEST_SOURCES EXCLUDE REGEX ".*/win32_[^/]*\\.cpp$")
endif()
add_executable(brevilon_tests ${BREVILON_TEST_SOURCES})
if(NOT WIN32)
  # The cut of Windows' disk names is plain C++, so that it is checked here
  # as well as under Wine.
  target_sources(brevilon_tests PRIVATE platform/win32/Win32DiskInstance.cpp)
endif()
# The tests' own main (tests/unit/unit_main.cpp) gives every process a
# working directory of its own.
target_link_libraries(brevilon_tests PRIVATE brevilon_cli brevilon_scripted brevilon_memory brevilon_native gmock)
brevilon_target_options(brevilon_tests)
if(TARGET brevilon_test_bz2)
  target_link_libraries(brevilon_tests PRIVATE brevilon_test_bz2)
endif()
target_compile_definitions(brevilon_tests PRIVATE
  BREVILON_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")

if(CMAKE_CROSSCOMPILING AND WIN32)
  find_program(BREVILON_WINE wine REQUIRED)
  add_test(NAME unit COMMAND ${BREVILON_WINE} $<TARGET_FILE:brevilon_tests>)
  set_tests_properties(unit PROPERTIES ENVIRONMENT "WINEDEBUG=-all")
else()
  # Every unit test is a CTest test of its own, in a process of its own, so
  # that "ctest -j" runs them side by side. The names are read off the built
  # program after each link; cmake/UnitTestLabels.cmake then labels and
  # locks the tests that need root or loop devices by their suite's name.
  include(GoogleTest)
  gtest_discover_tests(brevilon_tests TEST_PREFIX "unit." DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS unit TIMEOUT 300)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
    ${CMAKE_CURRENT_SOURCE_DIR}/cmake/UnitTestLabels.cmake)

  # faultfs, a FUSE filesystem whose one file fails reads or writes in a
  # chosen byte range, lets the black-box tests meet real I/O errors. It
  # needs libfuse3, so without it the build goes on and those tests skip.
  set(BREVILON_FAULTFS_ENV "")
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING)
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
      pkg_check_modules(BREVILON_FUSE3 QUIET IMPORTED_TARGET fuse3)
    endif()
    if(BREVILON_FUSE3_FOUND)
      add_executable(faultfs tests/tools/faultfs.c)
      target_link_libraries(faultfs PRIVATE PkgConfig::BREVILON_FUSE3)
      set(BREVILON_FAULTFS_ENV "BREVILON_FAULTFS=$<TARGET_FILE:faultfs>")
    else()
      message(STATUS "libfuse3 not found: the fault-injection tests will skip")
    endif()
  endif()

  # The dependency installer's derivation of its deb-src entry, on sample
  # apt directories.
  add_test(NAME scripts.install_deps COMMAND bash
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/install_deps_test.sh
    ${CMAKE_CURRENT_SOURCE_DIR}/scripts/install-deps.sh)

  # The Debian package: built, unpacked, run.
  add_test(NAME package.deb COMMAND bash
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/package_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package.deb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

  # Black-box tests: the built program run as a user would, on files and on
  # loop devices the tests make themselves. A test that needs root or loop
  # devices exits 77 where they are missing, which counts as skipped. They
  # attach loop devices, mount and run tmux, and list the machine's devices:
  # one at a time, and never beside a unit test on loop devices (the same
  # lock), but beside the other unit tests, which work in directories of
  # their own.
  file(GLOB BREVILON_BLACKBOX CONFIGURE_DEPENDS tests/blackbox/*.sh)
  foreach(script ${BREVILON_BLACKBOX})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME blackbox.${name} COMMAND bash ${script} $<TARGET_FILE:brevilon>)
    set_tests_properties(blackbox.${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600
      LABELS blackbox RESOURCE_LOCK brevilon_loop_devices)
    if(BREVILON_FAULTFS_ENV)
      set_tests_properties(blackbox.${name} PROPERTIES ENVIRONMENT "${BREVILON_FAULTFS_ENV}")
    endif()
  endforeach()
endif()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/TestsWin32.cmake)
endif()
