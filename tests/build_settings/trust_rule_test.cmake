# The rule for what a build may trust, over a table of settings.
#   cmake -DSOURCE_DIR=<repository> -P trust_rule_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/TalvoTrust.cmake)

# host | TALVO_TRUSTED_CERTIFICATE | accepted
set(cases
    "localhost|ON|yes"
    "127.0.0.1|ON|yes"
    "localhost|TRUE|yes"
    "localhost|OFF|yes"
    "localhost||yes"
    "talvo.example|OFF|yes"
    "talvo.example||yes"
    "talvo.example|ON|no"
    "talvo.example|1|no"
    "localhost.talvo.example|ON|no"
    "talvo.localhost|ON|no"
    "evil-localhost|ON|no"
    "LOCALHOST|ON|no"
    "127.0.0.2|ON|no"
    "::1|ON|no"
    "|ON|no"
    # The setting before it became ON/OFF named a file; that is refused, not
    # read as ON.
    "localhost|/home/dev/.local/share/talvo-devservice/localhost.pem|no"
    "localhost|development|no")

set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 host)
  list(GET fields 1 trust)
  list(GET fields 2 accepted)
  talvo_trust_error("${host}" "${trust}" error)
  if(accepted STREQUAL "yes" AND NOT error STREQUAL "")
    string(APPEND failures "  host \"${host}\", trust \"${trust}\": refused: ${error}\n")
  elseif(accepted STREQUAL "no" AND error STREQUAL "")
    string(APPEND failures "  host \"${host}\", trust \"${trust}\": accepted\n")
  endif()
endforeach()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "The trust rule decided wrongly:\n${failures}")
endif()
