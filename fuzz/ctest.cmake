# Registers a short, fixed-budget run of every fuzz target as a CTest test. The targets are
# built in their own clang tree by `scripts/fuzz.sh build` (./test does it before CTest); a
# target that is not built is reported as skipped.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/budgets.txt fuzz_budget_lines REGEX "^fuzz_")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/budgets.txt)
foreach(line IN LISTS fuzz_budget_lines)
  string(REGEX MATCH "^[a-z_0-9]+" fuzz_name "${line}")
  add_test(NAME ${fuzz_name} COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/fuzz.sh smoke ${fuzz_name})
  set_tests_properties(${fuzz_name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240 LABELS fuzz
    ENVIRONMENT "FUZZ_BUILD=${CMAKE_SOURCE_DIR}/build-fuzz")
endforeach()
