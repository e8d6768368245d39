# Writes a copy of a page script with a WebAssembly module's bytes, as
# base64, in place of the one placeholder that the script holds.
#   cmake -DSCRIPT=<script.js> -DWASM=<module.wasm> -DPLACEHOLDER=<text> -DOUTPUT=<copy.js>
#         -P TalvoEmbedWasm.cmake
cmake_minimum_required(VERSION 3.25)

find_program(BASE64 base64 REQUIRED)
execute_process(COMMAND ${BASE64} -w 0 "${WASM}" RESULT_VARIABLE status OUTPUT_VARIABLE encoded
                ERROR_VARIABLE error)
if(NOT status EQUAL 0 OR encoded STREQUAL "")
  message(FATAL_ERROR "base64 of ${WASM} failed: ${error}")
endif()

file(READ "${SCRIPT}" text)
string(REPLACE "${PLACEHOLDER}" "" without "${text}")
string(LENGTH "${text}" before)
string(LENGTH "${without}" after)
string(LENGTH "${PLACEHOLDER}" length)
math(EXPR count "(${before} - ${after}) / ${length}")
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${SCRIPT} holds ${PLACEHOLDER} ${count} times, not once")
endif()
string(REPLACE "${PLACEHOLDER}" "${encoded}" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
