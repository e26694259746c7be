# The compression library travels inside the program as resource 1113
# "DataBin"; start-up writes it out and the engine loads that file.
if(WIN32)
  include(cmake/ResourcesWin32.cmake OPTIONAL)
else()
  # Linux: the library file of Debian's libbz2 package, embedded at build time.
  find_library(BREVILON_BZ2_SHARED NAMES libbz2.so.1.0 libbz2.so.1 REQUIRED)
  get_filename_component(BREVILON_BZ2_FILE "${BREVILON_BZ2_SHARED}" REALPATH)
  set(embedded ${CMAKE_BINARY_DIR}/generated/EmbeddedResources.cpp)
  add_custom_command(OUTPUT ${embedded}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${BREVILON_BZ2_FILE} -DOUTPUT=${embedded}
            -DID=1113 -DTYPE=DataBin -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS ${BREVILON_BZ2_FILE} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/EmbedFile.cmake
    COMMENT "Embedding ${BREVILON_BZ2_FILE} as resource 1113")
  add_library(brevilon_resources STATIC ${embedded})
  target_link_libraries(brevilon_resources PUBLIC brevilon_platform)
  target_link_libraries(brevilon PRIVATE brevilon_resources)
endif()
