# Helpers that turn the folder layout into targets, so adding a source or test file needs no CMake edit.

function(kz_add_layer layer below)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${layer}/*.cpp")
  list(FILTER sources EXCLUDE REGEX ".*/src/app/main\\.cpp$")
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
  target_link_libraries(kz_test_support PUBLIC kz_app GTest::gtest GTest::gmock)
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
  # Every test runs in a zone east of UTC (China Standard Time, as a POSIX zone text that needs no zone database), so
  # a time written as local where it should be UTC fails instead of passing by chance on a UTC machine. A test that
  # needs another zone sets its own with ScopedTimeZone.
  gtest_discover_tests(test_${layer} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 ENVIRONMENT "TZ=CST-8")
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
