# Fuzz targets (tests/fuzz/*_fuzzer.cpp), each one file defining LLVMFuzzerTestOneInput over one reader of outside
# input. Built two ways: as libFuzzer programs in a clang build of their own (make fuzz), and in every test build as
# ordinary programs that replay the target's seed corpus (tests/fuzz/corpus/<target>/) as a test.
option(KZ_BUILD_FUZZERS "Build the libFuzzer programs (clang, with KZ_SANITIZE=fuzzer-no-link,address,undefined)" OFF)

function(kz_fuzz_target_sources out_names)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzzer.cpp")
  set(${out_names} ${sources} PARENT_SCOPE)
endfunction()

# The targets reach the readers through the libraries; the bridge's sits above every one they read with.
function(kz_link_fuzz_target target)
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(${target} PRIVATE kz_bridge)
endfunction()

function(kz_add_fuzz_corpus_tests)
  kz_fuzz_target_sources(sources)
  foreach(source IN LISTS sources)
    get_filename_component(name "${source}" NAME_WE)
    add_executable(${name}_replay "${source}" "${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp")
    kz_link_fuzz_target(${name}_replay)
    add_test(NAME fuzz_corpus_${name} COMMAND ${name}_replay "${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name}")
  endforeach()
endfunction()

# The libraries are built with -fsanitize=fuzzer-no-link (through KZ_SANITIZE) so that libFuzzer sees their
# branches; only the fuzz programs link libFuzzer's main. "fuzzers" builds them all, in fuzzers/ of the build folder,
# where scripts/run-fuzzers finds them.
function(kz_add_fuzzers)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT KZ_SANITIZE MATCHES "fuzzer-no-link")
    message(FATAL_ERROR "KZ_BUILD_FUZZERS needs clang and KZ_SANITIZE=fuzzer-no-link,address,undefined")
  endif()
  add_custom_target(fuzzers)
  kz_fuzz_target_sources(sources)
  foreach(source IN LISTS sources)
    get_filename_component(name "${source}" NAME_WE)
    add_executable(${name} "${source}")
    kz_link_fuzz_target(${name})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzzers")
    add_dependencies(fuzzers ${name})
  endforeach()
endfunction()
