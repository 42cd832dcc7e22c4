# Sanitized builds, each in a build folder of its own (make test-sanitized): KZ_SANITIZE names the sanitizers, as
# -fsanitize takes them ("address,undefined" or "thread"); empty builds without any.
set(KZ_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined or thread); empty for none")

if(KZ_SANITIZE)
  # Frame pointers keep the reports' stacks whole; a sanitizer report must fail the test that caused it, so undefined
  # behaviour aborts instead of printing and carrying on. -O1 and line tables only: the stacks stay exact and the
  # build takes far less time than at -O2 -g.
  set(kz_sanitize_flags -fsanitize=${KZ_SANITIZE} -fno-omit-frame-pointer)
  if(KZ_SANITIZE MATCHES "undefined")
    list(APPEND kz_sanitize_flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(-O1 -g1 ${kz_sanitize_flags})
  # GCC warns of values that may be used uninitialized where the sanitizers' checks change the code it analyses, so
  # far only inside the standard library's regex; its manual calls these false positives. The plain build keeps the
  # warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(${kz_sanitize_flags})
endif()

# The sanitizers' run-time settings and suppressions (cmake/sanitizers/), which ctest in the build folder applies to
# every test it runs. Called after the tests are declared: the settings file runs after their discovered lists.
function(kz_add_sanitizer_test_settings)
  if(NOT KZ_SANITIZE)
    return()
  endif()
  set(KZ_SANITIZER_SUPPRESSIONS "${CMAKE_SOURCE_DIR}/cmake/sanitizers")
  configure_file("${CMAKE_SOURCE_DIR}/cmake/sanitizers/test_settings.cmake.in"
                 "${CMAKE_BINARY_DIR}/sanitizer_test_settings.cmake" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_BINARY_DIR}/sanitizer_test_settings.cmake")
endfunction()

# The client stays two minutes on its sign-in page with no sanitizer report
# (tests/scripts/sanitized_client_stays_on_its_page.sh): the web engine's collector and timers run only after the GUI
# tests have ended. Address-sanitized builds with the GUI tests only.
function(kz_add_sanitized_build_checks)
  if(NOT KZ_SANITIZE MATCHES "address" OR NOT KZ_BUILD_GUI_TESTS)
    return()
  endif()
  add_test(NAME sanitized_client_stays_on_its_page
           COMMAND "${CMAKE_SOURCE_DIR}/scripts/run-gui-test" bash
                   "${CMAKE_SOURCE_DIR}/tests/scripts/sanitized_client_stays_on_its_page.sh"
                   "$<TARGET_FILE:kzcloud-desktop>")
  set_tests_properties(sanitized_client_stays_on_its_page PROPERTIES TIMEOUT 900 LABELS gui RESOURCE_LOCK xvfb)
endfunction()
