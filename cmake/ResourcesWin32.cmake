# Windows: the program's resources (the compression library as resource 1113
# "DataBin", the string table, the manifest) are compiled from
# resources/brevilon.rc into brevilon.exe alone.
set(rc ${CMAKE_CURRENT_SOURCE_DIR}/resources/brevilon.rc)
target_sources(brevilon PRIVATE ${rc})
# windres looks up the files that the .rc names in its include path.
get_filename_component(bvDir ${BREVILON_BV_DLL} DIRECTORY)
target_include_directories(brevilon PRIVATE
  $<$<COMPILE_LANGUAGE:RC>:${CMAKE_CURRENT_SOURCE_DIR}/resources;${bvDir}>)
set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS
  "${BREVILON_BV_DLL};${CMAKE_CURRENT_SOURCE_DIR}/resources/brevilon.exe.manifest")
add_dependencies(brevilon bv)
