# What the Linux platform links: dlopen for library files, the embedded
# resources where the build makes them, and the system's libbz2, which the
# command line and the terminal's jobs use as it is (nothing is written out).
find_library(BREVILON_BZ2_LINKED NAMES bz2 REQUIRED)
target_link_libraries(brevilon_native PUBLIC ${CMAKE_DL_LIBS}
  $<TARGET_NAME_IF_EXISTS:brevilon_resources> ${BREVILON_BZ2_LINKED})
# Volume labels, serials and file-system names come from libblkid.
target_link_libraries(brevilon_native PUBLIC blkid)
