# The sanitizer builds and the registration of tests with their labels.

# TALVO_SANITIZE instruments every target of the build: "address" for
# AddressSanitizer with UndefinedBehaviorSanitizer (undefined behaviour stops
# the program, so the test fails), "thread" for ThreadSanitizer. The two
# cannot share a build; scripts/test builds each in its own folder.
set(TALVO_SANITIZE "" CACHE STRING
    "Sanitizers: empty for none, address (AddressSanitizer and UndefinedBehaviorSanitizer) or thread (ThreadSanitizer)")
set_property(CACHE TALVO_SANITIZE PROPERTY STRINGS "" address thread)

# The sanitizer options every test runs with.
if(TALVO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  set(TALVO_SANITIZER_ENVIRONMENT
      "ASAN_OPTIONS=detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
      "UBSAN_OPTIONS=print_stacktrace=1")
elseif(TALVO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # GLib, GIO and libsecret are not instrumented and synchronise their own
  # threads (the D-Bus worker) with futexes that ThreadSanitizer cannot see,
  # so the memory calls they make (free, memcpy) would be reported as races
  # between their threads. Those calls are left out; every access made by
  # our own code is still checked.
  set(TALVO_SANITIZER_ENVIRONMENT "TSAN_OPTIONS=second_deadlock_stack=1:ignore_noninstrumented_modules=1")
elseif(TALVO_SANITIZE STREQUAL "")
  set(TALVO_SANITIZER_ENVIRONMENT "")
else()
  message(FATAL_ERROR "TALVO_SANITIZE is empty, address or thread, not \"${TALVO_SANITIZE}\".")
endif()

# talvo_test(<executable target> LABELS <label>... [NAME <test>] [COMMAND <command>...] [TIMEOUT <seconds>])
# Registers the test that runs the executable (directly, or through COMMAND)
# with its labels and the sanitizer options, and adds the executable to the
# target tests-<label> of each label, so that the tests of some labels can be
# built without the rest of the project:
#   cmake --build build/test-asan --target tests-unit tests-core
#   ctest --test-dir build/test-asan -L '^(unit|core)$'
# The test's name defaults to the target's.
function(talvo_test target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;TIMEOUT" "LABELS;COMMAND")
  if(NOT arg_LABELS)
    message(FATAL_ERROR "talvo_test(${target}): every test has a label")
  endif()
  if(NOT arg_NAME)
    set(arg_NAME ${target})
  endif()
  if(NOT arg_COMMAND)
    set(arg_COMMAND ${target})
  endif()
  add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND})
  set_tests_properties(${arg_NAME} PROPERTIES LABELS "${arg_LABELS}")
  if(TALVO_SANITIZER_ENVIRONMENT)
    set_tests_properties(${arg_NAME} PROPERTIES ENVIRONMENT "${TALVO_SANITIZER_ENVIRONMENT}")
  endif()
  if(arg_TIMEOUT)
    set_tests_properties(${arg_NAME} PROPERTIES TIMEOUT ${arg_TIMEOUT})
  endif()
  foreach(label IN LISTS arg_LABELS)
    if(NOT TARGET tests-${label})
      add_custom_target(tests-${label})
    endif()
    add_dependencies(tests-${label} ${target})
  endforeach()
endfunction()
