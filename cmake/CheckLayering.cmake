# Fails when a source file includes a header from a folder above its own, or when a file outside platform/ includes
# a header of the system's calls or of a library that only the platform layer wraps. Run as a test:
#   cmake -DSOURCE_DIR=<src folder> -P CheckLayering.cmake
# Folders in one quoted group are peers: each builds on the groups before it and may not include those after.
set(index 0)
foreach(folders IN ITEMS platform kzclient foundation device "player keymapping api webcontent" bridge update app)
  separate_arguments(folders)
  foreach(folder IN LISTS folders)
    set(rank_${folder} ${index})
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()

# Reached only through src/platform: POSIX calls, the system log, and the libraries behind platform/crypto, http and
# archive.
set(platform_only_headers "^(unistd\\.h|fcntl\\.h|syslog\\.h|sys/.*|openssl/.*|curl/.*|archive\\.h|archive_entry\\.h)$")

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
  included_headers("${source}" "\"" "\"" project_headers)
  foreach(header IN LISTS project_headers)
    string(REGEX MATCH "^[^/]+" folder "${header}")
    if(DEFINED rank_${folder} AND rank_${folder} GREATER rank_${own})
      list(APPEND violations "${relative}: includes \"${header}\" from a higher folder")
    endif()
  endforeach()
  if(NOT own STREQUAL "platform")
    included_headers("${source}" "<" ">" other_headers)
    foreach(header IN LISTS other_headers)
      if(header MATCHES "${platform_only_headers}")
        list(APPEND violations "${relative}: includes <${header}>, which only src/platform may use")
      endif()
    endforeach()
  endif()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Layering broken (platform < kzclient < foundation < device < player, keymapping, api, "
                      "webcontent < bridge < update < app; system headers in platform only):\n  ${text}")
endif()
message(STATUS "Layering holds for ${SOURCE_DIR}")
