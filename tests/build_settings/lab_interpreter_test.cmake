# The code runner's interpreter compiled in is the one the python3 on PATH
# resolves to (its sys.executable), not that python3 itself, which may be a
# version manager's shim; a python3 that cannot name its interpreter fails the
# configure.
#   cmake -DSOURCE_DIR=<repository> -DGENERATOR=<generator> -DWORK_DIR=<scratch folder>
#         -DPYTHON=<a python3> -P lab_interpreter_test.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${PYTHON}" -I -c "import sys; print(sys.executable)"
  OUTPUT_VARIABLE real
  OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)

# configure_with(<python3 script body> <status var> <output var> <settings var>):
# configures with a python3 of that body first on PATH.
function(configure_with body status_var output_var settings_var)
  file(REMOVE_RECURSE "${WORK_DIR}")
  file(MAKE_DIRECTORY "${WORK_DIR}/bin")
  file(WRITE "${WORK_DIR}/python3" "#!/bin/sh\n${body}\n")
  file(COPY "${WORK_DIR}/python3" DESTINATION "${WORK_DIR}/bin"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "PATH=${WORK_DIR}/bin:$ENV{PATH}"
            ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
            -DTALVO_BUILD_TESTS=OFF -DTALVO_BUILD_BENCH=OFF
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  set(settings "")
  if(EXISTS "${WORK_DIR}/build/generated/build_settings.h")
    file(READ "${WORK_DIR}/build/generated/build_settings.h" settings)
  endif()
  file(REMOVE_RECURSE "${WORK_DIR}")
  set(${status_var} "${status}" PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
  set(${settings_var} "${settings}" PARENT_SCOPE)
endfunction()

# A shim: it runs the interpreter it picks, here the real one.
configure_with("exec \"${real}\" \"$@\"" status output settings)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The configure with a shim first on PATH failed:\n${output}")
endif()
string(FIND "${settings}" "kLabCodePython = \"${real}\";" at)
if(at EQUAL -1)
  message(FATAL_ERROR "The interpreter compiled in is not ${real}:\n${settings}")
endif()

configure_with("exit 1" status output settings)
if(status EQUAL 0)
  message(FATAL_ERROR "The configure succeeded with a python3 that names no interpreter:\n${settings}")
endif()
string(REGEX REPLACE "[ \n]+" " " flat "${output}")
if(NOT flat MATCHES "does not name its interpreter")
  message(FATAL_ERROR "The configure failed without naming the reason:\n${output}")
endif()
