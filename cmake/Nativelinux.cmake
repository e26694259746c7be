# What the Linux platform links: dlopen for the compression library, and the
# embedded resources where the build makes them.
target_link_libraries(brevilon_native PUBLIC ${CMAKE_DL_LIBS}
  $<TARGET_NAME_IF_EXISTS:brevilon_resources>)
# Volume labels, serials and file-system names come from libblkid.
target_link_libraries(brevilon_native PUBLIC blkid)
