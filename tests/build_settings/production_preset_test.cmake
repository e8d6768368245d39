# The production preset makes a build that trusts no development certificate,
# for the host named in $TALVO_SERVICE_HOST, and refuses to configure without one.
#   cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -P production_preset_test.cmake
cmake_minimum_required(VERSION 3.25)

# configure_production(<host or empty> <status var> <output var>)
function(configure_production host status_var output_var)
  if(host STREQUAL "")
    set(environment --unset=TALVO_SERVICE_HOST)
  else()
    set(environment TALVO_SERVICE_HOST=${host})
  endif()
  file(REMOVE_RECURSE "${WORK_DIR}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${environment} ${CMAKE_COMMAND} --preset production -B "${WORK_DIR}"
    WORKING_DIRECTORY "${SOURCE_DIR}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  set(${status_var} "${status}" PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

configure_production("" status output)
if(status EQUAL 0)
  file(REMOVE_RECURSE "${WORK_DIR}")
  message(FATAL_ERROR "The production preset configured without TALVO_SERVICE_HOST:\n${output}")
endif()
if(NOT output MATCHES "TALVO_SERVICE_HOST is empty")
  file(REMOVE_RECURSE "${WORK_DIR}")
  message(FATAL_ERROR "The production preset failed without naming the missing host:\n${output}")
endif()

configure_production(talvo.example status output)
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE "${WORK_DIR}")
  message(FATAL_ERROR "The production preset did not configure for talvo.example:\n${output}")
endif()
file(READ "${WORK_DIR}/generated/build_settings.h" settings)
file(READ "${WORK_DIR}/platform/gtk/generated/platform/gtk/trusted_certificate.h" certificate)
file(STRINGS "${WORK_DIR}/CMakeCache.txt" trust REGEX "^TALVO_TRUSTED_CERTIFICATE:")
file(REMOVE_RECURSE "${WORK_DIR}")
set(failures "")
if(NOT settings MATCHES "kServiceHost = \"talvo.example\";")
  string(APPEND failures "  the service host is not talvo.example:\n${settings}\n")
endif()
if(NOT certificate MATCHES "kTrustedCertificatePem = R\"talvo_pem\\(\\)talvo_pem\";")
  string(APPEND failures "  a certificate is compiled in:\n${certificate}\n")
endif()
if(NOT trust STREQUAL "TALVO_TRUSTED_CERTIFICATE:BOOL=OFF")
  string(APPEND failures "  ${trust}\n")
endif()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "The production preset made a build that is not one:\n${failures}")
endif()
