# What a Linux desktop needs around the client: the launcher entry, the icon in the icon theme, the software-centre
# metadata, and a Debian package of the whole install. Included once from the top-level CMakeLists.txt, after the
# other install rules.

set(KZ_APPLICATION_ID "com.kzcloud.desktop")

install(FILES "${CMAKE_SOURCE_DIR}/resources/desktop/${KZ_APPLICATION_ID}.desktop" DESTINATION share/applications)

# The product icon: the launch screen's logo as the scalable icon, the fixed sizes drawn from it
# (scripts/render-app-icons.sh).
install(FILES "${CMAKE_SOURCE_DIR}/resources/images/AppIcon.svg" DESTINATION share/icons/hicolor/scalable/apps
        RENAME "${KZ_APPLICATION_ID}.svg")
foreach(size IN ITEMS 48 128 256)
  install(FILES "${CMAKE_SOURCE_DIR}/resources/icons/hicolor/${size}x${size}/apps/${KZ_APPLICATION_ID}.png"
          DESTINATION "share/icons/hicolor/${size}x${size}/apps")
endforeach()

configure_file("${CMAKE_SOURCE_DIR}/resources/desktop/${KZ_APPLICATION_ID}.metainfo.xml.in"
               "${CMAKE_BINARY_DIR}/desktop/${KZ_APPLICATION_ID}.metainfo.xml" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/desktop/${KZ_APPLICATION_ID}.metainfo.xml" DESTINATION share/metainfo)

# The Debian package (cpack -G DEB in the build folder). dpkg-shlibdeps derives the libraries' packages, with their
# minimum versions, from the executable when the package is made; the list below adds what no library link shows: the
# programs the client runs (the key-mapping plan package is a tar that bsdtar unpacks, web packages are listed with
# unzip, other sites open through xdg-open) and the certificates every https request checks against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(KZ_DEB_DEPENDS libarchive-tools unzip xdg-utils ca-certificates)
list(JOIN KZ_DEB_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# The pages and captions are Chinese: without a CJK font they show as boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_PACKAGE_NAME "kzcloud-desktop")
set(CPACK_PACKAGE_VERSION "${KZ_APP_VERSION}")
# A Debian revision of its own: the package's changelog is then changelog.Debian, as for any packaged upstream.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(KZ_DEB_VERSION "${KZ_APP_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(CPACK_PACKAGE_VENDOR "KZCloud")
set(CPACK_PACKAGE_CONTACT "KZCloud desktop team <desktop@kzcloud.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tessaly, the desktop client of the cloud-phone service")
# Debian shows the long description as it is, line by line: each stays within 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION "Shows the service's pages, opens a player window for each rented remote\n"
              "Android device and turns the mouse and keyboard into touches and keys.")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KZ_HOMEPAGE_URL}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
# The build keeps its debugging symbols; the package carries the executable without them.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "amd64")
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_architecture OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
if(deb_architecture)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${deb_architecture}")
endif()
# What Debian asks of every package beside the program: the copyright in the machine-readable format, the changelog
# of the package's versions and a manual page of the command, made from its own --help. Both compressed as Debian
# requires (gzip -9, no name or time inside).
set(KZ_DEB_DOC "share/doc/${CPACK_PACKAGE_NAME}")
set(packaging "${CMAKE_BINARY_DIR}/packaging")
configure_file("${CMAKE_SOURCE_DIR}/packaging/copyright.in" "${packaging}/copyright" @ONLY)
install(FILES "${packaging}/copyright" DESTINATION "${KZ_DEB_DOC}")
string(TIMESTAMP KZ_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${CMAKE_SOURCE_DIR}/packaging/changelog.in" "${packaging}/changelog.Debian" @ONLY)
find_program(KZ_HELP2MAN help2man REQUIRED)
# Both are made with the client itself, so whatever built it (`make run` builds the client alone) leaves a tree that
# `cmake --install` and cpack can install from; the manual page is remade from each new executable.
add_custom_command(
  TARGET kzcloud-desktop POST_BUILD
  COMMAND gzip -9nkf "${packaging}/changelog.Debian"
  # The sanitized builds' leak report at exit is not part of the help text.
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          ${KZ_HELP2MAN} --no-info --no-discard-stderr --version-string=${KZ_APP_VERSION}
          "--name=desktop client of the cloud-phone service" --output=${packaging}/kzcloud-desktop.1
          $<TARGET_FILE:kzcloud-desktop>
  COMMAND gzip -9nf "${packaging}/kzcloud-desktop.1"
  BYPRODUCTS "${packaging}/changelog.Debian.gz" "${packaging}/kzcloud-desktop.1.gz"
  VERBATIM)
install(FILES "${packaging}/changelog.Debian.gz" DESTINATION "${KZ_DEB_DOC}")
install(FILES "${packaging}/kzcloud-desktop.1.gz" DESTINATION share/man/man1)
# The warnings lintian gives that do not apply to this package, each with its reason.
install(FILES "${CMAKE_SOURCE_DIR}/packaging/lintian-overrides" DESTINATION share/lintian/overrides
        RENAME "${CPACK_PACKAGE_NAME}")

set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/cmake/DebInstalledSize.cmake")
set(CPACK_GENERATOR "DEB")
include(CPack)

if(KZ_BUILD_TESTS)
  # An install into a temporary prefix, checked file by file with the desktop's validators.
  add_test(NAME desktop_install COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
           -DWORK_DIR=${CMAKE_BINARY_DIR}/desktop-install-test -DPART=share
           -P ${CMAKE_SOURCE_DIR}/cmake/CheckDesktopInstall.cmake)
  add_test(NAME desktop_install_prefix_root COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
           -DWORK_DIR=${CMAKE_BINARY_DIR}/desktop-install-root-test -DPART=root
           -P ${CMAKE_SOURCE_DIR}/cmake/CheckDesktopInstall.cmake)
  # The Debian package as a packager makes it, then read: every program the client runs comes from a package it
  # depends on (the second run shows a program outside them is caught), and lintian finds nothing to object to. A
  # sanitized build is never packaged.
  if(NOT KZ_SANITIZE)
    set(deb_folder "${CMAKE_BINARY_DIR}/deb-package-test")
    add_test(NAME deb_package COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPACKAGE_DIR=${deb_folder}
             -P ${CMAKE_SOURCE_DIR}/cmake/CheckDebPackage.cmake)
    add_test(NAME deb_package_dependencies COMMAND ${CMAKE_COMMAND} -DPACKAGE_DIR=${deb_folder}
             -DSOURCE_DIR=${CMAKE_SOURCE_DIR}/src -P ${CMAKE_SOURCE_DIR}/cmake/CheckDebDependencies.cmake)
    add_test(NAME deb_package_dependencies_refuse_unlisted_program COMMAND ${CMAKE_COMMAND}
             -DPACKAGE_DIR=${deb_folder} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}/tests/packaging_fixture
             -P ${CMAKE_SOURCE_DIR}/cmake/CheckDebDependencies.cmake)
    add_test(NAME deb_package_lintian COMMAND ${CMAKE_COMMAND} -DPACKAGE_DIR=${deb_folder}
             -P ${CMAKE_SOURCE_DIR}/cmake/CheckDebLintian.cmake)
    # Install and package from a tree where only the client target was built, as `make run` leaves it.
    add_test(NAME install_after_client_only_build COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
             -DWORK_DIR=${CMAKE_BINARY_DIR}/client-only-install-test
             -P ${CMAKE_SOURCE_DIR}/cmake/CheckInstallAfterClientBuild.cmake)
    set_tests_properties(install_after_client_only_build PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
    set_tests_properties(deb_package PROPERTIES FIXTURES_SETUP deb_package TIMEOUT 600)
    set_tests_properties(deb_package_dependencies deb_package_dependencies_refuse_unlisted_program deb_package_lintian
                         PROPERTIES FIXTURES_REQUIRED deb_package TIMEOUT 600)
    set_tests_properties(deb_package_dependencies_refuse_unlisted_program PROPERTIES
                         PASS_REGULAR_EXPRESSION "/usr/bin/zip \\(package zip\\) is not a dependency")
  endif()
endif()

if(TARGET test_app)
  set_source_files_properties("${CMAKE_SOURCE_DIR}/tests/app/software_centre_metadata_test.cpp" TARGET_DIRECTORY test_app
    PROPERTIES COMPILE_DEFINITIONS
    "KZ_METAINFO_FILE=\"${CMAKE_BINARY_DIR}/desktop/${KZ_APPLICATION_ID}.metainfo.xml\";KZ_HOMEPAGE_URL=\"${KZ_HOMEPAGE_URL}\"")
endif()
