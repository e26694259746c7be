# Windows: the program's resources (the compression library as resource 1113
# "DataBin", strings, icons, bitmaps, menu, accelerators, the dialogs and the
# manifest) are compiled from resources/brevilon.rc into both builds of the
# program. The icons and bitmaps are drawn at build time by
# resources/art/make_art.py.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(artDir ${CMAKE_BINARY_DIR}/art)
set(artFiles ${artDir}/logo.bmp ${artDir}/warning.bmp ${artDir}/brevilon.ico
             ${artDir}/brevilon_small.ico)
add_custom_command(OUTPUT ${artFiles}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/resources/art/make_art.py ${artDir}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/resources/art/make_art.py
  COMMENT "Drawing the icons and bitmaps")
add_custom_target(brevilon_art DEPENDS ${artFiles})

set(rc ${CMAKE_CURRENT_SOURCE_DIR}/resources/brevilon.rc)
get_filename_component(bvDir ${BREVILON_BV_DLL} DIRECTORY)
set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS
  "${BREVILON_BV_DLL};${CMAKE_CURRENT_SOURCE_DIR}/resources/brevilon.exe.manifest;${artFiles}")
foreach(program brevilon brevilon_console)
  target_sources(${program} PRIVATE ${rc})
  # windres looks up the files that the .rc names in its include path.
  target_include_directories(${program} PRIVATE
    $<$<COMPILE_LANGUAGE:RC>:${CMAKE_CURRENT_SOURCE_DIR}/resources;${bvDir};${artDir}>)
  add_dependencies(${program} bv brevilon_art)
endforeach()
