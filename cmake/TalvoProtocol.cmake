# C++ headers made from the page-protocol descriptions in resources/protocol/
# (see the README there): resources/protocol/<name>.json becomes
# <build>/generated/protocol/<name with _>.h, namespace talvo::protocol::<name
# with _>. Made at configure time, and again whenever a description changes;
# a header is rewritten only when its text changes, so an unchanged
# description rebuilds nothing.

# A C++ string literal of text (UTF-8 kept as it stands).
function(_talvo_cpp_literal text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

function(talvo_protocol_headers)
  file(GLOB descriptions CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/protocol/*.json)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${descriptions})
  foreach(description IN LISTS descriptions)
    get_filename_component(stem ${description} NAME_WE)
    string(REPLACE "-" "_" space ${stem})
    file(READ ${description} json)
    string(JSON about GET "${json}" about)
    string(JSON count LENGTH "${json}" constants)
    set(body "")
    set(known "")
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON name GET "${json}" constants ${i} name)
      string(JSON type TYPE "${json}" constants ${i} value)
      string(JSON note ERROR_VARIABLE no_note GET "${json}" constants ${i} about)
      if(no_note)
        set(note "")
      else()
        set(note "// ${note}\n")
      endif()
      if(type STREQUAL "NUMBER")
        string(JSON value GET "${json}" constants ${i} value)
        if(NOT value MATCHES "^[0-9]+$")
          message(FATAL_ERROR "${description}: ${name} is not a whole number")
        endif()
        string(APPEND body "${note}inline constexpr std::size_t ${name} = ${value}u;\n")
      elseif(type STREQUAL "STRING")
        string(JSON value GET "${json}" constants ${i} value)
        foreach(earlier IN LISTS known)
          string(REPLACE "\${${earlier}}" "${value_${earlier}}" value "${value}")
        endforeach()
        if(value MATCHES "\\\${k")
          message(FATAL_ERROR "${description}: ${name} names a string that is not written before it")
        endif()
        set(value_${name} "${value}")
        list(APPEND known ${name})
        string(JSON form ERROR_VARIABLE no_form GET "${json}" constants ${i} cpp)
        _talvo_cpp_literal("${value}" literal)
        if(NOT no_form AND form STREQUAL "string_view")
          string(APPEND body "${note}inline constexpr std::string_view ${name} = ${literal};\n")
        else()
          string(APPEND body "${note}inline constexpr const char* ${name} = ${literal};\n")
        endif()
      elseif(type STREQUAL "ARRAY")
        string(JSON length LENGTH "${json}" constants ${i} value)
        set(items "")
        math(EXPR end "${length} - 1")
        foreach(j RANGE ${end})
          string(JSON item GET "${json}" constants ${i} value ${j})
          foreach(earlier IN LISTS known)
            string(REPLACE "\${${earlier}}" "${value_${earlier}}" item "${item}")
          endforeach()
          _talvo_cpp_literal("${item}" literal)
          list(APPEND items "${literal}")
        endforeach()
        list(JOIN items ", " items)
        string(APPEND body "${note}inline constexpr std::array<const char*, ${length}> ${name} = {${items}};\n")
      else()
        message(FATAL_ERROR "${description}: ${name} is a ${type}; numbers, strings and lists of strings only")
      endif()
    endforeach()
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/protocol/${space}.h @ONLY CONTENT
"// Made from resources/protocol/${stem}.json by cmake/TalvoProtocol.cmake; edit that file.
// ${about}
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace talvo::protocol::${space} {

${body}
}  // namespace talvo::protocol::${space}
")
  endforeach()
  add_library(talvo_protocol INTERFACE)
  target_include_directories(talvo_protocol INTERFACE ${CMAKE_BINARY_DIR}/generated)
endfunction()
