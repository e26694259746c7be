# Checks the built Windows files as they must ship. Run as:
#   cmake -DOBJDUMP=... -DWINDRES=... -DPROGRAM=brevilon.exe -DCONSOLE_PROGRAM=brevilon.com
#         -DTESTS=brevilon_tests.exe
#         -DLIBRARY=bv.dll -P CheckWin32Binaries.cmake
# - both programs reserve 16 MiB of stack for every thread (the PE default
#   that CreateThread uses when its size is a commit);
# - no file needs a runtime DLL of the compiler (libgcc, libstdc++, winpthread);
# - bv.dll exports the two bzip2 entry points under their plain names;
# - brevilon.exe and brevilon.com carry resource 1113 "DataBin", strings 103,
#   106 and 109, the bitmaps, icons, menu, accelerators and the three dialogs,
#   and a manifest asking for no elevation.
set(failures "")

function(objdump file out)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "${OBJDUMP} -p ${file} failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

foreach(file ${PROGRAM} ${CONSOLE_PROGRAM} ${TESTS} ${LIBRARY})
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
foreach(name BZ2_bzBuffToBuffCompress BZ2_bzBuffToBuffDecompress BZ2_bzDecompressInit
    BZ2_bzDecompress BZ2_bzDecompressEnd)
  if(NOT headers MATCHES "\\] ${name}\n")
    list(APPEND failures "${LIBRARY} does not export ${name} by that name")
  endif()
endforeach()

foreach(program ${PROGRAM} ${CONSOLE_PROGRAM})
  execute_process(COMMAND ${WINDRES} -i ${program} -O rc OUTPUT_VARIABLE resources RESULT_VARIABLE rc)
  if(rc)
    list(APPEND failures "${WINDRES} cannot read the resources of ${program}")
  endif()
  foreach(pattern
      "\n1113 \"DATABIN\"\nBEGIN\n  0x905a4dL"
      "\n  103, \"Brevilon\"\n"
      "\n  106, \"Hallo Welt!\"\n"
      "\n  109, \"BREVILON\"\n"
      "\n1 24 "
      "\n131 2 /* RT_BITMAP */"
      "\n133 2 /* RT_BITMAP */"
      "\n107 14 /* RT_GROUP_ICON */"
      "\n108 14 /* RT_GROUP_ICON */"
      "\n109 MENU\n"
      "MENUITEM \"&Beenden\", 105\n"
      "MENUITEM \"&Info...\", 104\n"
      "\n109 ACCELERATORS\nBEGIN\n  \"?\", 104, ALT\n  \"/\", 104, ALT\nEND"
      "\n188 DIALOGEX 0, 0, 251, 131\n"
      "\n195 DIALOGEX 9, 69, 228, 108\n"
      "\n1000 DIALOGEX 10, 10, 189, 54\n"
      "requestedExecutionLevel level=\"\"asInvoker\"\" uiAccess=\"\"false\"\"")
    string(FIND "${resources}" "${pattern}" at)
    if(at LESS 0)
      list(APPEND failures "${program} lacks the resource text '${pattern}'")
    endif()
  endforeach()

endforeach()

# The desktop build has no console of its own; the console build has one.
objdump(${PROGRAM} headers)
if(NOT headers MATCHES "Subsystem[ \t]+00000002")
  list(APPEND failures "${PROGRAM} is not a desktop (GUI) program")
endif()
objdump(${CONSOLE_PROGRAM} headers)
if(NOT headers MATCHES "Subsystem[ \t]+00000003")
  list(APPEND failures "${CONSOLE_PROGRAM} is not a console program")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Windows files:\n  ${text}")
endif()
message(STATUS "Windows files: stack reserve, runtime, exports and resources as required")
