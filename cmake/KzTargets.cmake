# Helpers that turn the folder layout into targets, so adding a source or test file needs no CMake edit.

function(kz_add_layer layer below)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${layer}/*.cpp")
  list(FILTER sources EXCLUDE REGEX ".*/src/app/main\\.cpp$")
  # The GTK host is its own library (kz_add_gtk_host): only the executable and the GUI tests link it.
  list(FILTER sources EXCLUDE REGEX ".*/src/platform/gtk/.*")
  if(sources)
    add_library(kz_${layer} STATIC ${sources})
    target_include_directories(kz_${layer} PUBLIC "${CMAKE_SOURCE_DIR}/src")
    if(below)
      target_link_libraries(kz_${layer} PUBLIC ${below})
    endif()
  else()
    add_library(kz_${layer} INTERFACE)
    target_include_directories(kz_${layer} INTERFACE "${CMAKE_SOURCE_DIR}/src")
    if(below)
      target_link_libraries(kz_${layer} INTERFACE ${below})
    endif()
  endif()
endfunction()

function(kz_add_test_support)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/support/*.cpp")
  add_library(kz_test_support STATIC ${sources})
  target_include_directories(kz_test_support PUBLIC "${CMAKE_SOURCE_DIR}/tests")
  # Tests reach below the platform layer where they build their fixtures: loopback servers with certificates,
  # archives, GLib's context, decoded images.
  target_link_libraries(kz_test_support PUBLIC kz_app GTest::gtest GTest::gmock PkgConfig::GLIB CURL::libcurl
                        OpenSSL::SSL OpenSSL::Crypto LibArchive::LibArchive PkgConfig::WEBP)
  target_compile_definitions(kz_test_support PUBLIC
    KZ_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}/tests"
    KZ_SOURCE_RESOURCES_DIR="${CMAKE_SOURCE_DIR}/resources"
    KZ_TEST_HELPER_DIR="${CMAKE_BINARY_DIR}/tests"
    KZ_CLIENT_EXECUTABLE="$<TARGET_FILE:kzcloud-desktop>")
endfunction()

function(kz_add_layer_tests layer)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${layer}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(test_${layer} ${sources})
  target_link_libraries(test_${layer} PRIVATE kz_test_support GTest::gtest_main)
  add_dependencies(test_${layer} kzcloud-desktop)
  if(KZ_SANITIZE MATCHES "address")
    # LeakSanitizer's own tracer can crash at exit; the script runs the test once more then, and only then.
    set_target_properties(test_${layer} PROPERTIES CROSSCOMPILING_EMULATOR
                          "${CMAKE_SOURCE_DIR}/scripts/rerun-if-leak-checker-crashed")
  endif()
  # Every test runs in a zone east of UTC (China Standard Time, as a POSIX zone text that needs no zone database), so
  # a time written as local where it should be UTC fails instead of passing by chance on a UTC machine. A test that
  # needs another zone sets its own with ScopedTimeZone.
  # The installed client's tests install the build and run the client and its helper many times over: well under a
  # minute on an idle machine, minutes on a very busy one, where their own waits grow with the load. Their bound is
  # only for a hang those waits miss.
  set(filter "")
  if(layer STREQUAL "update")
    gtest_discover_tests(test_${layer} DISCOVERY_TIMEOUT 60 TEST_FILTER "InstalledClientTest.*"
                         PROPERTIES TIMEOUT 600 ENVIRONMENT "TZ=CST-8")
    set(filter TEST_FILTER "-InstalledClientTest.*")
  endif()
  gtest_discover_tests(test_${layer} DISCOVERY_TIMEOUT 60 ${filter} PROPERTIES TIMEOUT 120 ENVIRONMENT "TZ=CST-8")
endfunction()

# The GTK4 host of the UI model. It sits on the platform layer but no layer links it, so the libraries and their
# unit tests never need a display.
function(kz_add_gtk_host)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/platform/gtk/*.cpp")
  list(FILTER sources EXCLUDE REGEX ".*/src/platform/gtk/web_process_extension/.*")
  add_library(kz_gtk STATIC ${sources})
  target_link_libraries(kz_gtk PUBLIC kz_platform PkgConfig::GTK4 PkgConfig::X11 PkgConfig::WEBKIT)
  kz_add_web_process_extension()
  add_dependencies(kz_gtk kz_web_process_extension)
endfunction()

# The module the engine loads into the web views' web processes (src/platform/gtk/web_process_extension/), in a
# folder of its own, since the engine loads every module of that folder. The web processes are the engine's own
# programs, built without the sanitizers, so the module never carries them.
function(kz_add_web_process_extension)
  add_library(kz_web_process_extension MODULE
              "${CMAKE_SOURCE_DIR}/src/platform/gtk/web_process_extension/web_process_extension.cpp")
  set_target_properties(kz_web_process_extension PROPERTIES
    OUTPUT_NAME kz-web-process-extension
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/web-process-extensions"
    CXX_VISIBILITY_PRESET hidden
    COMPILE_OPTIONS "-Wall;-Wextra;-Wpedantic"
    LINK_OPTIONS "")
  target_include_directories(kz_web_process_extension PRIVATE "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(kz_web_process_extension PRIVATE PkgConfig::WEBKIT_WEB_PROCESS_EXTENSION)
endfunction()

# GUI tests run against a real GTK under a virtual X server of their own, labelled so they can be run or left out
# together (ctest -L gui / -LE gui). Each test case starts its own server and window manager (scripts/run-gui-test),
# so they run side by side.
function(kz_add_gui_tests)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/gtk/*.cpp")
  if(NOT sources)
    return()
  endif()
  find_program(XVFB Xvfb REQUIRED)  # used by scripts/run-gui-test, with xauth
  find_program(XAUTH xauth REQUIRED)
  add_executable(test_gtk ${sources})
  target_link_libraries(test_gtk PRIVATE kz_gtk kz_test_support PkgConfig::XTST GTest::gtest_main)
  kz_check_leaks_past_the_libraries(test_gtk)
  add_dependencies(test_gtk kzcloud-desktop)  # one test runs the client itself
  target_compile_definitions(test_gtk PRIVATE KZ_GUI_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/gui-test-output")
  # Discovery and every test case run on a display of their own, with the environment that the GTK host and its web
  # view need in CI; scripts/run-gui-test says which and why.
  set_target_properties(test_gtk PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/scripts/run-gui-test")
  # A test's waits grow with a sanitized build and a busy machine (tests/gtk/gui_test.cpp), and fail a test at a hang;
  # its whole bound, far above what a run takes on a very busy machine, is only for a hang outside those waits.
  set(leak_check_properties "")
  if(KZ_SANITIZE MATCHES "address")
    set(leak_check_properties ${KZ_WHOLE_STACK_TEST_PROPERTIES})
  endif()
  gtest_discover_tests(test_gtk DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 LABELS gui
                       ${leak_check_properties})
endfunction()

function(kz_add_benchmarks)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/benchmarks/*.cpp")
  foreach(source IN LISTS sources)
    get_filename_component(name "${source}" NAME_WE)
    add_executable(${name} "${source}")
    target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
    target_link_libraries(${name} PRIVATE kz_test_support benchmark::benchmark benchmark::benchmark_main)
  endforeach()
  # Programs that the comparison scripts in benchmarks/ drive from outside, beside nginx, curl and the like.
  file(GLOB tools CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/benchmarks/tools/*.cpp")
  foreach(source IN LISTS tools)
    get_filename_component(name "${source}" NAME_WE)
    add_executable(${name} "${source}")
    target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
    target_link_libraries(${name} PRIVATE kz_test_support)
  endforeach()
endfunction()
