# A test binary whose tests cannot run here exits with its ctest test's
# SKIP_RETURN_CODE, so that ctest reports it Skipped, not Passed.
#   cmake -DBUILD_DIR=<build> -DTEST_DIR=<this folder's build folder> -P skipped_say_so_test.cmake

# expect_skipped(<binary> <why> <command prefix>...): runs the binary through
# the prefix, which takes away what its tests need, and compares its exit
# status with the SKIP_RETURN_CODE ctest lists for it.
function(expect_skipped name why)
  execute_process(COMMAND ${ARGN} ${TEST_DIR}/${name} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${BUILD_DIR} --show-only=json-v1 -R "^${name}$"
                  OUTPUT_VARIABLE listing)
  set(code "")
  string(JSON properties ERROR_VARIABLE missing LENGTH "${listing}" tests 0 properties)
  if(NOT missing)
    math(EXPR last "${properties} - 1")
    foreach(i RANGE ${last})
      string(JSON property GET "${listing}" tests 0 properties ${i} name)
      if(property STREQUAL "SKIP_RETURN_CODE")
        string(JSON code GET "${listing}" tests 0 properties ${i} value)
      endif()
    endforeach()
  endif()
  if(code STREQUAL "" OR NOT status STREQUAL code)
    message(SEND_ERROR "${name} ${why}: exit status ${status}, its ctest SKIP_RETURN_CODE \"${code}\"\n${out}")
  endif()
endfunction()

expect_skipped(talvo_gtk_view_tests "without a display" ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY)

# Where no user namespace may be made, the probe lacks what it needs already.
execute_process(COMMAND unshare --user true RESULT_VARIABLE unshare_status OUTPUT_QUIET ERROR_QUIET)
if(unshare_status EQUAL 0)
  expect_skipped(talvo_gtk_sandbox_probe_tests "in a user namespace without a mapping" unshare --user)
else()
  expect_skipped(talvo_gtk_sandbox_probe_tests "where no user namespace may be made")
endif()
