# The Win32 platform: the real API behind the platform layer, and the bzip2
# library that the program carries and loads at run time.
enable_language(RC)

# The platform calls user32 (message boxes), comdlg32 (the save dialog) and
# advapi32 (registry, the library file's security descriptor).
target_link_libraries(brevilon_native PUBLIC user32 comdlg32 advapi32)

include(${CMAKE_CURRENT_LIST_DIR}/Bzip2Win32.cmake)
