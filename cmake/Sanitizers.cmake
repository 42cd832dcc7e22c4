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

# The processes that load the GUI libraries (the GUI tests, the client they start, the leak-check fixtures) record
# each allocation's whole stack: the system libraries have no frame pointers, so the fast unwinder stops at their first
# frame, and only a whole stack lets a suppression name the layer that fills a cache for the toolkit, and the web
# engine's own leaks be told from ours by the order of their frames, while a block of ours made through the same
# library still shows its own frames (cmake/sanitizers/lsan.supp). Under the slow unwinder GTK's GL renderer on
# Mesa's software rasterizer deadlocks: registering a compiled shader's unwind tables holds the unwinder's lock and
# allocates, and recording that allocation's stack takes the same lock. So these processes draw with GTK's cairo
# renderer, as the client itself does where GL is software only.
set(KZ_WHOLE_STACK_TEST_PROPERTIES ENVIRONMENT "GSK_RENDERER=cairo"
    ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::fast_unwind_on_malloc=0:malloc_context_size=100")

# An address-sanitized program that loads the web engine or opens GTK's dialogs checks for leaks at exit itself, leaving
# out the libraries' own: the engine's, those GTK makes in events it handles itself with only our main loop below, and
# what GIO's worker threads make and hand to GTK (cmake/sanitizers/library_leak_filter.cpp). No suppression can: a
# leak of ours inside one of the engine's or GTK's callbacks holds their frames as well, an object the engine made for
# us holds only the engine's frames above ours, and the worker's stack holds no frame a line could name.
function(kz_check_leaks_past_the_libraries target)
  if(KZ_SANITIZE MATCHES "address")
    target_sources(${target} PRIVATE "${CMAKE_SOURCE_DIR}/cmake/sanitizers/library_leak_filter.cpp")
    file(RELATIVE_PATH from_build "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}")
    string(REGEX REPLACE "/$" "" from_build "${from_build}")
    set(handovers "${CMAKE_BINARY_DIR}/generated/engine_handovers.inc")
    kz_write_engine_handovers("${handovers}")
    set(definitions "KZ_LEAK_FILTER_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\""
                    "KZ_LEAK_FILTER_SOURCE_DIR_FROM_BUILD=\"${from_build}\""
                    "KZ_LEAK_FILTER_ENGINE_HANDOVERS=\"${handovers}\"")
    set_source_files_properties("${CMAKE_SOURCE_DIR}/cmake/sanitizers/library_leak_filter.cpp" PROPERTIES
                                COMPILE_DEFINITIONS "${definitions}")
  endif()
endfunction()

# The web engine's functions that hand their caller what they made, as C string literals, one a line: those whose
# return value or an out parameter the engine's interface description marks as the caller's (ownership "full", or
# "container" for a list whose cells are the caller's), and those that may fail with an error the caller frees. What
# such a function made is ours once it returns, though only the engine's frames made it. Read from the engine's own
# introspection file, so that every such function counts, not only those the client calls today.
function(kz_write_engine_handovers output)
  get_property(written GLOBAL PROPERTY KZ_ENGINE_HANDOVERS_WRITTEN)
  if(written)
    return()
  endif()
  set_property(GLOBAL PROPERTY KZ_ENGINE_HANDOVERS_WRITTEN TRUE)
  find_file(KZ_WEBKIT_GIR WebKit-6.0.gir PATH_SUFFIXES gir-1.0 PATHS /usr/share /usr/local/share)
  if(NOT KZ_WEBKIT_GIR)
    message(FATAL_ERROR "WebKit-6.0.gir (libwebkitgtk-6.0-dev) names what the engine hands over; it was not found")
  endif()
  # The file writes each attribute of an element on a line of its own. A function's identifier opens it and its end
  # tag closes it; a virtual method, callback or signal has a return value and parameters of its own and no
  # identifier, so it ends the function before it.
  file(STRINGS "${KZ_WEBKIT_GIR}" lines
       REGEX "c:identifier=\"|throws=\"1\"|<return-value|<parameter |direction=\"|transfer-ownership=\"|</(method|function|constructor)>|<virtual-method|<callback|<glib:signal")
  set(current "")
  set(literals "")
  foreach(line IN LISTS lines)
    if(line MATCHES "c:identifier=\"([a-z0-9_]+)\"")
      set(current "${CMAKE_MATCH_1}")
      set(handed FALSE)
      set(out FALSE)
      continue()
    elseif(line MATCHES "<virtual-method|<callback|<glib:signal")
      set(current "")
    endif()
    if(NOT current)
      continue()
    endif()
    if(line MATCHES "</(method|function|constructor)>")
      if(handed)
        string(APPEND literals "\"${current}\",\n")
      endif()
      set(current "")
    elseif(line MATCHES "throws=\"1\"")
      set(handed TRUE)
    elseif(line MATCHES "<parameter ")
      set(out FALSE)
    elseif(line MATCHES "direction=\"(out|inout)\"")
      set(out TRUE)
    endif()
    if(line MATCHES "transfer-ownership=\"(full|container)\"" AND (out OR line MATCHES "<return-value"))
      set(handed TRUE)
    endif()
  endforeach()
  if(NOT literals MATCHES "webkit_user_script_new" OR NOT literals MATCHES "webkit_web_view_save_to_file_finish")
    message(FATAL_ERROR "${KZ_WEBKIT_GIR} was not read as expected: no function hands over a user script or an error")
  endif()
  file(CONFIGURE OUTPUT "${output}" CONTENT "${literals}")
endfunction()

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

# Address-sanitized builds only: the leak-check fixtures, and, with the GUI tests, the client on its sign-in page.
function(kz_add_sanitized_build_checks)
  if(NOT KZ_SANITIZE MATCHES "address")
    return()
  endif()
  kz_add_leak_check_fixtures()
  if(NOT KZ_BUILD_GUI_TESTS)
    return()
  endif()
  # The client stays two minutes on its sign-in page with no sanitizer report
  # (tests/scripts/sanitized_client_stays_on_its_page.sh): the web engine's collector and timers run only after the
  # GUI tests have ended.
  add_test(NAME sanitized_client_stays_on_its_page
           COMMAND "${CMAKE_SOURCE_DIR}/scripts/run-gui-test" bash
                   "${CMAKE_SOURCE_DIR}/tests/scripts/sanitized_client_stays_on_its_page.sh"
                   "$<TARGET_FILE:kzcloud-desktop>")
  set_tests_properties(sanitized_client_stays_on_its_page PROPERTIES TIMEOUT 900 LABELS gui)
endfunction()

# The leak suppressions' fixtures (tests/leak_check_fixture/): each program works a system library the way the GUI
# does and releases everything, which the leak-checked run must pass, and, told a fault, leaves one thing of ours
# unreleased, which the same run must report with the frame of our function that made it. So a suppression line that
# hides our own leaks, or one too narrow for the library's caches, fails here.
function(kz_add_leak_check_fixtures)
  pkg_check_modules(LEAK_CHECK_FIXTURE_LIBRARIES REQUIRED IMPORTED_TARGET javascriptcoregtk-6.0 pangocairo fontconfig)
  #   program           | fault it is told        | our function the report must name
  foreach(row "javascript_engine|context-never-released|makeContext"
              "javascript_engine|strings-never-released|makeContext"
              "font_text_layout|pattern-never-destroyed|makePatternThatIsNeverDestroyed"
              "font_text_layout|layout-never-released|measureWithALayoutThatIsNeverReleased"
              "glib_quarks|name-never-freed|makeANameThatIsNeverFreed")
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 program)
    list(GET row 1 fault)
    list(GET row 2 function)
    set(target leak_check_${program})
    if(NOT TARGET ${target})
      add_executable(${target} "${CMAKE_SOURCE_DIR}/tests/leak_check_fixture/${program}.cpp")
      target_link_libraries(${target} PRIVATE PkgConfig::LEAK_CHECK_FIXTURE_LIBRARIES)
      add_test(NAME ${target}_releasing_everything COMMAND ${target})
      set_tests_properties(${target}_releasing_everything PROPERTIES ${KZ_WHOLE_STACK_TEST_PROPERTIES}
                           FAIL_REGULAR_EXPRESSION "Sanitizer|runtime error")
    endif()
    add_test(NAME ${target}_${fault} COMMAND ${target} ${fault})
    set_tests_properties(${target}_${fault} PROPERTIES ${KZ_WHOLE_STACK_TEST_PROPERTIES}
                         PASS_REGULAR_EXPRESSION "ERROR: LeakSanitizer: detected memory leaks.* in ${function} ")
  endforeach()
  # GLib's replaced quark table has no frame a suppression could name without hiding ours: the exit-time check of the
  # processes that load GTK leaves it out (cmake/sanitizers/library_leak_filter.cpp), and so does this fixture's.
  kz_check_leaks_past_the_libraries(leak_check_glib_quarks)
  if(KZ_BUILD_GUI_TESTS)
    kz_add_gui_leak_check_fixtures()
  endif()
endfunction()

# The fixtures that need a display of their own, each checked for leaks past the libraries' own at exit
# (kz_check_leaks_past_the_libraries):
# - web_engine_callbacks: a web view worked through each kind of the engine's callbacks the bridge uses. Releasing
#   everything, the engine's own leaks are left out; told a fault, the leak of each callback is reported, and so is a
#   script the engine made for us that we never release, and an address as the engine shows it that we never free.
# - file_chooser: GTK's file chooser with no session bus, with its own leaks whose stacks hold only the fixture's
#   main loop of ours. Releasing everything, those, the cloud-provider library's kept bus lookup and what GIO's
#   workers hand to GTK are left out; told a fault, a GObject, a file's information and a bus error of ours beside the
#   chooser are reported, and so is a file's information GIO read in its worker that our callback drops (its stack
#   holds no function of ours: only the thread GIO started it in).
function(kz_add_gui_leak_check_fixtures)
  #   program              | libraries                   | fault it is told       | our functions the report must name
  foreach(row "web_engine_callbacks|PkgConfig::GTK4 PkgConfig::WEBKIT|leak-in-every-callback|onScriptMessage onLoadChanged onEvaluated readResultText"
              "web_engine_callbacks|PkgConfig::GTK4 PkgConfig::WEBKIT|keeps-a-script-it-made|addAScriptThatIsNeverReleased"
              "web_engine_callbacks|PkgConfig::GTK4 PkgConfig::WEBKIT|keeps-an-address-it-was-handed|showTheAddressKeepingTheText"
              "file_chooser|PkgConfig::GTK4 PkgConfig::XTST PkgConfig::X11|leaks-its-own|makeAFilterThatIsNeverReleased readFileInformationThatIsNeverReleased askForTheSessionBusLeavingTheError"
              "file_chooser|PkgConfig::GTK4 PkgConfig::XTST PkgConfig::X11|drops-a-queried-answer|start_thread")
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 program)
    list(GET row 1 libraries)
    list(GET row 2 fault)
    list(GET row 3 functions)
    separate_arguments(libraries)
    set(target leak_check_${program})
    set(run_gui_test "${CMAKE_SOURCE_DIR}/scripts/run-gui-test")
    if(NOT TARGET ${target})
      add_executable(${target} "${CMAKE_SOURCE_DIR}/tests/leak_check_fixture/${program}.cpp")
      target_link_libraries(${target} PRIVATE ${libraries})
      kz_check_leaks_past_the_libraries(${target})
      add_test(NAME ${target}_releasing_everything COMMAND "${run_gui_test}" $<TARGET_FILE:${target}>)
      set_tests_properties(${target}_releasing_everything PROPERTIES FAIL_REGULAR_EXPRESSION "Sanitizer|runtime error")
    endif()
    add_test(NAME ${target}_${fault}
             COMMAND "${run_gui_test}" bash "${CMAKE_SOURCE_DIR}/tests/scripts/expect_leaks_reported_in.sh"
                     "${functions}" $<TARGET_FILE:${target}> ${fault})
    set_tests_properties(${target}_releasing_everything ${target}_${fault} PROPERTIES
                         ${KZ_WHOLE_STACK_TEST_PROPERTIES} TIMEOUT 600 LABELS gui)
  endforeach()
endfunction()
