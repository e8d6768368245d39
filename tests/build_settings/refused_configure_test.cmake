# A configure for a host other than a development host that asks to trust the
# development certificate fails, and says why.
#   cmake -DSOURCE_DIR=<repository> -DGENERATOR=<generator> -DWORK_DIR=<scratch folder> -P refused_configure_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}" -G "${GENERATOR}"
          -DTALVO_SERVICE_HOST=talvo.example -DTALVO_TRUSTED_CERTIFICATE=ON
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
file(REMOVE_RECURSE "${WORK_DIR}")
if(status EQUAL 0)
  message(FATAL_ERROR "The configure succeeded:\n${output}")
endif()
string(REGEX REPLACE "[ \n]+" " " flat "${output}")
if(NOT flat MATCHES "only for a development host .*TALVO_SERVICE_HOST is \"talvo.example\"")
  message(FATAL_ERROR "The configure failed without naming the reason:\n${output}")
endif()
