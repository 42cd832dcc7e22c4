# `make run` builds the client target alone; `cmake --install` and cpack must work from the tree it leaves. The build
# tree is brought to that state: everything the install takes from the build folder besides the client is removed,
# the client target alone is built, then the tree is installed into a fresh prefix and packaged.
# It changes the build folder, so ctest runs it with no other test beside it.
# Usage: cmake -DBUILD_DIR=<build> -DWORK_DIR=<scratch folder> -P CheckInstallAfterClientBuild.cmake
cmake_minimum_required(VERSION 3.25)

set(documents "${BUILD_DIR}/packaging/changelog.Debian.gz" "${BUILD_DIR}/packaging/kzcloud-desktop.1.gz")
file(REMOVE_RECURSE "${WORK_DIR}")
file(REMOVE ${documents})

function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${BUILD_DIR}" RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed: ${output}")
  endif()
endfunction()

run("building the client target" ${CMAKE_COMMAND} --build "${BUILD_DIR}" --target kzcloud-desktop)
set(prefix "${WORK_DIR}/prefix")
run("cmake --install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
foreach(file IN ITEMS share/man/man1/kzcloud-desktop.1.gz share/doc/kzcloud-desktop/changelog.Debian.gz
                      lib/kzcloud-desktop/kzcloud-desktop)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "cmake --install left out ${file}")
  endif()
endforeach()
# The manual page is the client's own help, not an empty file.
execute_process(COMMAND gzip -dc "${prefix}/share/man/man1/kzcloud-desktop.1.gz" OUTPUT_VARIABLE page
                COMMAND_ERROR_IS_FATAL ANY)
if(NOT page MATCHES "kzcloud-desktop")
  message(FATAL_ERROR "the manual page does not describe the command: ${page}")
endif()

run("cpack" cpack -G DEB -B "${WORK_DIR}/package" --config "${BUILD_DIR}/CPackConfig.cmake")
file(GLOB package "${WORK_DIR}/package/*.deb")
if(NOT package)
  message(FATAL_ERROR "cpack made no .deb in ${WORK_DIR}/package")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
