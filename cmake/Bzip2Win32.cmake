# bzip2 for the Windows build, compiled from the source of Debian's bzip2
# source package, which the configure step fetches into the build directory
# (`apt-get source --download-only bzip2`, unpacked with dpkg-source, so
# Debian's patches apply). None of bzip2's code lives in our tree.
#
# Targets:
#   bv                 bzip2 as the 32-bit library bv.dll that the program
#                      carries as resource 1113 and loads at run time. Its
#                      functions use the stdcall convention that bzlib.h
#                      declares for Windows (WINAPI) and are exported under
#                      their plain names (BZ2_bzBuffToBuffCompress, ...).
#   brevilon_test_bz2  the same sources and convention as a static library for
#                      the unit tests, with an include directory holding
#                      bzlib.h, so that a test can hand &BZ2_bzBuffToBuffCompress
#                      to the engine as a Bz2CompressFn.
#
# BREVILON_BZIP2_SOURCE names an unpacked bzip2 source tree instead (a machine
# without a deb-src entry or network).

set(BREVILON_BZIP2_SOURCE "" CACHE PATH
    "Unpacked bzip2 source tree; empty: fetch Debian's bzip2 source package")

set(bz2Root ${CMAKE_BINARY_DIR}/bzip2)
if(BREVILON_BZIP2_SOURCE)
  set(bz2Source ${BREVILON_BZIP2_SOURCE})
else()
  set(bz2Source ${bz2Root}/source)
  if(NOT EXISTS ${bz2Source}/bzlib.c)
    file(REMOVE_RECURSE ${bz2Root}/download ${bz2Source}.partial)
    file(MAKE_DIRECTORY ${bz2Root}/download)
    message(STATUS "Fetching Debian's bzip2 source package")
    execute_process(COMMAND apt-get source --download-only bzip2
      WORKING_DIRECTORY ${bz2Root}/download
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    file(GLOB dsc ${bz2Root}/download/bzip2_*.dsc)
    if(rc OR NOT dsc)
      message(FATAL_ERROR "apt-get source bzip2 failed (${rc}):\n${err}\n"
        "It needs a deb-src entry for Debian (see the README) and a current "
        "package list (apt-get update), or set BREVILON_BZIP2_SOURCE to an "
        "unpacked bzip2 source tree.")
    endif()
    list(GET dsc 0 dsc)
    execute_process(COMMAND dpkg-source -x ${dsc} ${bz2Source}.partial
      WORKING_DIRECTORY ${bz2Root}/download
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(rc OR NOT EXISTS ${bz2Source}.partial/bzlib.c)
      message(FATAL_ERROR "dpkg-source -x ${dsc} failed (${rc}):\n${err}")
    endif()
    file(RENAME ${bz2Source}.partial ${bz2Source})
  endif()
endif()

set(bz2Sources)
foreach(name blocksort huffman crctable randtable compress decompress bzlib)
  list(APPEND bz2Sources ${bz2Source}/${name}.c)
endforeach()

# The library: bzlib.h declares WINAPI functions when BZ_EXPORT is defined;
# the exports are the plain names of bzip2's own .def file (--kill-at drops
# the @n of stdcall). libgcc is linked statically, so the file needs only
# kernel32 and msvcrt.
add_library(bv SHARED ${bz2Sources} ${bz2Source}/libbz2.def)
set_target_properties(bv PROPERTIES
  PREFIX "" OUTPUT_NAME bv
  RUNTIME_OUTPUT_DIRECTORY ${bz2Root}/bin
  ARCHIVE_OUTPUT_DIRECTORY ${bz2Root}/bin
  LIBRARY_OUTPUT_DIRECTORY ${bz2Root}/bin)
target_compile_definitions(bv PRIVATE BZ_EXPORT _WIN32)
target_compile_options(bv PRIVATE -O2 -w)
target_link_options(bv PRIVATE -static-libgcc -Wl,--kill-at -Wl,--enable-stdcall-fixup)
set(BREVILON_BV_DLL ${bz2Root}/bin/bv.dll)

# The tests' copy. bzlib.h includes <windows.h> only to learn what WINAPI is;
# its macros (CreateFile, MessageBox, ...) would rename methods of the
# platform layer in every test that includes it. The tests therefore see a
# copy of bzlib.h that defines WINAPI as the stdcall it stands for, with the
# declarations (and so the convention) untouched.
file(READ ${bz2Source}/bzlib.h bz2Header)
set(windowsInclude "#   include <windows.h>")
string(FIND "${bz2Header}" "${windowsInclude}" at)
if(at LESS 0)
  message(FATAL_ERROR "${bz2Source}/bzlib.h: no '${windowsInclude}' line to replace")
endif()
string(REPLACE "${windowsInclude}"
  "#   ifndef WINAPI\n#   define WINAPI __stdcall\n#   endif" bz2Header "${bz2Header}")
set(bz2TestInclude ${bz2Root}/include)
file(MAKE_DIRECTORY ${bz2TestInclude})
file(WRITE ${bz2Root}/bzlib.h.tmp "${bz2Header}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different
  ${bz2Root}/bzlib.h.tmp ${bz2TestInclude}/bzlib.h)

add_library(brevilon_test_bz2 STATIC ${bz2Sources})
target_compile_definitions(brevilon_test_bz2 PRIVATE _WIN32)
target_compile_options(brevilon_test_bz2 PRIVATE -O2 -w)
target_include_directories(brevilon_test_bz2 PUBLIC ${bz2TestInclude})
