# Runs a QtTest program under the Windows runner with every test function but those LEAVE_OUT
# names (tests/windows_left_out.cmake gives the reasons). A name the program no longer has fails
# the run, so the list cannot go stale.
#   cmake -DRUNNER=<wine> -DTEST=<program> -DLEAVE_OUT=<f1,f2> -P windows_run_except.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${RUNNER} ${TEST} -functions OUTPUT_VARIABLE listing ERROR_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST} -functions: ${rc}\n${listing}")
endif()
string(REGEX MATCHALL "[A-Za-z_][A-Za-z_0-9]*\\(\\)" listed "${listing}")
list(TRANSFORM listed REPLACE "\\(\\)$" "")
string(REPLACE "," ";" LEAVE_OUT "${LEAVE_OUT}")
foreach(f IN LISTS LEAVE_OUT)
  if(NOT f IN_LIST listed)
    message(FATAL_ERROR "${TEST} has no test function ${f} to leave out")
  endif()
endforeach()
set(run ${listed})
list(REMOVE_ITEM run ${LEAVE_OUT})
message(STATUS "left out on Windows: ${LEAVE_OUT}")
execute_process(COMMAND ${RUNNER} ${TEST} ${run} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST}: ${rc}")
endif()
