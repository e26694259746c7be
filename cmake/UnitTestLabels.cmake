# Read by CTest after the discovered unit tests (brevilon_tests_TESTS): the
# suite's name tells what a test needs (tests/unit/linux_platform_support.h).
#   Loop...  loop devices: labels root and loop, and the lock that the
#            black-box tests share, so that only one of them at a time
#            attaches loop devices and reads the machine's device list;
#   Root...  root alone: label root.
# A value-parameterised suite is "Instance/Fixture", the name "unit.Suite.Test"
# with "/Value" behind.
foreach(test IN LISTS brevilon_tests_TESTS)
  if(test MATCHES "^unit\\.([^./]*/)?Loop[^.]*\\.")
    set_tests_properties("${test}" PROPERTIES LABELS "unit;root;loop"
      RESOURCE_LOCK brevilon_loop_devices)
  elseif(test MATCHES "^unit\\.([^./]*/)?Root[^.]*\\.")
    set_tests_properties("${test}" PROPERTIES LABELS "unit;root")
  endif()
endforeach()
