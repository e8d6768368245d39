# A configure that the settings refuse fails, and says why: a host other than
# a development host that asks to trust the development certificate, and a
# backend this tree does not have.
#   cmake -DSOURCE_DIR=<repository> -DGENERATOR=<generator> -DWORK_DIR=<scratch folder> -P refused_configure_test.cmake
cmake_minimum_required(VERSION 3.25)

# Each row: its settings (";"-separated, as "|" here), then the reason the
# configure must give.
set(rows
    "-DTALVO_SERVICE_HOST=talvo.example|-DTALVO_TRUSTED_CERTIFICATE=ON"
    "only for a development host .*TALVO_SERVICE_HOST is \"talvo.example\""
    "-DTALVO_BACKEND=cocoa"
    "TALVO_BACKEND is \"cocoa\", which is no backend of this tree: the one backend is gtk")
list(LENGTH rows count)
math(EXPR last "${count} - 1")
foreach(index RANGE 0 ${last} 2)
  math(EXPR reason_index "${index} + 1")
  list(GET rows ${index} settings)
  list(GET rows ${reason_index} reason)
  string(REPLACE "|" ";" settings "${settings}")
  file(REMOVE_RECURSE "${WORK_DIR}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}" -G "${GENERATOR}" ${settings}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  file(REMOVE_RECURSE "${WORK_DIR}")
  if(status EQUAL 0)
    message(FATAL_ERROR "The configure with ${settings} succeeded:\n${output}")
  endif()
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  if(NOT flat MATCHES "${reason}")
    message(FATAL_ERROR "The configure with ${settings} failed without naming the reason:\n${output}")
  endif()
endforeach()
