# Installs the build into a scratch root (DESTDIR, prefix /usr, as the Debian
# package does) and checks what a desktop reads there: the files are in place,
# the desktop entry and the metainfo pass their validators, and the names
# that tie them together (desktop id, icon, executable, window class) agree.
#   cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch> -DAPP_ID=<id> -DDESKTOP_FILE_VALIDATE=<tool>
#         -DAPPSTREAMCLI=<tool> -P installed_files_test.cmake
cmake_minimum_required(VERSION 3.25)

set(root "${WORK_DIR}/root")
set(share "${root}/usr/share")
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${root} ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix /usr
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

set(failures "")
set(desktop "${share}/applications/${APP_ID}.desktop")
set(metainfo "${share}/metainfo/${APP_ID}.metainfo.xml")
foreach(path IN ITEMS "${root}/usr/bin/talvo-control" "${share}/talvo-control/native-ui-bootstrap.js"
                      "${share}/talvo-control/performance_lab_web/index.html"
                      "${share}/icons/hicolor/scalable/apps/${APP_ID}.svg"
                      "${share}/icons/hicolor/48x48/apps/${APP_ID}.png" "${share}/icons/hicolor/128x128/apps/${APP_ID}.png"
                      "${root}/usr/lib/talvo-control/web-extensions/libtalvo-page-bridge.so"
                      "${share}/talvo-control/lab_code_repair.py" "${desktop}" "${metainfo}")
  if(NOT EXISTS "${path}")
    string(APPEND failures "  not installed: ${path}\n")
  endif()
endforeach()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "The installation is incomplete:\n${failures}")
endif()

# The page script carries the WebAssembly module that the build embedded in
# its copy, not the placeholder of resources/.
set(script "${share}/talvo-control/native-ui-bootstrap.js")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${script}"
                        "${BUILD_DIR}/share/talvo-control/native-ui-bootstrap.js" RESULT_VARIABLE differs)
file(READ "${script}" installed_script)
string(FIND "${installed_script}" "@TALVO_SHA256_WASM_BASE64@" placeholder)
if(NOT differs EQUAL 0 OR NOT placeholder EQUAL -1)
  string(APPEND failures "  ${script} is not the build's copy with the module embedded\n")
endif()

# validate(<label> <command>...): a failure with the tool's output.
function(validate label)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    set(failures "${failures}  ${label} (${status}):\n${output}\n" PARENT_SCOPE)
  endif()
endfunction()
validate("desktop-file-validate" ${DESKTOP_FILE_VALIDATE} "${desktop}")
validate("appstreamcli validate" ${APPSTREAMCLI} validate --no-net "${metainfo}")
validate("appstreamcli validate-tree" ${APPSTREAMCLI} validate-tree --no-net "${root}")

# expect_key(<key> <expected>): the desktop entry's value for the key.
file(STRINGS "${desktop}" entry)
function(expect_key key expected)
  set(found "")
  foreach(line IN LISTS entry)
    if(line MATCHES "^${key}=(.*)$")
      set(found "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT found STREQUAL expected)
    set(failures "${failures}  ${key}=${found} in the desktop entry, expected ${expected}\n" PARENT_SCOPE)
  endif()
endfunction()
# The window's class is the application id (entry/main.cpp); a launcher that
# compares it with StartupWMClass otherwise shows a second, unnamed icon.
expect_key(StartupWMClass "${APP_ID}")
expect_key(Icon "${APP_ID}")
expect_key(Exec "talvo-control")
expect_key(Name "TALVO Control")

file(READ "${metainfo}" component)
foreach(needed IN ITEMS "<launchable type=\"desktop-id\">${APP_ID}.desktop</launchable>" "<screenshot " "<release ")
  string(FIND "${component}" "${needed}" at)
  if(at EQUAL -1)
    string(APPEND failures "  the metainfo has no ${needed}\n")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "The installed desktop files are not right:\n${failures}")
endif()
