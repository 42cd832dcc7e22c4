# Makes the Debian package the way a packager does (cpack -G DEB) into a folder of its own, for the tests that read it,
# and checks its Installed-Size against its contents: links count as links, not as what they point to.
# Usage: cmake -DBUILD_DIR=<build> -DPACKAGE_DIR=<folder for the .deb> -P CheckDebPackage.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${PACKAGE_DIR}")
execute_process(COMMAND cpack -G DEB -B "${PACKAGE_DIR}" --config "${BUILD_DIR}/CPackConfig.cmake"
                WORKING_DIRECTORY "${BUILD_DIR}" RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${output}")
endif()
file(GLOB package "${PACKAGE_DIR}/*.deb")
list(LENGTH package count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${PACKAGE_DIR}, found: ${package}")
endif()
# Leave only the package: the staging tree holds a second copy of the whole install.
file(REMOVE_RECURSE "${PACKAGE_DIR}/_CPack_Packages")

execute_process(COMMAND dpkg-deb --field "${package}" Installed-Size OUTPUT_VARIABLE installed_size
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND dpkg-deb --contents "${package}" OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(STRIP "${listing}" listing)
string(REPLACE "\n" ";" entries "${listing}")
set(bytes 0)
set(entry_count 0)
foreach(entry IN LISTS entries)
  # "-rwxr-xr-x root/root 123 date time ./path": the size of what the entry itself holds (0 for a link).
  string(REGEX MATCH "^[^ ]+ +[^ ]+ +([0-9]+)" size "${entry}")
  math(EXPR bytes "${bytes} + ${CMAKE_MATCH_1}")
  math(EXPR entry_count "${entry_count} + 1")
endforeach()
math(EXPR low "${bytes} / 1024")
math(EXPR high "${low} + ${entry_count}")
if(installed_size LESS low OR installed_size GREATER high)
  message(FATAL_ERROR "Installed-Size ${installed_size} KiB, but the package's files hold ${low} KiB")
endif()
message(STATUS "${package}: Installed-Size ${installed_size} KiB")
