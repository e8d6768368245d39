# scripts/run starts the development service without its end-to-end test
# hooks (--e2e): those endpoints would sit on the host's real loopback when the
# script runs as root. Only the end-to-end harness, in its own network
# namespace, turns them on.
#   cmake -DSOURCE_DIR=<repository> -P run_script_test.cmake
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${SOURCE_DIR}/scripts/run" hooked REGEX "--e2e")
if(hooked)
  message(FATAL_ERROR "scripts/run turns on the service's test hooks:\n${hooked}")
endif()
