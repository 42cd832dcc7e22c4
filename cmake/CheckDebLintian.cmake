# Runs lintian on the built Debian package as an archive would; any error or warning fails, except those the package
# overrides itself, each with the reason beside it (packaging/lintian-overrides).
# Usage: cmake -DPACKAGE_DIR=<folder holding the .deb> -P CheckDebLintian.cmake
cmake_minimum_required(VERSION 3.25)

file(GLOB package "${PACKAGE_DIR}/*.deb")
list(LENGTH package count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${PACKAGE_DIR}, found: ${package}")
endif()
execute_process(COMMAND lintian --fail-on error,warning --tag-display-limit 0 "${package}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lintian: ${output}")
endif()
message(STATUS "lintian passes ${package}\n${output}")
