# Checks the built Windows files as they must ship. Run as:
#   cmake -DOBJDUMP=... -DWINDRES=... -DPROGRAM=brevilon.exe -DTESTS=brevilon_tests.exe
#         -DLIBRARY=bv.dll -P CheckWin32Binaries.cmake
# - both programs reserve 16 MiB of stack for every thread (the PE default
#   that CreateThread uses when its size is a commit);
# - no file needs a runtime DLL of the compiler (libgcc, libstdc++, winpthread);
# - bv.dll exports the two bzip2 entry points under their plain names;
# - brevilon.exe carries resource 1113 "DataBin", strings 103, 106 and 109 and
#   a manifest asking for no elevation.
set(failures "")

function(objdump file out)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "${OBJDUMP} -p ${file} failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

foreach(file ${PROGRAM} ${TESTS} ${LIBRARY})
  objdump(${file} headers)
  string(REGEX MATCHALL "DLL Name: [^\n]*" imports "${headers}")
  foreach(import ${imports})
    string(TOLOWER "${import}" import)
    if(import MATCHES "libgcc|libstdc|winpthread|libbz2")
      list(APPEND failures "${file} needs ${import}")
    endif()
  endforeach()
  if(NOT file STREQUAL LIBRARY)
    string(REGEX MATCH "SizeOfStackReserve[ \t]+([0-9a-fA-F]+)" found "${headers}")
    if(NOT CMAKE_MATCH_1 STREQUAL "01000000")
      list(APPEND failures "${file}: stack reserve is '${CMAKE_MATCH_1}', not 01000000 (16 MiB)")
    endif()
  endif()
endforeach()

objdump(${LIBRARY} headers)
foreach(name BZ2_bzBuffToBuffCompress BZ2_bzBuffToBuffDecompress)
  if(NOT headers MATCHES "\\] ${name}\n")
    list(APPEND failures "${LIBRARY} does not export ${name} by that name")
  endif()
endforeach()

execute_process(COMMAND ${WINDRES} -i ${PROGRAM} -O rc OUTPUT_VARIABLE resources RESULT_VARIABLE rc)
if(rc)
  list(APPEND failures "${WINDRES} cannot read the resources of ${PROGRAM}")
endif()
foreach(pattern
    "\n1113 \"DATABIN\"\nBEGIN\n  0x905a4dL"
    "\n  103, \"Brevilon\"\n"
    "\n  106, \"Hallo Welt!\"\n"
    "\n  109, \"BREVILON\"\n"
    "\n1 24 "
    "requestedExecutionLevel level=\"\"asInvoker\"\" uiAccess=\"\"false\"\"")
  string(FIND "${resources}" "${pattern}" at)
  if(at LESS 0)
    list(APPEND failures "${PROGRAM} lacks the resource text '${pattern}'")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Windows files:\n  ${text}")
endif()
message(STATUS "Windows files: stack reserve, runtime, exports and resources as required")
