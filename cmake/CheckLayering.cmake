# Fails when a source file includes a header from a folder above its own, quotes a header that is not the project's,
# or, outside platform/, includes anything but the standard library's headers and those of the libraries every layer
# uses. Run as a test:
#   cmake -DSOURCE_DIR=<src folder> -P CheckLayering.cmake
cmake_minimum_required(VERSION 3.25)  # a script's policies: if(IN_LIST) among them

# Folders in one quoted group are peers: each builds on the groups before it and may not include those after.
set(index 0)
foreach(folders IN ITEMS platform kzclient foundation device "player keymapping api webcontent" bridge update app)
  separate_arguments(folders)
  foreach(folder IN LISTS folders)
    set(rank_${folder} ${index})
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()

# What a file outside src/platform may include with angle brackets: the C++ standard library's headers (the C
# library's only in their C++ names), and JSON, fmt and ICU, which every layer uses directly. Everything else, POSIX
# and Linux calls, the system log and the libraries the platform layer wraps (GLib, GTK, libcurl, OpenSSL, libarchive,
# libuuid, WebP), is reached through src/platform: an allow-list, so that a header nobody thought to refuse is refused.
set(standard_headers
    algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex concepts condition_variable
    coroutine deque exception execution expected filesystem format forward_list fstream functional future
    initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map memory memory_resource
    mutex new numbers numeric optional ostream print queue random ranges ratio regex scoped_allocator semaphore set
    shared_mutex source_location span sstream stack stacktrace stdexcept stop_token streambuf string string_view
    syncstream system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray
    variant vector version
    cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg cstddef cstdint cstdio
    cstdlib cstring ctime cuchar cwchar cwctype)
set(shared_library_headers "^(nlohmann|fmt|unicode)/")

# The headers the source includes between the delimiters: "\"" and "\"" for the project's, "<" and ">" for others.
function(included_headers source open close result)
  file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*${open}[^${close}]+${close}")
  set(headers "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[^${open}]*${open}([^${close}]+)${close}.*$" "\\1" header "${line}")
    list(APPEND headers "${header}")
  endforeach()
  set(${result} "${headers}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
set(violations "")
foreach(source IN LISTS sources)
  file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
  string(REGEX MATCH "^[^/]+" own "${relative}")
  if(NOT DEFINED rank_${own})
    list(APPEND violations "${relative}: folder '${own}' has no place in the layering")
    continue()
  endif()
  # Quotes are for the project's headers alone, named from src/: a system header in quotes would pass unseen.
  included_headers("${source}" "\"" "\"" project_headers)
  foreach(header IN LISTS project_headers)
    string(REGEX MATCH "^[^/]+" folder "${header}")
    if(NOT header MATCHES "/" OR NOT DEFINED rank_${folder})
      list(APPEND violations "${relative}: includes \"${header}\", which is not a header of the project")
    elseif(rank_${folder} GREATER rank_${own})
      list(APPEND violations "${relative}: includes \"${header}\" from a higher folder")
    endif()
  endforeach()
  if(NOT own STREQUAL "platform")
    included_headers("${source}" "<" ">" other_headers)
    foreach(header IN LISTS other_headers)
      if(NOT header IN_LIST standard_headers AND NOT header MATCHES "${shared_library_headers}")
        list(APPEND violations "${relative}: includes <${header}>, which only src/platform may use")
      endif()
    endforeach()
  endif()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Layering broken (platform < kzclient < foundation < device < player, keymapping, api, "
                      "webcontent < bridge < update < app; outside platform, only the standard library, JSON, fmt and ICU):\n  ${text}")
endif()
message(STATUS "Layering holds for ${SOURCE_DIR}")
