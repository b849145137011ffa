# The short fuzz run of the test command: the sanitizer tree is built into
# fuzz/ of this build tree, then each gateway is fuzzed for 25 seconds.
# Included from tests/CMakeLists.txt of the module's own build.
find_program(TORVANE_CLANGXX NAMES clang++)
if(TORVANE_CLANGXX)
  set(fuzz_script "${CMAKE_CURRENT_LIST_DIR}/fuzz.sh")
  set(fuzz_tree "${PROJECT_BINARY_DIR}/fuzz")
  add_test(NAME fuzz_build COMMAND "${fuzz_script}" build "${fuzz_tree}")
  set_tests_properties(fuzz_build PROPERTIES FIXTURES_SETUP fuzz_tree TIMEOUT 900)
  foreach(gateway pool conv convt)
    add_test(NAME fuzz_${gateway} COMMAND "${fuzz_script}" run "${fuzz_tree}" ${gateway} 25)
    set_tests_properties(fuzz_${gateway} PROPERTIES FIXTURES_REQUIRED fuzz_tree TIMEOUT 300)
  endforeach()
else()
  message(STATUS "clang++ not found: the fuzz targets are not built (scripts/setup.sh installs clang)")
endif()
